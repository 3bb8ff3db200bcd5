// The download, the refusals, the swap with its roll-back, the restart and the backup clean-up,
// in a temporary folder that stands for the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/platform.h"
#include "test_fixtures.h"
#include "update/process.h"
#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

namespace fs = std::filesystem;
using test::CapturedLog;
using test::LoopbackServer;
using test::read_text;
using test::TempDir;
using test::write_text;

// The verifier seam: answers with a set verdict and records what it was shown. `before_answer`
// lets a test change the folder at that moment.
class ScriptedVerifier final : public SignatureVerifier {
 public:
  SignatureVerdict verdict = SignatureVerdict::same_publisher;
  std::function<void()> before_answer;
  mutable int calls = 0;
  mutable std::uintmax_t seen_size = 0;
  mutable fs::path seen_candidate, seen_running;

  SignatureVerdict verify(const fs::path& candidate, const fs::path& running) const override {
    ++calls;
    seen_candidate = candidate;
    seen_running = running;
    seen_size = fs::file_size(candidate);
    if (before_answer) before_answer();
    return verdict;
  }
};

class UpdateSwap : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog log{dir.path() / "app.log"};
  LoopbackServer service;
  std::string payload = std::string(MIN_UPDATE_SIZE + 12345, 'N');
  int download_status = 200;
  ScriptedVerifier verifier;
  fs::path exe = dir.path() / "app" / "tavorin.exe";
  fs::path backup = dir.path() / "app" / "tavorin.exe.old";
  fs::path download = dir.path() / "app" / "tavorin.exe.new";
  std::vector<std::vector<std::string>> started;
  std::function<void()> start_fails;

  void SetUp() override {
    fs::create_directories(exe.parent_path());
    write_text(exe, "running version");
    fs::permissions(exe, fs::perms(0755));
    service.routes().Get("/update/download",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.status = download_status;
                           res.set_content(payload, "application/octet-stream");
                         });
  }

  std::string url() const { return service.url() + "/update/download"; }

  SelfUpdateContext context() {
    SelfUpdateContext c;
    c.exe = exe;
    c.arguments = {"--minimized", "two words"};
    c.verifier = &verifier;
    c.start_process = [this](const fs::path& started_exe, const std::vector<std::string>& args) {
      EXPECT_EQ(started_exe, exe);
      if (start_fails) start_fails();
      started.push_back(args);
    };
    return c;
  }

  bool has_line_starting(const std::string& prefix) const {
    for (const std::string& m : log.messages())
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST_F(UpdateSwap, SwapsStartsWithTheSameArgumentsAndKeepsABackup) {
  // Left over from a broken-off download: emptied and rewritten, not appended to.
  write_text(download, std::string(MIN_UPDATE_SIZE * 2, 'P'));

  ASSERT_TRUE(do_self_update(url(), context()));

  EXPECT_EQ(verifier.seen_candidate, download);
  EXPECT_EQ(verifier.seen_running, exe);
  EXPECT_EQ(verifier.seen_size, payload.size());
  EXPECT_EQ(read_text(exe), payload);
  EXPECT_EQ(read_text(backup), "running version");
  EXPECT_FALSE(fs::exists(download));
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"--minimized", "two words"}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Downloading update from " + url(),
                                                      "Update downloaded, restarting..."}));
}

TEST_F(UpdateSwap, ABackupOfAnEarlierUpdateIsReplaced) {
  write_text(backup, "version before the running one");
  ASSERT_TRUE(do_self_update(url(), context()));
  EXPECT_EQ(read_text(backup), "running version");
  EXPECT_EQ(read_text(exe), payload);
}

TEST_F(UpdateSwap, DownloadsUnderOneMebibyteAreRefusedSilently) {
  struct Case {
    std::uintmax_t size;
    bool reaches_verifier;
  } cases[] = {{0, false}, {MIN_UPDATE_SIZE - 1, false}, {MIN_UPDATE_SIZE, true}};
  verifier.verdict = SignatureVerdict::candidate_invalid;  // stop right after the size check
  for (const Case& c : cases) {
    payload.assign(c.size, 'S');
    verifier.calls = 0;
    EXPECT_FALSE(do_self_update(url(), context())) << c.size;
    EXPECT_EQ(verifier.calls, c.reaches_verifier ? 1 : 0) << c.size;
    if (c.reaches_verifier) {
      EXPECT_EQ(verifier.seen_size, c.size);
    }
    EXPECT_FALSE(fs::exists(download)) << c.size;
    EXPECT_EQ(read_text(exe), "running version");
  }
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(has_line_starting("Update failed"));
}

TEST_F(UpdateSwap, ARejectedSignatureDeletesTheDownload) {
  for (SignatureVerdict v : {SignatureVerdict::candidate_invalid, SignatureVerdict::running_invalid,
                             SignatureVerdict::other_publisher}) {
    verifier.verdict = v;
    EXPECT_FALSE(do_self_update(url(), context()));
    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(read_text(exe), "running version");
  }
  EXPECT_EQ(verifier.calls, 3);
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(has_line_starting("Update failed"));
}

TEST_F(UpdateSwap, AFailureBetweenTheRenamesPutsTheExecutableBack) {
  write_text(backup, "version before the running one");
  // The verified file disappears before the swap (a virus scanner taking it away, say), so the
  // second rename fails after the first has moved the running executable aside.
  verifier.before_answer = [this] { fs::remove(download); };

  EXPECT_FALSE(do_self_update(url(), context()));

  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(has_line_starting("Update failed: "));
  EXPECT_FALSE(has_line_starting("Update downloaded"));
}

TEST_F(UpdateSwap, ARestartFailureAfterTheSwapKeepsTheNewExecutable) {
  start_fails = [] { throw std::runtime_error("cannot start: no such thing"); };

  EXPECT_FALSE(do_self_update(url(), context()));

  EXPECT_EQ(read_text(exe), payload);
  EXPECT_EQ(read_text(backup), "running version");
  std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Update downloaded, restarting...");
  EXPECT_EQ(lines[2], "Update failed: cannot start: no such thing");
}

TEST_F(UpdateSwap, AFailedDownloadIsLoggedAndTouchesNothingElse) {
  download_status = 404;
  write_text(backup, "version before the running one");
  EXPECT_FALSE(do_self_update(url(), context()));
  EXPECT_EQ(verifier.calls, 0);
  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_EQ(read_text(backup), "version before the running one");
  EXPECT_TRUE(has_line_starting("Update failed: "));
  EXPECT_TRUE(has_line_starting("Downloading update from " + url()));
}

TEST_F(UpdateSwap, ADownloadThatCannotBeWrittenFailsBeforeAnySwap) {
  fs::create_directories(download / "in the way");
  EXPECT_FALSE(do_self_update(url(), context()));
  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(has_line_starting("Update failed: cannot create "));

  // Nor can anything be replaced that is not there.
  fs::remove_all(download);
  fs::remove(exe);
  EXPECT_FALSE(do_self_update(url(), context()));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(verifier.calls, 0);
}

// The real process start: the downloaded file is a shell script, padded past the size limit,
// that writes down the arguments it received.
TEST_F(UpdateSwap, TheNewExecutableReallyStartsWithTheArguments) {
  std::string script =
      "#!/bin/sh\n"
      "out=\"$(dirname \"$0\")/started\"\n"
      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
      "mv \"$out.tmp\" \"$out\"\n"
      "exit 0\n";
  payload = script + "#" + std::string(MIN_UPDATE_SIZE, 'p') + "\n";
  SelfUpdateContext c = context();
  c.arguments = {"--minimized", "a b", "", "*"};
  c.start_process = start_detached_process;

  ASSERT_TRUE(do_self_update(url(), c));

  fs::path marker = exe.parent_path() / "started";
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(marker), "[--minimized]\n[a b]\n[]\n[*]\n");
}

TEST_F(UpdateSwap, ANewFileThatCannotRunIsReportedAfterTheSwap) {
  SelfUpdateContext c = context();
  c.start_process = start_detached_process;  // the payload is not an executable format
  EXPECT_FALSE(do_self_update(url(), c));
  EXPECT_EQ(read_text(exe), payload);
  EXPECT_EQ(read_text(backup), "running version");
  EXPECT_TRUE(has_line_starting("Update failed: cannot start "));
}

TEST_F(UpdateSwap, TheBackupIsCleanedUpOnceAndFailuresAreIgnored) {
  cleanup_old_backup(exe);
  EXPECT_TRUE(log.messages().empty());

  write_text(backup, "old");
  cleanup_old_backup(exe);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cleaned up old backup"});

  // Something that cannot be deleted: no line, no exception, still there for the next start.
  fs::create_directories(backup / "busy");
  cleanup_old_backup(exe);
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(UpdateSwap, ThisBuildNeverDownloadsOrReplacesItself) {
  int requests = 0;
  service.routes().Get("/counted", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(payload, "application/octet-stream");
  });
  fs::path own_backup = update_backup_path(core::program_path());
  write_text(own_backup, "not ours to delete here");

  EXPECT_FALSE(self_update_supported());
  EXPECT_FALSE(do_self_update(service.url() + "/counted"));
  cleanup_old_backup();

  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists(update_download_path(core::program_path())));
  EXPECT_TRUE(fs::exists(own_backup));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(platform_signature_verifier()->verify(exe, exe), SignatureVerdict::running_invalid);
  fs::remove(own_backup);
}

TEST(UpdateProcess, ArgumentsAreThoseThisProcessReceived) {
  std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  argv.erase(argv.begin());
  EXPECT_EQ(program_arguments(), argv);
}

TEST(UpdateProcess, WindowsCommandLineQuoting) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, R"("C:\T\app.exe")"},
      {{"--minimized"}, R"("C:\T\app.exe" --minimized)"},
      {{"a b", ""}, R"("C:\T\app.exe" "a b" "")"},
      {{R"(C:\dir\)"}, R"("C:\T\app.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\T\app.exe" "C:\my dir\\")"},
      {{R"(say "hi")"}, R"("C:\T\app.exe" "say \"hi\"")"},
      {{R"(a\"b)"}, R"("C:\T\app.exe" "a\\\"b")"},
      {{"tab\there"}, "\"C:\\T\\app.exe\" \"tab\there\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(R"(C:\T\app.exe)", c.args), c.line);
}

}  // namespace
}  // namespace tavorin::update
