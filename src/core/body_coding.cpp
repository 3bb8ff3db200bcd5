// zstd through libzstd, gzip through zlib.
#include "core/body_coding.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tavorin::core {
namespace {

// Fast settings: the bodies are JSON with Base64 inside, which both shrink well at their
// quickest levels (Base64 of any content by a quarter, text to a fifth or less).
constexpr int ZSTD_LEVEL = 1;
constexpr int GZIP_LEVEL = 1;
// compress_body tries a sample of this size only on bodies over twice as long: one of 131072 bytes
// is compressed straight away, one of 131073 is tried first.
constexpr std::size_t TRIAL_BYTES = 64 * 1024;
// The size of the output buffer in both the decoder and the encoder, and so the most that one
// round of either loop hands on.
constexpr std::size_t DECODE_PIECE = 256 * 1024;

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts to unsigned char are needed: std::tolower is undefined for a negative char.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ZSTD_compressBound gives the worst-case size, so a single call has room for any input; the
// string is then cut to the bytes really written.
std::optional<std::string> zstd_compress(std::string_view body) {
  std::string out(ZSTD_compressBound(body.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), ZSTD_LEVEL);
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<std::string> gzip_compress(std::string_view body) {
  z_stream z{};
  // 15 is zlib's largest window (32 KiB) and the added 16 asks for a gzip header and trailer
  // instead of zlib's own. The decoder's inflateInit2 must ask for the same wrapper.
  if (deflateInit2(&z, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound depends on the settings of the stream, so it comes after deflateInit2. With that
  // much room one deflate call with Z_FINISH reaches the end of the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The total is read while the stream is still alive, and deflateEnd runs before the result is
  // tested, so that the failing path frees the stream too.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> compress_with(std::string_view body, BodyCoding coding) {
  return coding == BodyCoding::zstd ? zstd_compress(body) : gzip_compress(body);
}

// In whole numbers, so nothing is rounded: for 1024 plain bytes the limit is 9216, so 921 coded
// bytes pass and 922 do not.
bool shrinks_enough(std::size_t coded, std::size_t plain) {
  return coded * 10 <= plain * 9;
}

[[noreturn]] void too_large(std::int64_t max_decoded) {
  throw BodyCodingError(
      "the body is larger than " + std::to_string(max_decoded) + " bytes once decompressed", true);
}

}  // namespace

std::string_view coding_name(BodyCoding coding) {
  return coding == BodyCoding::zstd ? "zstd" : "gzip";
}

// The whole value must be one name, blanks around it aside: a list such as "gzip, zstd" gives no
// value here and belongs to best_coding_in.
std::optional<BodyCoding> coding_named(std::string_view name) {
  name = trimmed(name);
  if (equal_ignoring_case(name, "zstd")) return BodyCoding::zstd;
  if (equal_ignoring_case(name, "gzip") || equal_ignoring_case(name, "x-gzip"))
    return BodyCoding::gzip;
  return std::nullopt;
}

// Notes which codings the list accepts and chooses only at the end, so neither their order nor a
// weight above zero matters: "gzip;q=1, zstd;q=0.1" gives zstd, while "zstd;q=0, gzip" gives gzip.
// Unknown names, "*" among them, are passed over.
std::optional<BodyCoding> best_coding_in(std::string_view list) {
  bool zstd = false, gzip = false;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    // The last item has no comma after it. Without this test npos + 1 would wrap to 0, the list
    // would never get shorter and the loop would not end.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    std::string_view name = trimmed(item.substr(0, item.find(';')));
    if (const std::size_t semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view q = trimmed(item.substr(semi + 1));
      // q=0, q=0.0, q=0.000: the coding is refused.
      if (q.size() >= 3 && (q[0] == 'q' || q[0] == 'Q') && q[1] == '=' &&
          q.substr(2).find_first_not_of("0.") == std::string_view::npos)
        continue;
    }
    const std::optional<BodyCoding> coding = coding_named(name);
    if (coding == BodyCoding::zstd) zstd = true;
    if (coding == BodyCoding::gzip) gzip = true;
  }
  if (zstd) return BodyCoding::zstd;
  if (gzip) return BodyCoding::gzip;
  return std::nullopt;
}

std::optional<std::string> compress_body(std::string_view body, BodyCoding coding) {
  if (body.size() < MIN_CODED_BODY) return std::nullopt;
  // The sample spares a long body that does not shrink the cost of being compressed whole. Its
  // output is thrown away, since the whole is coded afresh below; 65536 sample bytes must come to
  // 58982 or fewer.
  if (body.size() > 2 * TRIAL_BYTES) {
    const std::string_view sample = body.substr(0, TRIAL_BYTES);
    std::optional<std::string> trial = compress_with(sample, coding);
    if (!trial || !shrinks_enough(trial->size(), sample.size())) return std::nullopt;
  }
  std::optional<std::string> whole = compress_with(body, coding);
  if (!whole || !shrinks_enough(whole->size(), body.size())) return std::nullopt;
  return whole;
}

// What one stream keeps between calls of put. Only the coder that `coding` names is started, and
// the destructor goes by the same field to release it.
struct BodyEncoder::State {
  BodyCoding coding;
  ZSTD_CCtx* zstd = nullptr;
  z_stream gzip{};
  std::string piece = std::string(DECODE_PIECE, '\0');
  ~State() {
    if (zstd) ZSTD_freeCCtx(zstd);
    if (coding == BodyCoding::gzip) deflateEnd(&gzip);
  }
};

BodyEncoder::BodyEncoder(BodyCoding coding) : state_(std::make_unique<State>()) {
  // Set before anything can throw: when the constructor fails, state_ is still destroyed and its
  // destructor reads the coding. Ending a gzip stream that never started is harmless, as zlib
  // merely returns an error for its zeroed state.
  state_->coding = coding;
  if (coding == BodyCoding::zstd) {
    state_->zstd = ZSTD_createCCtx();
    if (!state_->zstd ||
        ZSTD_isError(ZSTD_CCtx_setParameter(state_->zstd, ZSTD_c_compressionLevel, ZSTD_LEVEL)))
      throw BodyCodingError("cannot start a zstd coder", false);
  } else if (deflateInit2(&state_->gzip, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
             Z_OK) {
    throw BodyCodingError("cannot start a gzip coder", false);
  }
}

BodyEncoder::~BodyEncoder() = default;

// Runs the coder until it has taken all of `plain`, emptying the buffer `piece` into `out` each
// round. Without `last` the coder may hold bytes back, so `out` may gain nothing from a call; only
// the call with `last` brings out the rest and closes the stream, and it may come with an empty
// `plain`.
void BodyEncoder::put(std::string_view plain, bool last, std::string& out) {
  State& s = *state_;
  if (s.coding == BodyCoding::zstd) {
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer o{s.piece.data(), s.piece.size(), 0};
      const std::size_t left = ZSTD_compressStream2(s.zstd, &o, &in, mode);
      if (ZSTD_isError(left))
        throw BodyCodingError(std::string("zstd coder: ") + ZSTD_getErrorName(left), false);
      out.append(s.piece.data(), o.pos);
      // The two modes end differently: when finishing, zstd returns 0 once the frame is fully
      // written out, while otherwise it is enough that the input was taken.
      if (last ? left == 0 : in.pos == in.size) return;
    }
  }
  s.gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  s.gzip.avail_in = static_cast<uInt>(plain.size());
  for (;;) {
    s.gzip.next_out = reinterpret_cast<Bytef*>(s.piece.data());
    s.gzip.avail_out = static_cast<uInt>(s.piece.size());
    const int rc = deflate(&s.gzip, last ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible, for instance on an empty `plain` or
    // when the round before filled the buffer exactly, so it is no failure.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      throw BodyCodingError("gzip coder failed", false);
    out.append(s.piece.data(), s.piece.size() - s.gzip.avail_out);
    // A full buffer may mean that more output is waiting, so the loop goes round again even when
    // the input is used up.
    if (last ? rc == Z_STREAM_END : (s.gzip.avail_in == 0 && s.gzip.avail_out != 0)) return;
  }
}

// What one stream keeps between calls of put, with the running total that the bound is checked
// against.
struct BodyDecoder::State {
  BodyCoding coding;
  std::int64_t max_decoded;
  std::int64_t decoded = 0;
  bool any_input = false;
  bool ended = false;         // gzip: the stream's end was read
  std::size_t zstd_left = 0;  // zstd: what the last call said the frame still lacks
  ZSTD_DCtx* zstd = nullptr;
  z_stream gzip{};
  std::string piece = std::string(DECODE_PIECE, '\0');
  ~State() {
    if (zstd) ZSTD_freeDCtx(zstd);
    if (coding == BodyCoding::gzip) inflateEnd(&gzip);
  }
  // Every decoded byte goes through here, and the bound is tested before `out` sees the piece.
  // With a bound of 300000, a first piece of 262144 bytes is handed on, and a second of the same
  // size would make 524288 and throws. A total equal to the bound passes.
  void emit(std::size_t n, const std::function<void(std::string_view)>& out) {
    if (n == 0) return;
    if (decoded + static_cast<std::int64_t>(n) > max_decoded) too_large(max_decoded);
    decoded += static_cast<std::int64_t>(n);
    out(std::string_view(piece.data(), n));
  }
};

BodyDecoder::BodyDecoder(BodyCoding coding, std::int64_t max_decoded)
    : state_(std::make_unique<State>()) {
  state_->coding = coding;
  state_->max_decoded = max_decoded;
  if (coding == BodyCoding::zstd) {
    state_->zstd = ZSTD_createDCtx();
    if (!state_->zstd) throw BodyCodingError("cannot start a zstd decoder", false);
    // A frame may ask for a window of up to 2 GiB; one of 8 MiB is what any encoder at the
    // usual levels uses, and bounds the decoder's own memory.
    ZSTD_DCtx_setParameter(state_->zstd, ZSTD_d_windowLogMax, 23);
  } else if (inflateInit2(&state_->gzip, 15 + 16) != Z_OK) {
    throw BodyCodingError("cannot start a gzip decoder", false);
  }
}

BodyDecoder::~BodyDecoder() = default;

std::int64_t BodyDecoder::decoded() const {
  return state_->decoded;
}

void BodyDecoder::put(std::string_view coded, const std::function<void(std::string_view)>& out) {
  State& s = *state_;
  // An empty piece is not input: it leaves any_input unset and is accepted even after the gzip
  // stream has ended.
  if (coded.empty()) return;
  s.any_input = true;
  if (s.coding == BodyCoding::zstd) {
    ZSTD_inBuffer in{coded.data(), coded.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{s.piece.data(), s.piece.size(), 0};
      s.zstd_left = ZSTD_decompressStream(s.zstd, &o, &in);
      if (ZSTD_isError(s.zstd_left))
        throw BodyCodingError(std::string("malformed zstd body: ") + ZSTD_getErrorName(s.zstd_left),
                              false);
      s.emit(o.pos, out);
      // All taken and the output not full: nothing more is ready until more input comes.
      if (in.pos == in.size && o.pos < o.size) return;
    }
  }
  // The end of the stream may have fallen exactly at the end of an earlier piece, so bytes that
  // come later are caught here; those left over in the same piece are caught below.
  if (s.ended) throw BodyCodingError("bytes after the end of the gzip body", false);
  s.gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  s.gzip.avail_in = static_cast<uInt>(coded.size());
  for (;;) {
    s.gzip.next_out = reinterpret_cast<Bytef*>(s.piece.data());
    s.gzip.avail_out = static_cast<uInt>(s.piece.size());
    const int rc = inflate(&s.gzip, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      throw BodyCodingError(
          std::string("malformed gzip body") + (s.gzip.msg ? std::string(": ") + s.gzip.msg : ""),
          false);
    s.emit(s.piece.size() - s.gzip.avail_out, out);
    if (rc == Z_STREAM_END) {
      s.ended = true;
      if (s.gzip.avail_in != 0)
        throw BodyCodingError("bytes after the end of the gzip body", false);
      return;
    }
    // Either inflate can do nothing without more input, or it took everything and left room in the
    // buffer. A buffer filled to the brim calls for another round, as inflate may hold more
    // output.
    if (rc == Z_BUF_ERROR || (s.gzip.avail_in == 0 && s.gzip.avail_out != 0)) return;
  }
}

void BodyDecoder::finish() {
  const State& s = *state_;
  // Tested on its own because zstd_left starts at 0, which would otherwise pass for a finished
  // zstd frame.
  if (!s.any_input) {
    throw BodyCodingError(std::string("an empty ") + std::string(coding_name(s.coding)) + " body",
                          false);
  }
  if (s.coding == BodyCoding::zstd ? s.zstd_left != 0 : !s.ended) {
    throw BodyCodingError(
        std::string("the ") + std::string(coding_name(s.coding)) + " body is cut short", false);
  }
}

// The text is gathered piece by piece, so it grows only with what has passed the bound. Without
// the call of finish, a body cut short would come back as if it were whole.
std::string decode_body(std::string_view coded, BodyCoding coding, std::int64_t max_decoded) {
  BodyDecoder decoder(coding, max_decoded);
  std::string out;
  decoder.put(coded, [&](std::string_view piece) { out.append(piece); });
  decoder.finish();
  return out;
}

}  // namespace tavorin::core
