// MD5 (the platform's library) and Base64 (our own code).
#include <gtest/gtest.h>

#include "core/digest.h"

namespace tavorin::core {
namespace {

TEST(Digest, Md5OfKnownTexts) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  Md5 streamed;
  streamed.update("The quick brown ", 16);
  streamed.update("fox jumps over the lazy dog", 27);
  EXPECT_EQ(streamed.hex_digest(), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Digest, Base64RoundTripsEveryLength) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= binary.size(); ++n) {
    const std::string bytes = binary.substr(binary.size() - n);
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes) << n;
  }
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("h"), "aA==");
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  EXPECT_EQ(base64_encode("hi!"), "aGkh");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Digest, Base64DecodesOnlyWhatTheEncoderWrites) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"aA==", "h"},
      {"aGk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"+/8=", "\xfb\xff"},
      {"!!!!", std::nullopt},        // nothing of the alphabet
      {"aGVs\nbG8=", std::nullopt},  // a line break
      {"aGVs bG8=", std::nullopt},   // a blank
      {"aGVs*bG8=", std::nullopt},   // any other character outside the alphabet
      {"aGk", std::nullopt},         // length not a multiple of 4
      {"aGk=a", std::nullopt},
      {"a=Gk", std::nullopt},      // padding inside a group
      {"aGk=aGk=", std::nullopt},  // padding before the end
      {"a===", std::nullopt},      // three padding characters
      {"====", std::nullopt},
      {"aGl=", std::nullopt},  // the bits the padding leaves over are not zero
      {"aB==", std::nullopt},
      {"aGk-", std::nullopt},  // the URL-safe alphabet is another encoding
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace tavorin::core
