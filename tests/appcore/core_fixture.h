// Shared pieces of the app core's tests: a private settings folder, a loopback HTTP server
// standing in for the sync server, and a settings object for it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../support/loopback_server.h"
#include "core/json_text.h"
#include "core/log.h"

namespace tavorin::test {

namespace fs = std::filesystem;

// A fresh settings folder (and a folder for project directories) per test.
class TempDirs {
 public:
  TempDirs() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("tavorin-app-" + std::to_string(::getpid()) + "-" +
                                         info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(settings());
    fs::create_directories(work());
    core::log::open(settings() / "app.log");
  }
  ~TempDirs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path settings() const { return root_ / "settings"; }
  fs::path work() const { return root_ / "work"; }

  void write_config(const core::Json& config) const {
    std::ofstream(settings() / "config.json", std::ios::binary) << config.dump(2);
  }
  std::string log_text() const { return log_text_of(settings() / "app.log"); }
  static std::string log_text_of(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path root_;
};

// A settings object for `server` with the given projects; the first-run marker is in place.
inline core::Json config_for(const std::string& server,
                             const core::Json& projects = core::Json::object()) {
  core::Json c = core::Json::object();
  c["server"] = server;
  c["api_key"] = "test-key-0123456789";
  c["pc_name"] = "PC-test";
  c["projects"] = projects;
  c["sync_interval"] = 30;
  return c;
}

}  // namespace tavorin::test
