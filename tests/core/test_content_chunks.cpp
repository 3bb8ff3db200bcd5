// Content-defined chunks: cut by the bytes alone, within their bounds, and a change in the
// middle of a file touches only the chunks around it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../support/random_bytes.h"
#include "core/content_chunks.h"
#include "core/digest.h"

namespace tavorin::core {
namespace {

using test::random_bytes;

std::set<std::string> digests_of(const std::vector<ContentChunk>& chunks) {
  std::set<std::string> out;
  for (const ContentChunk& c : chunks) out.insert(c.md5);
  return out;
}

std::size_t not_in(const std::vector<ContentChunk>& chunks, const std::set<std::string>& there) {
  std::size_t n = 0;
  for (const ContentChunk& c : chunks) n += there.contains(c.md5) ? 0 : 1;
  return n;
}

TEST(ContentChunks, CoverTheBytesWithinTheirBoundsHoweverTheyAreFed) {
  const std::string bytes = random_bytes(3'000'000, 1);
  const std::vector<ContentChunk> whole = chunks_of(bytes);
  std::int64_t at = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const ContentChunk& c = whole[i];
    EXPECT_EQ(c.offset, at);
    EXPECT_LE(c.length, CHUNK_MAX_BYTES);
    if (i + 1 < whole.size()) {
      EXPECT_GE(c.length, CHUNK_MIN_BYTES);
    }
    EXPECT_EQ(c.md5, md5_hex(std::string_view(bytes).substr(c.offset, c.length)));
    at += c.length;
  }
  EXPECT_EQ(at, static_cast<std::int64_t>(bytes.size()));
  // About 40 KiB on average on random bytes: neither one chunk per bound nor a handful.
  EXPECT_GT(whole.size(), 3'000'000u / 70'000);
  EXPECT_LT(whole.size(), 3'000'000u / 20'000);
  for (std::size_t piece : {1u, 63u, 4096u, 1u << 20}) {
    Chunker chunker;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      chunker.take(bytes.data() + i, std::min(piece, bytes.size() - i));
    }
    const std::vector<ContentChunk> fed = chunker.finish();
    ASSERT_EQ(fed.size(), whole.size()) << piece;
    for (std::size_t i = 0; i < fed.size(); ++i) {
      EXPECT_EQ(fed[i].offset, whole[i].offset) << piece;
      EXPECT_EQ(fed[i].md5, whole[i].md5) << piece;
    }
  }
}

TEST(ContentChunks, EdgesNothingOneByteAndBytesThatNeverCut) {
  EXPECT_TRUE(chunks_of("").empty());
  ASSERT_EQ(chunks_of("x").size(), 1u);
  EXPECT_EQ(chunks_of("x")[0].md5, md5_hex("x"));
  // Zeros give the same hash everywhere: cut at the upper bound only, the last chunk shorter.
  const std::vector<ContentChunk> zeros = chunks_of(std::string(1'000'000, '\0'));
  ASSERT_EQ(zeros.size(), 8u);
  for (std::size_t i = 0; i + 1 < zeros.size(); ++i) EXPECT_EQ(zeros[i].length, CHUNK_MAX_BYTES);
  EXPECT_EQ(zeros.back().length, 1'000'000 - 7 * CHUNK_MAX_BYTES);
}

// A change, an insertion or a removal of 4 KiB in the middle leaves all but a few chunks as
// they were, so only those travel.
TEST(ContentChunks, AChangeInTheMiddleTouchesOnlyTheChunksAroundIt) {
  const std::string base = random_bytes(8'000'000, 2);
  const std::set<std::string> there = digests_of(chunks_of(base));
  std::string changed = base;
  for (std::size_t i = 4'000'000; i < 4'004'096; ++i) changed[i] = static_cast<char>(~changed[i]);
  const std::string inserted =
      base.substr(0, 4'000'000) + random_bytes(4096, 3) + base.substr(4'000'000);
  const std::string removed = base.substr(0, 4'000'000) + base.substr(4'004'096);
  for (const auto& [what, bytes] : {std::pair<const char*, const std::string&>{"changed", changed},
                                    {"inserted", inserted},
                                    {"removed", removed}}) {
    EXPECT_LE(not_in(chunks_of(bytes), there), 3u) << what;
    EXPECT_GE(not_in(chunks_of(bytes), there), 1u) << what;
  }
}

}  // namespace
}  // namespace tavorin::core
