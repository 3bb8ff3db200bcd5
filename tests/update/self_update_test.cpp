// The download, the refusals, the swap with its roll-back, the restart and the backup clean-up,
// in a temporary folder that stands for the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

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
  std::optional<std::string> why_unverifiable(const fs::path&) const override {
    return std::nullopt;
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
  // What the downloaded files' version resources say, by file name.
  std::map<std::string, std::string> versions;
  std::vector<std::string> recorded_versions;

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
  UpdateInfo offer() const { return {"2.3.0", url(), "", ""}; }

  SelfUpdateContext context() {
    SelfUpdateContext c;
    c.exe = exe;
    c.arguments = {"--minimized", "two words"};
    c.update_origin = service.url();
    c.verifier = &verifier;
    c.read_version = [this](const fs::path& file) -> std::optional<std::string> {
      auto it = versions.find(file.filename().string());
      if (it != versions.end()) return it->second;
      return "2.3.0.0";
    };
    c.record_version = [this](const std::string& v) { recorded_versions.push_back(v); };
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

  ASSERT_TRUE(do_self_update(offer(), context()).done());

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
  EXPECT_EQ(recorded_versions, std::vector<std::string>{"2.3.0"});
}

TEST_F(UpdateSwap, ABackupOfAnEarlierUpdateIsReplaced) {
  write_text(backup, "version before the running one");
  ASSERT_TRUE(do_self_update(offer(), context()).done());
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
    EXPECT_FALSE(do_self_update(offer(), context()).done()) << c.size;
    EXPECT_EQ(verifier.calls, c.reaches_verifier ? 1 : 0) << c.size;
    if (c.reaches_verifier) {
      EXPECT_EQ(verifier.seen_size, c.size);
    }
    EXPECT_FALSE(fs::exists(download)) << c.size;
    EXPECT_EQ(read_text(exe), "running version");
  }
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(has_line_starting("Update failed: the download of tavorin.exe has only 0 bytes"));
  EXPECT_EQ(do_self_update(offer(), context()).failure, UpdateFailure::not_signed);
}

// Every refusal of a download deletes it, leaves the running program alone, names its kind for
// the user and its reason in the log.
TEST_F(UpdateSwap, ARefusedDownloadIsDeletedAndItsReasonLogged) {
  struct Case {
    SignatureVerdict verdict;
    const char* version;  // of the download's version resource; "" for none
    UpdateFailure failure;
    const char* logged;
  } cases[] = {
      {SignatureVerdict::candidate_invalid, "2.3.0.0", UpdateFailure::not_signed,
       "Update failed: the download of tavorin.exe carries no valid signature"},
      {SignatureVerdict::running_invalid, "2.3.0.0", UpdateFailure::cannot_verify,
       "Update failed: no trusted certificate"},
      {SignatureVerdict::other_publisher, "2.3.0.0", UpdateFailure::other_publisher,
       "Update failed: the download of tavorin.exe is signed with a certificate not trusted"},
      // A validly signed older (or any other) release is not the one offered.
      {SignatureVerdict::same_publisher, "2.1.0.0", UpdateFailure::wrong_version,
       "Update failed: the download of tavorin.exe is version 2.1.0.0, not the 2.3.0 offered"},
      {SignatureVerdict::same_publisher, "2.3.0.1", UpdateFailure::wrong_version, ""},
      {SignatureVerdict::same_publisher, "", UpdateFailure::wrong_version,
       "Update failed: the download of tavorin.exe is version (none)"},
  };
  for (const Case& c : cases) {
    verifier.verdict = c.verdict;
    SelfUpdateContext ctx = context();
    std::string version = c.version;
    ctx.read_version = [version](const fs::path&) -> std::optional<std::string> {
      if (version.empty()) return std::nullopt;
      return version;
    };
    UpdateOutcome outcome = do_self_update(offer(), ctx);
    EXPECT_EQ(outcome.failure, c.failure) << c.logged;
    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(read_text(exe), "running version");
    EXPECT_TRUE(has_line_starting(c.logged)) << c.logged;
  }
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(recorded_versions.empty());
}

// Only the update service's own origin is downloaded from: not another host or port named in
// the offer, and no redirect away from it.
TEST_F(UpdateSwap, DownloadsComeFromTheUpdateOriginOnly) {
  LoopbackServer elsewhere;
  int requests = 0;
  elsewhere.routes().Get("/update/download", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(payload, "application/octet-stream");
  });
  service.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url() + "/update/download");
  });
  for (const std::string& address :
       {elsewhere.url() + "/update/download", service.url() + "/moved"}) {
    UpdateInfo info = offer();
    info.url = address;
    EXPECT_EQ(do_self_update(info, context()).failure, UpdateFailure::download) << address;
    EXPECT_EQ(read_text(exe), "running version");
    EXPECT_FALSE(fs::exists(download));
  }
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(verifier.calls, 0);
}

// tavorin-cli.exe beside the app comes along with it: both checked before either is swapped, both
// put back when the second cannot be judged.
TEST_F(UpdateSwap, TheCompanionComesAlongOrNothingChanges) {
  const fs::path cli = exe.parent_path() / "tavorin-cli.exe";
  write_text(cli, "running cli");
  std::string cli_payload(MIN_UPDATE_SIZE + 7, 'C');
  service.routes().Get("/cli", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(cli_payload, "application/octet-stream");
  });
  SelfUpdateContext c = context();
  c.companion = cli;
  UpdateInfo info = offer();
  info.cli_url = service.url() + "/cli";

  versions["tavorin-cli.exe.new"] = "2.2.0.0";  // an older cli: nothing is swapped
  EXPECT_EQ(do_self_update(info, c).failure, UpdateFailure::wrong_version);
  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_EQ(read_text(cli), "running cli");
  EXPECT_FALSE(fs::exists(download) || fs::exists(update_download_path(cli)));

  versions.clear();
  ASSERT_TRUE(do_self_update(info, c).done());
  EXPECT_EQ(read_text(exe), payload);
  EXPECT_EQ(read_text(cli), cli_payload);
  EXPECT_EQ(read_text(update_backup_path(cli)), "running cli");
  cleanup_old_backup(exe, cli);
  EXPECT_FALSE(fs::exists(backup) || fs::exists(update_backup_path(cli)));

  // An older service that offers no cli: the app is updated, the cli stays and the log says so.
  write_text(cli, "running cli");
  ASSERT_TRUE(do_self_update(offer(), c).done());
  EXPECT_EQ(read_text(cli), "running cli");
  EXPECT_TRUE(has_line_starting("The update service offers no tavorin-cli.exe"));
}

TEST_F(UpdateSwap, AFailureBetweenTheRenamesPutsTheExecutableBack) {
  write_text(backup, "version before the running one");
  // The verified file disappears before the swap (a virus scanner taking it away, say), so the
  // second rename fails after the first has moved the running executable aside.
  verifier.before_answer = [this] { fs::remove(download); };

  EXPECT_EQ(do_self_update(offer(), context()).failure, UpdateFailure::replace);

  EXPECT_EQ(read_text(exe), "running version");
  // The earlier backup was deleted before the renames; the running executable is back.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(has_line_starting("Update failed: "));
  EXPECT_FALSE(has_line_starting("Update downloaded"));
}

TEST_F(UpdateSwap, ARestartFailureAfterTheSwapKeepsTheNewExecutable) {
  start_fails = [] { throw std::runtime_error("cannot start: no such thing"); };

  EXPECT_EQ(do_self_update(offer(), context()).failure, UpdateFailure::start);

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
  EXPECT_FALSE(do_self_update(offer(), context()).done());
  EXPECT_EQ(verifier.calls, 0);
  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_EQ(read_text(backup), "version before the running one");
  EXPECT_TRUE(has_line_starting("Update failed: "));
  EXPECT_TRUE(has_line_starting("Downloading update from " + url()));
}

TEST_F(UpdateSwap, ADownloadThatCannotBeWrittenFailsBeforeAnySwap) {
  fs::create_directories(download / "in the way");
  EXPECT_FALSE(do_self_update(offer(), context()).done());
  EXPECT_EQ(read_text(exe), "running version");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(has_line_starting("Update failed: download of tavorin.exe: cannot create "));

  // Nor can anything be replaced that is not there.
  fs::remove_all(download);
  fs::remove(exe);
  EXPECT_FALSE(do_self_update(offer(), context()).done());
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

  ASSERT_TRUE(do_self_update(offer(), c).done());

  fs::path marker = exe.parent_path() / "started";
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(marker), "[--minimized]\n[a b]\n[]\n[*]\n");
}

TEST_F(UpdateSwap, ANewFileThatCannotRunIsReportedAfterTheSwap) {
  SelfUpdateContext c = context();
  c.start_process = start_detached_process;  // the payload is not an executable format
  EXPECT_FALSE(do_self_update(offer(), c).done());
  EXPECT_EQ(read_text(exe), payload);
  EXPECT_EQ(read_text(backup), "running version");
  EXPECT_TRUE(has_line_starting("Update failed: cannot start "));
}

TEST_F(UpdateSwap, TheBackupIsCleanedUpOnceAndFailuresAreIgnored) {
  cleanup_old_backup(exe, {});
  EXPECT_TRUE(log.messages().empty());

  write_text(backup, "old");
  cleanup_old_backup(exe, {});
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cleaned up old backup"});

  // Something that cannot be deleted: no line, no exception, still there for the next start.
  fs::create_directories(backup / "busy");
  cleanup_old_backup(exe, {});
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
  core::Deployment deployment;
  deployment.update_base_url = service.url();
  EXPECT_EQ(
      do_self_update(UpdateInfo{"9.0", service.url() + "/counted", "", ""}, deployment).failure,
      UpdateFailure::unsupported);
  EXPECT_TRUE(why_updates_cannot_be_verified(deployment));
  cleanup_old_backup();

  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists(update_download_path(core::program_path())));
  EXPECT_TRUE(fs::exists(own_backup));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(platform_signature_verifier({})->verify(exe, exe), SignatureVerdict::running_invalid);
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
