// The settings tests' fixture: a settings folder of its own, its log and a deployment.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/temp_dir.h"
#include "core/atomic_file.h"
#include "core/deployment.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/settings.h"

namespace tavorin::core {

namespace fs = std::filesystem;

// Whether the test can reach the platform's secret store: the Credential Manager always; the
// Secret Service only on the session bus that scripts/test-session starts.
inline bool secret_store_reachable() {
#ifdef _WIN32
  return true;
#else
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
#endif
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    files_ = SettingsFiles::in(dir_);
    log::open(files_.log);
    deployment_.default_server = "https://sync.example.org";
    deployment_.default_api_key = "ab_0123456789abcdef0123456789abcdef";
    deployment_.old_servers = {"http://203.0.113.7:7850", "http://127.0.0.1:7850"};
  }
  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // The file's text with the platform's line ends ("\r\n" on Windows) written as "\n".
  std::string read(const fs::path& p) {
    std::string text = read_file(p);
    const std::string_view eol = platform_eol();
    if (eol == "\n") return text;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      const bool at_eol = text.compare(i, eol.size(), eol) == 0;
      out += at_eol ? '\n' : text[i];
      i += at_eol ? eol.size() : 1;
    }
    return out;
  }
  int log_lines_containing(const std::string& text) {
    if (!fs::exists(files_.log)) return 0;
    std::ifstream in(files_.log);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  test::TempDir tmp_;
  fs::path dir_;
  SettingsFiles files_;
  Deployment deployment_;
};

}  // namespace tavorin::core
