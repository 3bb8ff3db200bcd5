// Build tool, compiled for the build machine: writes the program's picture as a Windows .ico
// file (64, 32 and 16 pixels) for Tavorin.exe's icon resource.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "appcore/tray_picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of `v`, low byte first as the .ico format wants, whatever the byte order
// of the build machine: 0x0120 is written as 20 01. The casts drop the higher bits.
void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, so the four bytes are little-endian too: 40 becomes 28 00 00 00.
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// The picture shrunk by a whole factor, each pixel the mean of its square (alpha-weighted).
tavorin::appcore::RgbaImage shrink(const tavorin::appcore::RgbaImage& in, int factor) {
  tavorin::appcore::RgbaImage out;
  // Whole division: columns and rows left over when `factor` does not divide the size are dropped.
  out.width = in.width / factor;
  out.height = in.height / factor;
  out.pixels.resize(static_cast<std::size_t>(out.width * out.height * 4));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned sum[4] = {0, 0, 0, 0};
      for (int dy = 0; dy < factor; ++dy) {
        for (int dx = 0; dx < factor; ++dx) {
          const std::size_t i =
              static_cast<std::size_t>(((y * factor + dy) * in.width + x * factor + dx) * 4);
          const unsigned a = in.pixels[i + 3];
          // Weighted by alpha so that the colour of transparent pixels does not bleed into the
          // edges. With factor 2, one opaque pixel of red 200 and three transparent ones give 200
          // * 255 / 255 = 200 for red, and 255 / 4 = 63 for alpha.
          for (int c = 0; c < 3; ++c) sum[c] += in.pixels[i + c] * a;
          sum[3] += a;
        }
      }
      const std::size_t o = static_cast<std::size_t>((y * out.width + x) * 4);
      // A wholly transparent square has an alpha sum of 0; it becomes black instead of dividing by
      // zero.
      for (int c = 0; c < 3; ++c)
        out.pixels[o + c] = static_cast<std::uint8_t>(sum[3] ? sum[c] / sum[3] : 0);
      out.pixels[o + 3] =
          static_cast<std::uint8_t>(sum[3] / static_cast<unsigned>(factor * factor));
    }
  }
  return out;
}

// One icon image: a bitmap header of twice the height, BGRA rows from the bottom, then the
// 1-bit mask (all shown: the alpha channel decides).
Bytes icon_image(const tavorin::appcore::RgbaImage& p) {
  Bytes out;
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(p.width));
  // Doubled because the header counts the mask's rows along with the colour rows.
  put32(out, static_cast<std::uint32_t>(p.height * 2));
  put16(out, 1);
  put16(out, 32);
  // Six zero fields of 4 bytes complete the 40 bytes announced above; the first of them, the
  // compression, says plain pixels.
  for (int i = 0; i < 6; ++i) put32(out, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * p.width + x) * 4);
      out.push_back(p.pixels[i + 2]);
      out.push_back(p.pixels[i + 1]);
      out.push_back(p.pixels[i + 0]);
      out.push_back(p.pixels[i + 3]);
    }
  }
  // Mask rows are padded to 32 bits: 16 pixels take 4 bytes, 64 pixels take 8.
  const int mask_row = ((p.width + 31) / 32) * 4;
  out.insert(out.end(), static_cast<std::size_t>(mask_row * p.height), 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icon <out.ico>\n");
    return 2;
  }
  const tavorin::appcore::RgbaImage full = tavorin::appcore::draw_tray_image();
  // Both small sizes come from the full picture, so neither averages values that were already
  // rounded.
  const std::vector<tavorin::appcore::RgbaImage> sizes = {full, shrink(full, 2), shrink(full, 4)};
  Bytes file;
  put16(file, 0);
  put16(file, 1);
  put16(file, static_cast<unsigned>(sizes.size()));
  std::vector<Bytes> images;
  for (const auto& p : sizes) images.push_back(icon_image(p));
  // The images follow a 6-byte header and one 16-byte entry each, so with three images the first
  // starts at 54.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The size fields are one byte wide, and the format writes 256 as 0.
    file.push_back(static_cast<std::uint8_t>(sizes[i].width % 256));
    file.push_back(static_cast<std::uint8_t>(sizes[i].height % 256));
    file.push_back(0);
    file.push_back(0);
    put16(file, 1);
    put16(file, 32);
    put32(file, static_cast<std::uint32_t>(images[i].size()));
    put32(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  // Same order as the entries, since their offsets were summed in it.
  for (const Bytes& image : images) file.insert(file.end(), image.begin(), image.end());
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // A failed open leaves the stream in its failed state and the write does nothing, so this test
  // catches that case too.
  if (!out) {
    std::fprintf(stderr, "make-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
