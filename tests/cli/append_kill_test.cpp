// A pull that only appends, killed while it writes: the file is the old or the new one, never a
// part of either, and the next sync brings the new one without a conflict copy.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/atomic_file.h"
#include "two_pcs.h"

namespace fs = std::filesystem;
using namespace tavorin;
using namespace tavorin::test;

namespace {

// Lines of a growing log, `size` bytes of text each time.
std::string lines(int seed, std::size_t size) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  std::string out;
  while (out.size() < size) {
    std::string line = "{\"n\": " + std::to_string(rng()) + ", \"text\": \"";
    for (int i = 0; i < 90; ++i) line += static_cast<char>('a' + rng() % 26);
    out += line + "\"}\n";
  }
  return out;
}

bool holds_temp_file(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (core::is_temp_file_name(it->path().filename().string())) return true;
  }
  return false;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Puts the key back where tavorin-cli looks first (it moves it to the secret store).
void give_key(const Pc& pc) {
  core::Json cfg = pc.config();
  if (!cfg.contains("api_key")) {
    cfg["api_key"] = pc.key;
    write_text(pc.settings / "config.json", cfg.dump(2));
  }
}

}  // namespace

TEST(AppendingPull, AKillLeavesTheOldOrTheNewFileAndTheNextSyncConverges) {
  TempDir tmp;
  ServerProcess server(tmp.path() / "server");
  Pc pc1(tmp.path() / "pc1", "PC-ONE"), pc2(tmp.path() / "pc2", "PC-TWO");
  pc1.configure(server.url(), server.key());
  pc2.configure(server.url(), server.key());
  const fs::path folder1 = pc1.home / "work" / "logs", folder2 = pc2.home / "work" / "logs";
  std::string content = lines(0, 20'000'000);
  write_text(folder1 / "events.jsonl", content);
  ASSERT_EQ(pc1.cli({"add", folder1.string()}).exit_code, 0);
  fs::create_directories(folder2.parent_path());
  ASSERT_EQ(pc2.cli({"import", "logs", (pc2.home / "work").string()}).exit_code, 0);
  ASSERT_EQ(read_text(folder2 / "events.jsonl"), content);

  // Each round kills PC-TWO's sync a little later after its write began.
  int killed_writing = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string old = content;
    content += lines(round + 1, 10'000);
    write_text(folder1 / "events.jsonl", content);
    ASSERT_EQ(pc1.cli({"sync"}).exit_code, 0);

    give_key(pc2);
    BackgroundProcess sync(cli_program(), {"sync"}, pc2.env(), tmp.path() / "pc2-sync.out");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool writing = false;
    while (!writing && !sync.finished() && std::chrono::steady_clock::now() < until) {
      writing = holds_temp_file(folder2);
    }
    if (writing) std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
    sync.stop();
    if (writing && holds_temp_file(folder2)) ++killed_writing;

    const std::string now = read_text(folder2 / "events.jsonl");
    EXPECT_TRUE(now == old || now == content)
        << now.size() << " bytes, neither " << old.size() << " nor " << content.size();

    const ProcessResult again = pc2.cli({"sync"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(read_text(folder2 / "events.jsonl"), content);
    EXPECT_EQ(names_in(folder2), std::vector<std::string>{"events.jsonl"});
  }
  // The kill did land inside the write, at least once.
  EXPECT_GT(killed_writing, 0);
  // And PC-ONE sees nothing new to take: no copy was pushed back.
  const ProcessResult last = pc1.cli({"sync"});
  EXPECT_EQ(last.exit_code, 0);
  EXPECT_EQ(names_in(folder1), std::vector<std::string>{"events.jsonl"});
}
