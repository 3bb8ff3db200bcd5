// libFuzzer target: one /pull reply of any shape handled into a destination folder. A crash, a
// sanitizer report or anything written outside the destination is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/log.h"
#include "sync/transfer.h"

namespace fs = std::filesystem;

namespace {

// root/outside (a link inside the destination points here) and root/a/b/c/dest: a path that
// climbs out of the destination by up to four levels lands somewhere below root.
struct Sandbox {
  fs::path root, outside, dest;

  Sandbox() {
    char pattern[] = "/tmp/tavorin-pull-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    root = pattern;
    outside = root / "outside";
    dest = root / "a" / "b" / "c" / "dest";
    fs::create_directories(outside);
    reset();
    tavorin::core::log::set_stderr_copy(false);
    tavorin::core::log::open(root / "fuzz.log");
  }

  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The destination as every input finds it: a link out, a file, a folder with a file.
  void reset() {
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest / "docs");
    fs::create_directory_symlink(outside, dest / "link");
    std::ofstream(dest / "existing.txt") << "local";
    std::ofstream(dest / "docs" / "a.md") << "doc";
  }

  // Whatever appeared below root but outside the destination.
  void check_nothing_outside() const {
    if (!fs::is_empty(outside)) fail(outside);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path& p = it->path();
      if (p == dest) {
        it.disable_recursion_pending();
        continue;
      }
      if (p == root / "fuzz.log" || p == outside) continue;
      if (dest.string().rfind(p.string() + "/", 0) == 0) continue;  // a folder above dest
      fail(p);
    }
  }

  [[noreturn]] static void fail(const fs::path& p) {
    std::fprintf(stderr, "written outside the destination: %s\n", p.c_str());
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox sandbox;
  tavorin::core::Json reply;
  try {
    reply = tavorin::core::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  // The settings folder lies outside the sandbox: the journal is no write of the pull's.
  static const fs::path settings = [] {
    char pattern[] = "/tmp/tavorin-pull-fuzz-settings-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    return fs::path(pattern);
  }();
  static tavorin::core::Config cfg(tavorin::core::SettingsFiles::in(settings),
                                   tavorin::core::Json::object(), nullptr);
  {
    tavorin::sync::HashRecorder rec(cfg);
    rec.record("fuzz:project-files", "existing.txt", "0123456789abcdef0123456789abcdef");
    tavorin::sync::PullDestination destination(sandbox.dest, rec, "fuzz:project-files",
                                               tavorin::sync::conflict_naming("PC-fuzz"), false);
    destination.take_reply(reply);
  }
  std::error_code ec;
  fs::remove(tavorin::sync::journal_file(cfg), ec);
  sandbox.check_nothing_outside();
  sandbox.reset();
  return 0;
}
