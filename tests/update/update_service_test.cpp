// The update check and the download against tavorin-server's update service, from its release
// folder to the swapped executable.
#include <gtest/gtest.h>

#include <random>

#include "core/json_text.h"
#include "server/sync_server.h"
#include "test_fixtures.h"
#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

namespace fs = std::filesystem;
using test::CapturedLog;
using test::read_text;
using test::TempDir;
using test::write_text;

class AcceptingVerifier final : public SignatureVerifier {
 public:
  mutable int calls = 0;
  SignatureVerdict verify(const fs::path&, const fs::path&) const override {
    ++calls;
    return SignatureVerdict::same_publisher;
  }
  std::optional<std::string> why_unverifiable(const fs::path&) const override {
    return std::nullopt;
  }
};

class UpdateService : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog log{dir.path() / "app.log"};
  fs::path releases = dir.path() / "releases";
  std::unique_ptr<server::SyncServer> service;

  void SetUp() override {
    fs::create_directories(releases);
    server::ServerOptions options;
    options.data_dir = dir.path() / "data";
    options.port = 0;
    options.releases_dir = releases;
    fs::create_directories(options.data_dir);
    service = std::make_unique<server::SyncServer>(options, server::AccessKeys({"sync-key"}));
    service->start();
  }

  // Publishes a release: the executable's bytes and the manifest members; with `cli_bytes`, a
  // tavorin-cli.exe of the same release.
  void publish(core::Json manifest, const std::string& bytes = "MZ",
               const std::string& cli_bytes = "") {
    write_text(releases / "Tavorin.exe", bytes);
    manifest["file"] = "Tavorin.exe";
    if (!cli_bytes.empty()) {
      write_text(releases / "tavorin-cli.exe", cli_bytes);
      manifest["cli_file"] = "tavorin-cli.exe";
    }
    write_text(releases / "release.json", manifest.dump());
  }

  // The log lines of the client, without those of the service sharing this process's log.
  std::vector<std::string> client_lines() const {
    std::vector<std::string> out;
    for (const std::string& m : log.messages())
      if (m.rfind("Release folder", 0) != 0 && m.rfind("Download of", 0) != 0) out.push_back(m);
    return out;
  }
};

TEST_F(UpdateService, OffersOnlyNewerVersions) {
  for (const char* v : {"2.2.1", "2.3", "2.10.0", "2.2.0.1", "3"}) {
    publish({{"version", v}});
    auto info = check_for_update(service->base_url());
    ASSERT_TRUE(info) << v;
    EXPECT_EQ(info->version, v);
  }
  // Not newer, not a version at all (the service refuses to publish those), or none published.
  for (const char* v : {"2.2.0", "2.2", "2.1.9", "02.2.0", "2.3.0-beta", "v2.3.0"}) {
    publish({{"version", v}});
    EXPECT_FALSE(check_for_update(service->base_url())) << v;
  }
  fs::remove(releases / "release.json");
  EXPECT_FALSE(check_for_update(service->base_url()));
  EXPECT_TRUE(client_lines().empty());
}

TEST_F(UpdateService, DownloadAddressAndChangelog) {
  publish({{"version", "2.3.0"}});
  auto info = check_for_update(service->base_url());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, service->base_url() + "/update/download");
  EXPECT_EQ(info->version, "2.3.0");
  EXPECT_EQ(info->changelog, "");

  publish({{"version", "2.3.0"},
           {"url", "https://downloads.example.org/Tavorin-2.3.0.exe"},
           {"changelog", "Import piu rapido"}});
  // A download address on another host: today's clients refuse the offer.
  EXPECT_FALSE(check_for_update(service->base_url()));

  publish({{"version", "2.3.0"}, {"changelog", "Import piu rapido"}}, "MZ", "MZ cli");
  info = check_for_update(service->base_url());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->changelog, "Import piu rapido");
  EXPECT_EQ(info->cli_url, service->base_url() + "/update/download?file=cli");
}

TEST_F(UpdateService, FromTheCheckToTheSwappedExecutable) {
  std::string bytes(MIN_UPDATE_SIZE + 300000, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  std::string cli_bytes = bytes.substr(1000) + "cli";
  publish({{"version", "2.4.0"}}, bytes, cli_bytes);

  fs::path exe = dir.path() / "app" / "Tavorin.exe";
  fs::path cli = dir.path() / "app" / "tavorin-cli.exe";
  fs::create_directories(exe.parent_path());
  write_text(exe, "running version");
  write_text(cli, "running cli");
  AcceptingVerifier verifier;
  std::vector<std::string> started_with;
  SelfUpdateContext context;
  context.exe = exe;
  context.companion = cli;
  context.arguments = {"--minimized"};
  context.update_origin = service->base_url();
  context.verifier = &verifier;
  context.read_version = [](const fs::path&) { return std::optional<std::string>("2.4.0.0"); };
  context.start_process = [&](const fs::path&, const std::vector<std::string>& args) {
    started_with = args;
  };

  auto info = check_for_update(service->base_url());
  ASSERT_TRUE(info);
  ASSERT_TRUE(do_self_update(*info, context).done());
  EXPECT_TRUE(read_text(exe) == bytes);
  EXPECT_TRUE(read_text(cli) == cli_bytes);
  EXPECT_EQ(read_text(update_backup_path(exe)), "running version");
  EXPECT_EQ(started_with, std::vector<std::string>{"--minimized"});
  EXPECT_EQ(client_lines(), (std::vector<std::string>{"Downloading update from " + info->url,
                                                      "Downloading update from " + info->cli_url,
                                                      "Update downloaded, restarting..."}));

  // A release one byte short of the limit never reaches the verifier.
  publish({{"version", "2.5.0"}}, std::string(MIN_UPDATE_SIZE - 1, 'x'));
  info->cli_url.clear();
  EXPECT_EQ(do_self_update(*info, context).failure, UpdateFailure::too_small);
  EXPECT_EQ(verifier.calls, 2);  // the two files of the first update, none since
  EXPECT_FALSE(fs::exists(update_download_path(exe)));
  EXPECT_TRUE(read_text(exe) == bytes);
}

}  // namespace
}  // namespace tavorin::update
