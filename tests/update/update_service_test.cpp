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

  // Publishes a release: the executable's bytes and the manifest members.
  void publish(core::Json manifest, const std::string& bytes = "MZ") {
    write_text(releases / "Tavorin.exe", bytes);
    manifest["file"] = "Tavorin.exe";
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
  info = check_for_update(service->base_url());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->url, "https://downloads.example.org/Tavorin-2.3.0.exe");
  EXPECT_EQ(info->changelog, "Import piu rapido");
}

TEST_F(UpdateService, FromTheCheckToTheSwappedExecutable) {
  std::string bytes(MIN_UPDATE_SIZE + 300000, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  publish({{"version", "2.4.0"}}, bytes);

  fs::path exe = dir.path() / "app" / "Tavorin.exe";
  fs::create_directories(exe.parent_path());
  write_text(exe, "running version");
  AcceptingVerifier verifier;
  std::vector<std::string> started_with;
  SelfUpdateContext context;
  context.exe = exe;
  context.arguments = {"--minimized"};
  context.verifier = &verifier;
  context.start_process = [&](const fs::path&, const std::vector<std::string>& args) {
    started_with = args;
  };

  auto info = check_for_update(service->base_url());
  ASSERT_TRUE(info);
  ASSERT_TRUE(do_self_update(info->url, context));
  EXPECT_TRUE(read_text(exe) == bytes);
  EXPECT_EQ(read_text(update_backup_path(exe)), "running version");
  EXPECT_EQ(started_with, std::vector<std::string>{"--minimized"});
  EXPECT_EQ(client_lines(), (std::vector<std::string>{"Downloading update from " + info->url,
                                                      "Update downloaded, restarting..."}));

  // A release one byte short of the limit never reaches the verifier.
  publish({{"version", "2.5.0"}}, std::string(MIN_UPDATE_SIZE - 1, 'x'));
  EXPECT_FALSE(do_self_update(info->url, context));
  EXPECT_EQ(verifier.calls, 1);
  EXPECT_FALSE(fs::exists(update_download_path(exe)));
  EXPECT_TRUE(read_text(exe) == bytes);
}

}  // namespace
}  // namespace tavorin::update
