// Content codings of request and reply bodies: zstd, and gzip for the reverse proxies and
// peers that know no other. A body is compressed only where the other side said it takes the
// coding, and decoded under a bound on what it grows to, so that a small body cannot unfold
// into gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavorin::core {

enum class BodyCoding { zstd, gzip };

// The coding's name in Content-Encoding and Accept-Encoding.
std::string_view coding_name(BodyCoding coding);
// The coding a Content-Encoding value names (case-insensitive), no value for any other.
std::optional<BodyCoding> coding_named(std::string_view name);
// The codings a list such as an Accept-Encoding value holds, the best first: zstd over gzip,
// none with q=0. No value when it names neither.
std::optional<BodyCoding> best_coding_in(std::string_view list);

// Bodies shorter than this travel as they are: the coding would cost more than it saves.
inline constexpr std::size_t MIN_CODED_BODY = 1024;

// The body compressed, or no value when it is too short or does not shrink: a trial on its
// first 64 KiB must come to at most nine tenths of it, and so must the whole.
std::optional<std::string> compress_body(std::string_view body, BodyCoding coding);

// A body compressed as it is written, for replies streamed in pieces.
class BodyEncoder {
 public:
  explicit BodyEncoder(BodyCoding coding);
  ~BodyEncoder();
  BodyEncoder(const BodyEncoder&) = delete;
  BodyEncoder& operator=(const BodyEncoder&) = delete;
  // Compresses `plain`, appending to `out` what the coder has ready; `last` ends the stream.
  // Throws BodyCodingError when the coder fails.
  void put(std::string_view plain, bool last, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A coded body that is malformed, cut short, or grows past its bound.
struct BodyCodingError : std::runtime_error {
  BodyCodingError(const std::string& what, bool too_large)
      : std::runtime_error(what), too_large(too_large) {}
  bool too_large;  // it passed the bound (a decompression bomb or a body simply too large)
};

// A coded body decoded as it arrives, for request bodies read from the socket in pieces.
class BodyDecoder {
 public:
  // Throws BodyCodingError when the decoder cannot start.
  BodyDecoder(BodyCoding coding, std::int64_t max_decoded);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  // Decodes the next coded bytes, handing what they decode to in pieces of at most 256 KiB to
  // `out`. Throws BodyCodingError when they are malformed, follow the end of the body, or when
  // the decoded whole would pass `max_decoded` (then `out` is not called with the excess).
  void put(std::string_view coded, const std::function<void(std::string_view)>& out);
  // Throws BodyCodingError when the coded body was cut short (or held no bytes at all).
  void finish();
  std::int64_t decoded() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A whole coded body decoded. Throws BodyCodingError when it is malformed or cut short, or as
// soon as it would grow past `max_decoded` bytes (nothing more is decoded then).
std::string decode_body(std::string_view coded, BodyCoding coding, std::int64_t max_decoded);

}  // namespace tavorin::core
