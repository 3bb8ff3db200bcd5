// A process killed while it saves never leaves a torn or empty config.json or hashes.json.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "../support/hash_file.h"
#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/settings.h"

namespace tavorin::core {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void save_for_ever(const SettingsFiles& files) {
  Config cfg(files, Json::object(), nullptr);
  for (int round = 0;; ++round) {
    cfg.change([&](Json& d) {
      d["round"] = round;
      // Large enough that a write takes several system calls.
      d["projects"]["p" + std::to_string(round % 50)] = Json{{"path", std::string(4000, 'x')}};
    });
    save_config(cfg);
    Json h = Json::object();
    h["p:project-files"]["f" + std::to_string(round)] = std::string(32, 'a');
    h["p:project-files"]["big"] = std::string(100000, 'b');
    test::save_hashes(cfg, h);
  }
}

TEST(AtomicSave, KilledWhileSavingLeavesWholeFiles) {
  fs::path dir = fs::temp_directory_path() / ("tavorin-kill-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  SettingsFiles files = SettingsFiles::in(dir);
  std::mt19937 rng(42);
  for (int i = 0; i < 40; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_for_ever(files);
    ::usleep(2000 + rng() % 20000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const fs::path& f : {files.config, files.hashes}) {
      if (!fs::exists(f)) continue;  // killed before the first save finished
      Json parsed;
      ASSERT_NO_THROW(parsed = parse_json(read_file(f))) << f << " torn in round " << i;
      EXPECT_TRUE(parsed.is_object() && !parsed.empty()) << f;
    }
  }
  EXPECT_TRUE(fs::exists(files.config));
  fs::remove_all(dir);
}

TEST(AtomicSave, TemporaryNamesAreExactlyTheOnesWritesMake) {
  const std::pair<const char*, bool> cases[] = {
      {".tavorin-tmp-1f3a-0", true},    {".tavorin-tmp-0-ff", true},  {".tavorin-tmp-", false},
      {".tavorin-tmp-1f3a", false},     {".tavorin-tmp--0", false},   {".tavorin-tmp-1f-", false},
      {".tavorin-tmp-notes.md", false}, {".tavorin-tmp-1F-0", false}, {"x.tavorin-tmp-1-0", false},
      {".tavorin-tmp-1-0-2", false},
  };
  for (auto [name, temp] : cases) EXPECT_EQ(is_temp_file_name(name), temp) << name;
}

TEST(AtomicSave, FailedWriteKeepsTheOldFile) {
  fs::path dir = fs::temp_directory_path() / ("tavorin-keep-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "target.json");  // a folder where the file should go
  fs::create_directories(dir / "target.json" / "inside");
  EXPECT_THROW(write_file_atomically(dir / "target.json", "{}"), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir / "target.json" / "inside"));
  // No temporary file is left beside the target.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "target.json";
  EXPECT_EQ(entries, 0);
  fs::remove_all(dir);
}

// A read that fails part-way is an error, never a shorter content: the push sends what this
// returns and records the scan's digest for it.
TEST(ReadFile, WholeContentOrAnError) {
  fs::path dir = fs::temp_directory_path() / ("tavorin-read-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_file_atomically(dir / "big.bin", big);
  EXPECT_EQ(read_file(dir / "big.bin"), big);
  EXPECT_THROW(read_file(dir / "missing"), std::runtime_error);
  EXPECT_THROW(read_file(dir), std::runtime_error);  // opens, but every read fails
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavorin::core
