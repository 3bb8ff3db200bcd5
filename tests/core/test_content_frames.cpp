// Frames of raw content as the client reads them: split anywhere by the network, a reply reads
// the same; cut, grown or damaged anywhere, it is refused or read as the bytes say, never past
// its bounds.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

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

// What a scanner told its reader, in order: "head " and the head's text, "content " and the
// bytes of one record's content however they came in pieces, and "end" when the content was
// all in. A head with "length" has that much content after it; one without is the last.
struct Told : FrameScanner::Records {
  std::vector<std::string> events;
  std::int64_t head(std::string& text) override {
    events.push_back("head " + text);
    const Json object = parse_json(text);
    return object.contains("length") ? object["length"].get<std::int64_t>()
                                     : FrameScanner::LAST_RECORD;
  }
  void content(std::string_view bytes) override {
    EXPECT_FALSE(bytes.empty());
    if (events.empty() || events.back().rfind("content ", 0) != 0) events.emplace_back("content ");
    events.back() += bytes;
  }
  void content_end() override { events.emplace_back("end"); }
};

struct Scanned {
  std::vector<std::string> events;
  FrameFault taken = FrameFault::none;  // the first fault take() returned
  FrameFault finished = FrameFault::none;
  std::uint32_t stated = 0;
  std::int64_t left = 0;
};

// Feeds `body` in pieces of the sizes `pieces` gives, in turn; 0 for the whole at once. Every
// piece after a fault is fed too, and must be answered with the same fault and tell nothing.
Scanned scan(std::string_view body, const std::vector<std::size_t>& pieces) {
  FrameScanner scanner;
  Told told;
  Scanned out;
  std::size_t turn = 0;
  while (!body.empty()) {
    const std::size_t size = pieces[turn++ % pieces.size()];
    const std::size_t k = size == 0 ? body.size() : std::min(size, body.size());
    const std::size_t events_before = told.events.size();
    const FrameFault fault = scanner.take(body.substr(0, k), told);
    body.remove_prefix(k);
    if (out.taken != FrameFault::none) {
      EXPECT_EQ(fault, out.taken);
      EXPECT_EQ(told.events.size(), events_before);
    }
    out.taken = fault;
  }
  out.events = told.events;
  out.finished = scanner.finish();
  out.stated = scanner.record_length();
  out.left = scanner.content_left();
  return out;
}

TEST(FrameScanner, ABodyInAnyPiecesGivesTheSameEventsAndFaults) {
  const std::string sig(FRAMES_SIGNATURE);
  const std::string file = frame_head(R"({"path":"a","length":5})");
  const std::string empty = frame_head(R"({"path":"e","length":0})");
  const std::string last = frame_head(R"({"done":1})");
  const std::string good = sig + file + "hello" + empty + last;
  const std::vector<std::string> told_good = {
      "head {\"path\":\"a\",\"length\":5}", "content hello", "end",
      "head {\"path\":\"e\",\"length\":0}", "end",           "head {\"done\":1}"};
  // A head of exactly the bound: {"x":"..."} padded to MAX_FRAME_HEAD bytes.
  const std::string widest = R"({"x":")" + std::string(MAX_FRAME_HEAD - 8, 'w') + R"("})";
  ASSERT_EQ(widest.size(), MAX_FRAME_HEAD);
  std::string wrong_fifth = good;
  wrong_fifth[4] = 'X';
  const auto length_of = [](std::uint32_t n) {
    return frame_head(std::string(n, '{')).substr(0, 4);
  };

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> events;
    FrameFault taken;
    FrameFault finished;
    std::uint32_t stated;  // checked for a record_length fault
    std::int64_t left;
  } cases[] = {
      {"two files and the last record", good, told_good, FrameFault::none, FrameFault::none, 0, 0},
      {"a head as long as the bound",
       sig + frame_head(widest),
       {"head " + widest},
       FrameFault::none,
       FrameFault::none,
       0,
       0},
      {"no bytes", "", {}, FrameFault::none, FrameFault::cut_in_signature, 0, 0},
      {"JSON, not frames",
       R"({"files":[]})",
       {},
       FrameFault::signature,
       FrameFault::signature,
       0,
       0},
      {"a wrong fifth byte of the signature",
       wrong_fifth,
       {},
       FrameFault::signature,
       FrameFault::signature,
       0,
       0},
      {"cut in the signature",
       sig.substr(0, 4),
       {},
       FrameFault::none,
       FrameFault::cut_in_signature,
       0,
       0},
      {"a record of 0 bytes",
       sig + length_of(0) + last,
       {},
       FrameFault::record_length,
       FrameFault::record_length,
       0,
       0},
      {"a head one byte over the bound",
       sig + length_of(MAX_FRAME_HEAD + 1) + "{}",
       {},
       FrameFault::record_length,
       FrameFault::record_length,
       MAX_FRAME_HEAD + 1,
       0},
      {"the largest length there is",
       sig + std::string(4, '\xff') + last,
       {},
       FrameFault::record_length,
       FrameFault::record_length,
       0xffffffffu,
       0},
      {"a zero length after a good record",
       sig + file + "hello" + length_of(0),
       {told_good[0], told_good[1], "end"},
       FrameFault::record_length,
       FrameFault::record_length,
       0,
       0},
      {"cut in a record's length",
       sig + file.substr(0, 3),
       {},
       FrameFault::none,
       FrameFault::cut_in_record,
       0,
       0},
      {"cut in a head",
       sig + file.substr(0, 10),
       {},
       FrameFault::none,
       FrameFault::cut_in_record,
       0,
       0},
      {"cut between records",
       sig + file + "hello",
       {told_good[0], told_good[1], "end"},
       FrameFault::none,
       FrameFault::cut_in_record,
       0,
       0},
      {"cut in a file's content",
       sig + file + "hel",
       {told_good[0], "content hel"},
       FrameFault::none,
       FrameFault::cut_in_content,
       0,
       2},
      {"cut right after a file's head",
       sig + file,
       {told_good[0]},
       FrameFault::none,
       FrameFault::cut_in_content,
       0,
       5},
      {"a byte after the last record", good + "x", told_good, FrameFault::after_last,
       FrameFault::after_last, 0, 0},
      {"a second run after the last record", good + good, told_good, FrameFault::after_last,
       FrameFault::after_last, 0, 0},
  };
  const std::vector<std::vector<std::size_t>> ways = {{0}, {1}, {3, 1, 7, 2, 5}, {11, 4}};
  for (const Case& c : cases) {
    for (const auto& pieces : ways) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieces.front()));
      const Scanned s = scan(c.body, pieces);
      EXPECT_EQ(s.events, c.events);
      EXPECT_EQ(s.taken, c.taken);
      EXPECT_EQ(s.finished, c.finished);
      if (c.taken == FrameFault::record_length) {
        EXPECT_EQ(s.stated, c.stated);
      }
      EXPECT_EQ(s.left, c.left);
    }
  }
}

// A restart forgets a fault and every byte before it.
TEST(FrameScanner, ARestartReadsAFreshBody) {
  const std::string good = std::string(FRAMES_SIGNATURE) + frame_head(R"({"done":1})");
  FrameScanner scanner;
  Told told;
  EXPECT_EQ(scanner.take(good.substr(0, 9), told), FrameFault::none);
  scanner.restart();
  EXPECT_EQ(scanner.take("{", told), FrameFault::signature);
  scanner.restart();
  EXPECT_EQ(scanner.take(good, told), FrameFault::none);
  EXPECT_EQ(scanner.finish(), FrameFault::none);
  EXPECT_EQ(told.events, std::vector<std::string>{"head {\"done\":1}"});
}

// Each fault of the form in the client's words, thrown as FrameError by take() or finish().
TEST(ContentFrames, AFaultOfTheFormIsToldInTheReplysWords) {
  const std::string sig(FRAMES_SIGNATURE);
  const std::string whole =
      sig + frame_head(R"({"path":"a","length":3})") + "abc" + frame_head(R"({"done":1})");
  const struct {
    std::string reply;
    const char* error;
  } cases[] = {
      {"\x89TVX", "a reply that opens with no known form"},
      {sig + std::string(4, '\0'), "a record of 0 bytes"},
      {sig + frame_head(std::string(MAX_FRAME_HEAD + 1, ' ')), "a record of 65537 bytes"},
      {whole + "x", "bytes after the last record"},
      {whole.substr(0, 3), "the reply is cut short"},
      {whole.substr(0, sig.size() + 2), "the reply is cut short"},
      {whole.substr(0, whole.size() - 14), "the reply is cut short"},
      {sig + frame_head("[1]"), "a record that is not a JSON object"},
      {sig + frame_head(R"({"path":"a","length":2000})"),
       "a file's record without a length of 0 to 1000 bytes"},
  };
  for (const auto& c : cases) {
    FrameReader reader(1000);
    try {
      reader.take(c.reply.data(), c.reply.size());
      reader.finish();
      ADD_FAILURE() << c.error << ": the reply was read";
    } catch (const FrameError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace tavorin::core
