// A program writing to a file while a sync handles it, between simulated PCs through a real
// tavorin-server: no line written while a pull replaces the file is lost, whether the program
// opens the file for every line or keeps it open, and a file rewritten while it is pushed never
// reaches the server torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "claude/session_dir.h"
#include "core/protocol.h"
#include "in_process_server.h"
#include "server/sync_server.h"
#include "sync/progress.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

const std::string WRITER_SESSION = "5a1e0000-1111-4222-8333-444455556666";

// One line in the form of a Claude Code conversation, marked `mark`.
std::string line(const std::string& mark, std::size_t filler = 0) {
  return R"({"type":"user","sessionId":")" + WRITER_SESSION + R"(","w":")" + mark +
         R"(","text":")" + std::string(filler, 'x') + "\"}\n";
}

// Appends numbered lines to a file until stopped, as a program logging or a conversation
// growing does: opening the file by name for every line (as Node's appendFile does), or
// holding one descriptor in append mode all along. It begins once `begin` says so, then
// `delay` later.
class LineWriter {
 public:
  LineWriter(fs::path file, std::string tag, bool hold_open, std::function<bool()> begin,
             std::chrono::microseconds delay)
      : file_(std::move(file)),
        tag_(std::move(tag)),
        hold_open_(hold_open),
        begin_(std::move(begin)),
        delay_(delay) {
    thread_ = std::thread([this] { run(); });
  }
  ~LineWriter() { stop(); }
  // The number of lines written; line n is marked "{tag}-{n}".
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  void run() {
    int fd = hold_open_ ? ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    while (!stop_ && !begin_()) std::this_thread::yield();
    std::this_thread::sleep_for(delay_);
    for (int n = 0; !stop_; ++n) {
      const std::string text = line(tag_ + "-" + std::to_string(n));
      const int to = hold_open_ ? fd : ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (to < 0 || ::write(to, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "the writer could not write " << file_;
        break;
      }
      if (!hold_open_) ::close(to);
      written_ = n + 1;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (fd >= 0) ::close(fd);
  }

  fs::path file_;
  std::string tag_;
  bool hold_open_;
  std::function<bool()> begin_;
  std::chrono::microseconds delay_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> written_ = 0;
  std::thread thread_;
};

// Every file below `root`, as one text.
std::string all_text_below(const fs::path& root) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) all += read_text(e.path());
  }
  return all;
}

// The marks "{tag}-0" ... "{tag}-{count - 1}" that `text` does not hold.
std::vector<int> missing_lines(const std::string& text, const std::string& tag, int count) {
  const std::string key = "\"w\":\"" + tag + "-";
  std::set<int> found;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const auto end = text.find('"', at + key.size());
    if (end != std::string::npos)
      found.insert(std::stoi(text.substr(at + key.size(), end - at - key.size())));
  }
  std::vector<int> missing;
  for (int n = 0; n < count; ++n) {
    if (!found.contains(n)) missing.push_back(n);
  }
  return missing;
}

class ConcurrentWriter : public testing::Test {
 protected:
  void SetUp() override {
    capture_log(dir.path());
    server_ = start_sync_server(dir.path());
  }

  TempDir dir;
  std::unique_ptr<server::SyncServer> server_;
};

}  // namespace

struct RaceCase {
  const char* name;
  bool session;    // a conversation of the session-data folder, else a project file
  bool tail;       // the other PC appended, else rewrote the file whole
  bool hold_open;  // the program keeps the file open
};

void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.name;
}

class PullRace : public ConcurrentWriter, public testing::WithParamInterface<RaceCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, PullRace,
    testing::Values(RaceCase{"ProjectFileRewrittenProgramOpensPerLine", false, false, false},
                    RaceCase{"ProjectFileGrownProgramKeepsItOpen", false, true, true},
                    RaceCase{"SessionRewrittenProgramKeepsItOpen", true, false, true},
                    RaceCase{"SessionGrownProgramOpensPerLine", true, true, false}),
    [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// The other PC changed the file; this PC's program appends to its copy while this PC pulls the
// change, 20 times over. Every line the program wrote is on both PCs afterwards, as is the
// other PC's change.
TEST_P(PullRace, NoLineWrittenWhileAPullReplacesTheFileIsLost) {
  const RaceCase& c = GetParam();
  constexpr int RUNS = 20;
  const std::string project = std::string("p") + (c.session ? "s" : "f") + (c.tail ? "t" : "w");
  Pc a(dir / project, server_->base_url(), "PC-Casa", {.project = project});
  Pc b(dir / project, server_->base_url(), "PC-Ufficio", {.project = project});
  const std::string name = c.session ? WRITER_SESSION + ".jsonl" : "notes.jsonl";
  const fs::path file_a = (c.session ? a.sessions() : a.folder) / name;
  const fs::path file_b = (c.session ? b.sessions() : b.folder) / name;
  std::string content;
  for (int i = 0; content.size() < 1'000'000; ++i)
    content += line("base-" + std::to_string(i), 900);
  write_text(file_a, content);
  a.sync();
  b.sync();
  ASSERT_TRUE(read_text(file_b) == content);
  // With no program at work, the replaced version leaves nothing behind.
  content = line("quiet") + content;
  write_text(file_a, content);
  a.sync();
  EXPECT_EQ(b.sync().conflicts, 0);
  ASSERT_TRUE(read_text(file_b) == content);
  EXPECT_EQ(std::distance(fs::directory_iterator(file_b.parent_path()), {}), 1);

  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string there = line("a-" + std::to_string(run));
    content = read_text(file_a);
    write_text(file_a, c.tail ? content + there : there + content);
    a.sync();

    const std::string tag = "r" + std::to_string(run);
    // Every other run the program is at work before the sync looks at the file; in the
    // others it begins once the server's version has arrived, a little later each time, so
    // that its first line lands at another point of the placing.
    const std::int64_t arrived = transfer_progress().files_pulled;
    std::function<bool()> begin = [] { return true; };
    if (run % 2 == 0) begin = [arrived] { return transfer_progress().files_pulled > arrived; };
    LineWriter writer(file_b, tag, c.hold_open, begin,
                      std::chrono::microseconds(run % 2 == 0 ? run / 2 * 300 : 0));
    if (run % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int written = writer.stop();
    b.sync();
    a.sync();
    b.sync();
    for (const Pc* pc : {&a, &b}) {
      SCOPED_TRACE(pc->cfg.pc_name());
      const std::string text = all_text_below(pc->home);
      const std::vector<int> missing = missing_lines(text, tag, written);
      EXPECT_TRUE(missing.empty())
          << missing.size() << " of " << written << " lines lost, the first " << missing.front();
      EXPECT_NE(text.find(there), std::string::npos) << "the other PC's change";
    }
    if (testing::Test::HasFailure()) return;
  }
}

// A program rewrites a file in place, one version after another, while this PC pushes it:
// the server only ever holds a version that stood on the disk whole, and the last one arrives
// once the program is done.
TEST_F(ConcurrentWriter, AFileRewrittenWhileItIsPushedIsNeverStoredTorn) {
  Pc a(dir.path(), server_->base_url(), "PC-Casa");
  Pc b(dir.path(), server_->base_url(), "PC-Ufficio");
  constexpr std::size_t SIZE = 8 << 20;
  const fs::path file_a = a.folder / "data.txt", file_b = b.folder / "data.txt";
  write_text(file_a, std::string(SIZE, 'a'));
  std::atomic<bool> stop = false;
  std::atomic<int> versions = 0;
  // Version n is SIZE times the letter 'a' + n % 26, written over the old bytes in pieces,
  // with a pause between versions now and then, so that some syncs find it whole.
  std::thread rewriter([&] {
    const int fd = ::open(file_a.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::mt19937 rng(7);
    for (int n = 1; !stop; ++n) {
      const std::string piece(256 << 10, static_cast<char>('a' + n % 26));
      for (std::size_t at = 0; at < SIZE; at += piece.size()) {
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      versions = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3 == 0 ? 30 : 0));
    }
    ::close(fd);
  });
  std::int64_t left_over = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    left_over += a.sync().left_over;
    b.sync();
    if (fs::exists(file_b)) {
      const std::string got = read_text(file_b);
      ASSERT_EQ(got.size(), SIZE);
      EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos)
          << "stored torn: '" << got[0] << "' then '" << got[got.find_first_not_of(got[0])]
          << "' from byte " << got.find_first_not_of(got[0]);
    }
  }
  stop = true;
  rewriter.join();
  EXPECT_GT(versions.load(), 8);
  EXPECT_GT(left_over, 0) << "no sync met the program at work";
  EXPECT_EQ(a.sync().left_over, 0);
  b.sync();
  EXPECT_EQ(read_text(file_b), read_text(file_a));
}

// A sync killed while a file stood moved aside: the next sync puts it back where its name is
// free, drops it where it holds only what was agreed, and keeps it as a copy, pushed, where it
// holds more.
TEST_F(ConcurrentWriter, WhatAKilledSyncLeftMovedAsideIsPutBackOrKept) {
  struct Case {
    const char* name;
    bool original_there;
    std::string aside;                         // what the moved-aside file holds
    std::map<std::string, std::string> after;  // B's folder after its next sync
  };
  const std::string aside_name = ".tavorin-aside-00c0ffee-notes.md";
  const Case cases[] = {
      {"name free", false, "agreed", {{"notes.md", "agreed"}}},
      {"only what was agreed", true, "agreed", {{"notes.md", "agreed"}}},
      {"more than was agreed", true, "agreed, and a line", {{"notes.md", "agreed"}, {"copy", ""}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = "aside" + std::to_string(n++);
    Pc a(dir / project, server_->base_url(), "PC-Casa", {.project = project});
    Pc b(dir / project, server_->base_url(), "PC-Ufficio", {.project = project});
    write_text(a.folder / "notes.md", "agreed");
    a.sync();
    b.sync();
    if (!c.original_there) fs::remove(b.folder / "notes.md");
    write_text(b.folder / aside_name, c.aside);
    const SyncResult r = b.sync();
    EXPECT_EQ(r.left_over, 0);
    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(b.folder)) {
      const std::string name = e.path().filename().string();
      got[name.find("conflitto") != std::string::npos ? "copy" : name] = read_text(e.path());
    }
    std::map<std::string, std::string> want = c.after;
    if (want.contains("copy")) want["copy"] = c.aside;
    EXPECT_EQ(got, want);
    a.sync();
    EXPECT_EQ(std::distance(fs::directory_iterator(a.folder), {}),
              static_cast<std::ptrdiff_t>(want.size()))
        << "the copy reaches the other PC";
  }
}

}  // namespace tavorin::sync
