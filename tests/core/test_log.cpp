// The log's rotation at a size and its once-per-run lines, on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/log.h"

namespace tavorin::core {
namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  fs::path dir =
      fs::temp_directory_path() / ("tavorin-log-" + std::to_string(std::random_device()()));
  fs::path file = dir / "app.log";
  fs::path older = dir / "app.log.1";

  void SetUp() override {
    fs::create_directories(dir);
    log::set_stderr_copy(false);
  }
  void TearDown() override {
    log::set_rotate_size_for_tests(log::LOG_ROTATE_BYTES);
    log::open({});  // lets go of the file, so that the folder can be removed
    log::set_stderr_copy(true);
    fs::remove_all(dir);
  }
  static std::string text_of(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(LogFile, RotatesAtTheSizeKeepingOneOlderFile) {
  log::set_rotate_size_for_tests(1000);
  log::open(file);
  const std::string line(90, 'a');  // 100 bytes with the time, the blank and the line end
  for (int i = 0; i < 35; ++i) log::info(line + std::to_string(i % 10));
  // 35 lines of about 100 bytes: rotated three times, so app.log.1 holds the third thousand.
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LT(fs::file_size(file), 1000u);
  EXPECT_GE(fs::file_size(older), 1000u);
  EXPECT_LT(fs::file_size(older), 1200u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  EXPECT_NE(text_of(file).find(line + "4"), std::string::npos);  // the last line is kept

  // A log already past the size at start is rotated when it is opened.
  std::ofstream(file, std::ios::app) << std::string(2000, 'x');
  log::open(file);
  EXPECT_NE(text_of(older).find(std::string(2000, 'x')), std::string::npos);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LogFile, ARepeatedFailureIsWrittenOncePerRun) {
  log::open(file);
  for (int pass = 0; pass < 3; ++pass) {
    log::error_once("Pull file error a.txt: cannot replace the file");
    log::error_once("Pull file error b.txt: cannot replace the file");
    log::info("Auto-sync p: 0 pulled");
  }
  const std::string text = text_of(file);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("a.txt"), 1u);
  EXPECT_EQ(count("b.txt"), 1u);
  EXPECT_EQ(count("Auto-sync p"), 3u);
}

}  // namespace
}  // namespace tavorin::core
