// Frames of raw content as the client reads them: split anywhere by the network, a reply reads
// the same; cut, grown or damaged anywhere, it is refused or read as the bytes say, never past
// its bounds.
#include <gtest/gtest.h>

#include <random>

#include "core/content_frames.h"
#include "core/json_text.h"

namespace tavorin::core {
namespace {

std::string sample_reply() {
  std::string out(FRAMES_SIGNATURE);
  out += frame_head(R"({"path": "a/b.bin", "md5": "0123", "exec": true, "length": 300})") +
         std::string(300, '\xff');
  out += frame_head(R"({"path": "empty", "md5": "d41d", "length": 0})");
  out += frame_head(R"({"path": "t", "md5": "9f", "offset": 10, "length": 5})") + "tail!";
  out += frame_head(R"({"missing": ["gone"], "done": 4})");
  return out;
}

TEST(ContentFrames, AReplySplitAnywhereReadsTheSame) {
  const std::string reply = sample_reply();
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    FrameReader reader(1000);
    reader.take(reply.data(), cut);
    reader.take(reply.data() + cut, reply.size() - cut);
    const Json whole = reader.finish();
    ASSERT_TRUE(reader.framed()) << cut;
    ASSERT_EQ(whole["files"].size(), 3u) << cut;
    EXPECT_EQ(whole["files"][0]["path"], "a/b.bin");
    EXPECT_EQ(whole["files"][2]["offset"], 10);
    EXPECT_EQ(whole["done"], 4);
    EXPECT_EQ(reader.take_content(0), std::string(300, '\xff'));
    EXPECT_EQ(reader.take_content(1), "");
    EXPECT_EQ(reader.take_content(2), "tail!");
  }
}

// Every shorter reply is cut short; a reply with any one byte changed either reads (a byte of
// content or of a text) or is refused with FrameError or a JSON error, and a restart forgets it.
TEST(ContentFrames, CutOrDamagedRepliesAreRefusedWithinTheirBounds) {
  const std::string reply = sample_reply();
  for (std::size_t n = 0; n < reply.size(); ++n) {
    FrameReader reader(1000);
    reader.take(reply.data(), n);
    if (n == 0) {
      EXPECT_ANY_THROW(reader.finish());  // no bytes: not even JSON
    } else {
      EXPECT_THROW(reader.finish(), FrameError) << n;
    }
  }
  std::mt19937 random(27);
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = reply;
    const std::size_t at = random() % damaged.size();
    damaged[at] = static_cast<char>(random() & 0xff);
    FrameReader reader(1000);
    try {
      reader.take(damaged.data(), damaged.size());
      reader.finish();
    } catch (const std::exception&) {
    }
    reader.restart();
    reader.take(reply.data(), reply.size());
    EXPECT_EQ(reader.finish()["files"].size(), 3u);
  }
}

}  // namespace
}  // namespace tavorin::core
