// The hash state held for fast lookups keeps the exact text form and member order, and its
// journal keeps what a killed sync had recorded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "../support/hash_file.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "sync/hash_state.h"
#include "sync/progress.h"
#include "sync/scan_record.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

TEST(HashState, TextFormAndOrderMatchTheJsonOfTheSameChanges) {
  const std::string text =
      R"({"shop:project-files": {"b.txt": "11", "caff\u00e8.md": "22", "x": 5}, )"
      R"("odd": [1, 2], "empty:claude-data": {}, "\ud83d\ude00:project-files": {"a": "1"}})";
  HashState state = HashState::parse(text);
  EXPECT_EQ(state.text(), core::json_compact_ascii(core::parse_json(text)));

  core::Json same = core::parse_json(text);
  state.map("shop:project-files").set("b.txt", "33");
  same["shop:project-files"]["b.txt"] = "33";
  state.map("shop:project-files").set("new/\u00e9.txt", "44");
  same["shop:project-files"]["new/\u00e9.txt"] = "44";
  state.map("new:claude-data").set("s.jsonl", "55");
  same["new:claude-data"] = core::Json{{"s.jsonl", "55"}};
  EXPECT_EQ(state.text(), core::json_compact_ascii(same));
  EXPECT_EQ(*state.map("shop:project-files").find("b.txt"), "33");
  EXPECT_EQ(state.map("shop:project-files").find("x"), nullptr);  // not a digest text
  EXPECT_THROW(state.map("odd"), std::runtime_error);
}

// hashes.json is one ASCII line, names past ASCII escaped as \uXXXX; a file that is not a JSON
// object is refused with its name, never taken for an empty state (every file would then look
// new on both sides).
TEST(HashState, TheFileIsOneAsciiLineAndABrokenOneIsRefused) {
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", "http://127.0.0.1:1");
  fs::create_directories(dir / "settings");
  const std::string digest = "0123456789abcdef0123456789abcdef";
  {
    HashRecorder rec(cfg);
    rec.record("caff\xC3\xA8:project-files", "docs/\xF0\x9F\x98\x80.md", digest);
    rec.record("shop:claude-data", "s.jsonl", "11");
    rec.finish();
  }
  EXPECT_EQ(read_text(cfg.files().hashes),
            "{\"caff\\u00e8:project-files\": {\"docs/\\ud83d\\ude00.md\": "
            "\"0123456789abcdef0123456789abcdef\"}, \"shop:claude-data\": {\"s.jsonl\": \"11\"}}");
  HashRecorder again(cfg);
  EXPECT_EQ(again.find("caff\xC3\xA8:project-files", "docs/\xF0\x9F\x98\x80.md"), digest);

  for (const char* broken : {"{broken", "[1, 2]", ""}) {
    core::write_file_atomically(cfg.files().hashes, broken, core::FileAccess::owner_only);
    try {
      HashRecorder rec(cfg);
      ADD_FAILURE() << "accepted: " << broken;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(cfg.files().hashes.string()), std::string::npos)
          << e.what();
    }
  }
}

TEST(HashState, TheJournalKeepsWhatAKilledSyncRecorded) {
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", "http://127.0.0.1:1");
  fs::create_directories(dir / "settings");
  save_hashes(cfg, core::Json{{"p:project-files", {{"old.txt", "aa"}}}});

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HashRecorder rec(cfg);
    rec.record("p:project-files", "one.txt", "11");
    rec.commit();
    rec.record("p:project-files", "two.txt", "22");  // recorded, never committed
    _exit(0);                                        // killed: no finish, no destructor
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A line cut short by the kill is passed over.
  core::append_file_durably(journal_file(cfg), "[\"p:project-files\", \"thr");

  {
    HashRecorder rec(cfg);
    EXPECT_EQ(*rec.find("p:project-files", "one.txt"), "11");
    EXPECT_EQ(rec.find("p:project-files", "two.txt"), std::nullopt);
    EXPECT_EQ(*rec.find("p:project-files", "old.txt"), "aa");
    rec.finish();
  }
  EXPECT_FALSE(fs::exists(journal_file(cfg)));
  EXPECT_EQ(read_text(cfg.files().hashes),
            R"({"p:project-files": {"old.txt": "aa", "one.txt": "11"}})");
}

// A digest forgotten (the file gone on both sides) stays forgotten through a kill, and a path
// recorded again after it takes the new digest; the text form leaves forgotten paths out.
TEST(HashState, AForgottenDigestIsJournalledLikeARecord) {
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", "http://127.0.0.1:1");
  fs::create_directories(dir / "settings");
  save_hashes(cfg,
              core::Json{{"p:project-files", {{"a.txt", "aa"}, {"b.txt", "bb"}, {"c", "cc"}}}});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HashRecorder rec(cfg);
    rec.forget("p:project-files", "a.txt");
    rec.forget("p:project-files", "b.txt");
    rec.record("p:project-files", "b.txt", "b2");
    rec.forget("p:project-files", "never.txt");  // nothing to forget: no line
    rec.commit();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(read_text(journal_file(cfg)),
            "[\"p:project-files\", \"a.txt\", null]\n[\"p:project-files\", \"b.txt\", null]\n"
            "[\"p:project-files\", \"b.txt\", \"b2\"]\n");
  {
    HashRecorder rec(cfg);
    EXPECT_EQ(rec.find("p:project-files", "a.txt"), std::nullopt);
    EXPECT_EQ(*rec.find("p:project-files", "b.txt"), "b2");
    EXPECT_EQ(rec.state().map("p:project-files").size(), 2u);
    rec.finish();
  }
  EXPECT_EQ(read_text(cfg.files().hashes), R"({"p:project-files": {"b.txt": "b2", "c": "cc"}})");
}

// Saving a large hash state, or the settings file, never makes a reader of the settings wait:
// a save held at the writers' lock (as behind another writer's slow disk) lets every read and
// change through, and lands once the lock is free.
TEST(HashState, ReadersOfTheSettingsNeverWaitForASave) {
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", "http://127.0.0.1:1");
  HashRecorder rec(cfg);
  for (int i = 0; i < 50000; ++i)  // hashes.json of some 3 MB
    rec.record("p:project-files", "folder/file-" + std::to_string(i) + ".txt",
               std::string(32, 'a'));
  const struct {
    const char* what;
    std::function<void()> save;
  } saves[] = {{"the hash state", [&] { rec.finish(); }},
               {"the settings", [&] { core::save_config(cfg); }}};
  for (const auto& c : saves) {
    SCOPED_TRACE(c.what);
    std::promise<void> holding, release;
    std::thread other_writer([&] {
      cfg.write_files([&] {
        holding.set_value();
        release.get_future().wait();
      });
    });
    holding.get_future().wait();
    auto saving = std::async(std::launch::async, c.save);
    const bool held =
        saving.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    auto reading = std::async(std::launch::async, [&] {
      cfg.change([](core::Json& d) { d["pc_name"] = "PC-b"; });
      return cfg.pc_name();
    });
    // Bounded only so that a reader stuck behind the save fails the test instead of hanging it.
    const bool read_while_held =
        reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    other_writer.join();
    saving.get();
    EXPECT_TRUE(held) << "the save did not wait for the writers' lock";
    EXPECT_TRUE(read_while_held) << "a reader of the settings waited for a save";
    EXPECT_EQ(reading.get(), "PC-b");
  }
  EXPECT_GT(fs::file_size(cfg.files().hashes), 3'000'000u);
  EXPECT_NE(read_text(cfg.files().config).find("\"PC-b\""), std::string::npos);
}

TEST(ScanRecord, ReadsOnlyWhatChangedAndNeverTrustsARacyTime) {
  TempDir dir;
  core::Config cfg = make_config(dir / "settings", "http://127.0.0.1:1");
  const fs::path folder = dir / "proj";
  write_text(folder / "old.txt", "old content");
  write_text(folder / "grows.txt", "12345");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(folder / "old.txt", an_hour_ago);
  fs::last_write_time(folder / "grows.txt", an_hour_ago);
  write_text(folder / "racy.txt", "AAAA");  // modified just now

  TransferProgress& p = transfer_progress();
  auto digest_of = [](const std::vector<FileEntry>& files, const std::string& path) {
    for (const FileEntry& f : files) {
      if (f.path == path) return f.hash;
    }
    return std::string();
  };
  const std::int64_t before = p.bytes_digested;
  const auto first = scan_with_record(cfg, "proj:project-files", folder, IgnoreRules::none()).files;
  EXPECT_EQ(p.bytes_digested - before, 11 + 5 + 4);

  // Same size and the very same time stamp, new content: within the racy window it is read.
  const auto racy_time = fs::last_write_time(folder / "racy.txt");
  write_text(folder / "racy.txt", "BBBB");
  fs::last_write_time(folder / "racy.txt", racy_time);
  write_text(folder / "grows.txt", "123456");
  fs::last_write_time(folder / "grows.txt", an_hour_ago);
  const std::int64_t second_start = p.bytes_digested;
  const auto second =
      scan_with_record(cfg, "proj:project-files", folder, IgnoreRules::none()).files;
  EXPECT_EQ(p.bytes_digested - second_start, 6 + 4);  // old.txt is not read
  EXPECT_EQ(digest_of(second, "racy.txt"), core::md5_hex("BBBB"));
  EXPECT_EQ(digest_of(second, "grows.txt"), core::md5_hex("123456"));
  EXPECT_EQ(digest_of(second, "old.txt"), digest_of(first, "old.txt"));

  // A record of another form is rebuilt from the files themselves.
  write_text(scan_record_file(cfg, "proj:project-files"), "tavorin-scan-record 9 1\ngarbage");
  const std::int64_t third_start = p.bytes_digested;
  const auto third = scan_with_record(cfg, "proj:project-files", folder, IgnoreRules::none()).files;
  EXPECT_EQ(p.bytes_digested - third_start, 11 + 6 + 4);
  EXPECT_EQ(digest_of(third, "old.txt"), core::md5_hex("old content"));
}

}  // namespace tavorin::sync
