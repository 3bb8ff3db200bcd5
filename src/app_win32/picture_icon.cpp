// RGBA pixels into a 32-bit icon.
#include "app_win32/picture_icon.h"

#include <cstring>

namespace tavorin::app_win32 {

HICON icon_from_picture(const appcore::RgbaImage& picture) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = picture.width;
  header.bV5Height = -picture.height;  // rows from the top, as the picture has them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    out[i + 0] = picture.pixels[i + 2];  // blue
    out[i + 1] = picture.pixels[i + 1];  // green
    out[i + 2] = picture.pixels[i + 0];  // red
    out[i + 3] = picture.pixels[i + 3];  // alpha
  }
  // With an alpha channel the mask is not looked at, but an icon needs one.
  HBITMAP mask = CreateBitmap(picture.width, picture.height, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace tavorin::app_win32
