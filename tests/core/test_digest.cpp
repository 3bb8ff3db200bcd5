// MD5 and Base64 on OpenSSL.
#include <gtest/gtest.h>

#include "core/digest.h"

namespace tavorin {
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

TEST(Digest, Base64RoundTripAndDecodingRules) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode_strict(base64_encode(binary)), binary);
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  EXPECT_EQ(base64_encode(""), "");

  struct Case {
    const char* text;
    std::optional<std::string> lenient, strict;
  };
  const Case cases[] = {
      {"aGk=", "hi", "hi"},
      {"aGVsbG8=", "hello", "hello"},
      {"aGVs\nbG8=", "hello", std::nullopt},  // a line break is skipped leniently
      {"aGVs*bG8=", "hello", std::nullopt},   // so is any character outside the alphabet
      {"aGk", std::nullopt, std::nullopt},    // wrong length
      {"a=Gk", std::nullopt, std::nullopt},   // padding inside
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode_lenient(c.text), c.lenient) << c.text;
    EXPECT_EQ(base64_decode_strict(c.text), c.strict) << c.text;
  }
}

}  // namespace
}  // namespace tavorin
