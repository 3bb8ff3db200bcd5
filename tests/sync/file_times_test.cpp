// Modification times between simulated PCs through a real tavorin-server: a file's time arrives
// to the nanosecond by every way it travels (a whole file, an appended tail, the classic pull), a
// scan after a pull reads nothing again, and a conflict copy keeps this PC's own time. Project
// files and session data alike.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "claude/session_dir.h"
#include "core/settings.h"
#include "in_process_server.h"
#include "server/sync_server.h"
#include "sync/progress.h"
#include "sync/project_sync.h"
#include "sync/scan.h"
#include "sync/transfer.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

using Pc = HomePc;

// Times with every digit of their nanoseconds set, long before the tests run.
constexpr std::int64_t T1 = 1'700'000'000'123'456'789;
constexpr std::int64_t T2 = 1'700'000'500'987'654'321;
constexpr std::int64_t T3 = 1'650'000'000'000'000'001;
// A day and a nanosecond before the epoch.
constexpr std::int64_t BEFORE_1970 = -86'400'000'000'001;

const std::string TIMES_SESSION = "0d1e0000-1111-4222-8333-444455556666";

std::int64_t mtime_of(const fs::path& file) {
  const FileStamp stamp = file_stamp(file);
  EXPECT_TRUE(stamp.ok) << file;
  return stamp.mtime_ns;
}

void write_at(const fs::path& file, const std::string& content, std::int64_t mtime_ns) {
  write_text(file, content);
  ASSERT_TRUE(set_file_time(file, mtime_ns));
}

class FileTimes : public testing::Test {
 protected:
  void SetUp() override {
    capture_log(dir.path());
    server_ = start_sync_server(dir.path());
    url = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  TempDir dir;
  std::unique_ptr<server::SyncServer> server_;
  std::string url;
};

TEST_F(FileTimes, ATimeArrivesExactlyWholeAppendedAndByTheClassicPull) {
  Pc a(dir.path(), url, "PC-Casa");
  Pc b(dir.path(), url, "PC-Ufficio");
  write_at(a.folder / "notes.md", "first line\n", T1);
  write_at(a.folder / "src" / "main.c", "int main(void) { return 0; }\n", T3);
  write_at(a.folder / "empty.txt", "", T2);
  write_at(a.folder / "old.txt", "punched cards\n", BEFORE_1970);
  // The project's rule file comes first, ahead of the others, and keeps its time too.
  write_at(a.folder / ".tavorinignore", "*.tmp\n", T2);
  a.use();
  const fs::path session_a = claude::find_claude_dir(a.folder).first / (TIMES_SESSION + ".jsonl");
  write_at(session_a, "{\"turn\": 1}\n", T3);
  a.sync();
  const SyncResult first = b.sync();
  EXPECT_EQ(first.pulled_files, 5);
  EXPECT_EQ(first.pulled_claude, 1);
  const fs::path session_b = claude::find_claude_dir(b.folder).first / (TIMES_SESSION + ".jsonl");
  EXPECT_EQ(mtime_of(b.folder / "notes.md"), T1);
  EXPECT_EQ(mtime_of(b.folder / "src" / "main.c"), T3);
  EXPECT_EQ(mtime_of(b.folder / "empty.txt"), T2);
  EXPECT_EQ(mtime_of(b.folder / "old.txt"), BEFORE_1970);
  EXPECT_EQ(mtime_of(b.folder / ".tavorinignore"), T2);
  EXPECT_EQ(mtime_of(session_b), T3);

  // A file that grew goes as its tail and arrives as one: the whole gets the new time.
  write_at(a.folder / "notes.md", "first line\nsecond line\n", T2);
  write_at(session_a, "{\"turn\": 1}\n{\"turn\": 2}\n", T1);
  a.sync();
  const SyncResult grown = b.sync();
  EXPECT_EQ(grown.pulled_files, 1);
  EXPECT_EQ(grown.pulled_claude, 1);
  EXPECT_EQ(read_text(b.folder / "notes.md"), "first line\nsecond line\n");
  EXPECT_EQ(mtime_of(b.folder / "notes.md"), T2);
  EXPECT_EQ(read_text(session_b), "{\"turn\": 1}\n{\"turn\": 2}\n");
  EXPECT_EQ(mtime_of(session_b), T1);

  // The classic paged pull gives the same times.
  const fs::path classic = dir / "classic";
  fs::create_directories(classic);
  Pc c(dir.path(), url, "PC-Portatile");
  c.use();
  EXPECT_EQ(pull_files(c.cfg, "proj", classic), 5);
  EXPECT_EQ(mtime_of(classic / "old.txt"), BEFORE_1970);
  EXPECT_EQ(mtime_of(classic / "notes.md"), T2);
  EXPECT_EQ(mtime_of(classic / "src" / "main.c"), T3);
  EXPECT_EQ(mtime_of(classic / "empty.txt"), T2);

  // A time B sends back comes to A unchanged, and A, which already holds it, writes nothing.
  write_at(b.folder / "src" / "main.c", "int main(void) { return 1; }\n", T1);
  b.sync();
  EXPECT_EQ(a.sync().pulled_files, 1);
  EXPECT_EQ(mtime_of(a.folder / "src" / "main.c"), T1);
}

TEST_F(FileTimes, AScanAfterAPullReadsNothingAgain) {
  Pc a(dir.path(), url, "PC-Casa");
  Pc b(dir.path(), url, "PC-Ufficio");
  for (int i = 0; i < 5; ++i) {
    write_at(a.folder / ("f" + std::to_string(i) + ".txt"), std::string(1000 + i, 'a' + i), T1);
  }
  write_at(a.folder / "grows.log", "one\n", T1);
  write_at(a.folder / ".tavorinignore", "*.tmp\n", T1);  // placed ahead of the others
  a.sync();
  b.sync();
  write_at(a.folder / "grows.log", "one\ntwo\n", T2);
  write_at(a.folder / ".tavorinignore", "*.tmp\n*.bak\n", T2);
  a.sync();
  EXPECT_EQ(b.sync().pulled_files, 2);
  TransferProgress& p = transfer_progress();
  const std::int64_t before = p.bytes_digested;
  const SyncResult quiet = b.sync();
  EXPECT_EQ(p.bytes_digested - before, 0);
  EXPECT_EQ(quiet.pulled_files + quiet.pushed_files, 0);

  // The record still tells a change made here afterwards: that file alone is read.
  write_at(b.folder / "f2.txt", "changed on B", T3);
  const std::int64_t changed = p.bytes_digested;
  EXPECT_EQ(b.sync().pushed_files, 1);
  EXPECT_EQ(p.bytes_digested - changed, 12);
}

TEST_F(FileTimes, AConflictCopyKeepsThisPcsOwnTime) {
  Pc a(dir.path(), url, "PC-Casa");
  Pc b(dir.path(), url, "PC-Ufficio");
  write_at(a.folder / "plan.txt", "base\n", T3);
  a.sync();
  b.sync();
  write_at(a.folder / "plan.txt", "A's plan\n", T1);
  write_at(b.folder / "plan.txt", "B's plan\n", T2);
  a.sync();
  const SyncResult got = b.sync();
  EXPECT_EQ(got.conflicts, 1);
  EXPECT_EQ(read_text(b.folder / "plan.txt"), "A's plan\n");
  EXPECT_EQ(mtime_of(b.folder / "plan.txt"), T1);
  int copies = 0;
  for (const auto& e : fs::directory_iterator(b.folder)) {
    const std::string name = e.path().filename().string();
    if (name == "plan.txt") continue;
    ++copies;
    EXPECT_EQ(read_text(e.path()), "B's plan\n") << name;
    EXPECT_EQ(mtime_of(e.path()), T2) << name;
  }
  EXPECT_EQ(copies, 1);
}

}  // namespace
}  // namespace tavorin::sync
