// Authenticode verification and the process start on Windows, run under Wine. Wine's
// WinVerifyTrust finds missing signatures and broken digests but does not check the chain, so
// what these tests prove beyond that is the comparison of the signers' subjects.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "update/process.h"
#include "update/update.h"
#include "update/verify.h"

namespace tavorin::update {
namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return fs::path(std::wstring(buffer, n)).parent_path();
}

fs::path fixture(const char* name) {
  return own_folder() / "update-signing" / name;
}

std::string read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(UpdateWindowsVerifier, AcceptsOnlyAValidSignatureOfTheSamePublisher) {
  auto verifier = platform_signature_verifier({});
  ASSERT_TRUE(fs::exists(fixture("running.exe")));
  struct Case {
    const char* candidate;
    const char* running;
    SignatureVerdict verdict;
  } cases[] = {
      {"same_publisher.exe", "running.exe", SignatureVerdict::same_publisher},
      {"other_publisher.exe", "running.exe", SignatureVerdict::other_publisher},
      // The same subject on another certificate is another publisher.
      {"impostor.exe", "running.exe", SignatureVerdict::other_publisher},
      {"unsigned.exe", "running.exe", SignatureVerdict::candidate_invalid},
      {"tampered.exe", "running.exe", SignatureVerdict::candidate_invalid},
      {"missing.exe", "running.exe", SignatureVerdict::candidate_invalid},
      // Every download is refused while the running executable itself is not validly signed.
      {"same_publisher.exe", "unsigned.exe", SignatureVerdict::running_invalid},
      {"same_publisher.exe", "tampered.exe", SignatureVerdict::running_invalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verifier->verify(fixture(c.candidate), fixture(c.running)), c.verdict)
        << c.candidate << " against " << c.running;
  EXPECT_TRUE(self_update_supported());
  EXPECT_TRUE(verifier->why_unverifiable(fixture("unsigned.exe")));
  EXPECT_FALSE(verifier->why_unverifiable(fixture("running.exe")));
}

// With the publisher's thumbprint pinned in the deployment, that certificate alone passes, and
// an unsigned build can still verify what it downloads.
TEST(UpdateWindowsVerifier, APinnedThumbprintIsTheOnlyCertificateTrusted) {
  const std::string pinned = read_first_line(fixture("tavorin.sha256"));
  ASSERT_EQ(pinned.size(), 64u);
  auto verifier = platform_signature_verifier({pinned});
  struct Case {
    const char* candidate;
    SignatureVerdict verdict;
  } cases[] = {
      {"same_publisher.exe", SignatureVerdict::same_publisher},
      {"impostor.exe", SignatureVerdict::other_publisher},
      {"other_publisher.exe", SignatureVerdict::other_publisher},
      {"unsigned.exe", SignatureVerdict::candidate_invalid},
      {"tampered.exe", SignatureVerdict::candidate_invalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verifier->verify(fixture(c.candidate), fixture("unsigned.exe")), c.verdict)
        << c.candidate;
  EXPECT_FALSE(verifier->why_unverifiable(fixture("unsigned.exe")));

  // A pin of another certificate refuses even the running executable's own publisher.
  auto other = platform_signature_verifier({std::string(64, 'a')});
  EXPECT_EQ(other->verify(fixture("same_publisher.exe"), fixture("running.exe")),
            SignatureVerdict::other_publisher);
}

TEST(UpdateWindowsVerifier, ReadsTheVersionResource) {
  EXPECT_EQ(executable_version(fixture("unsigned.exe")), "2.3.4.0");
  EXPECT_EQ(executable_version(fixture("same_publisher.exe")), "2.3.4.0");
  EXPECT_EQ(executable_version(fixture("missing.exe")), std::nullopt);
  EXPECT_EQ(executable_version(fixture("tavorin.sha256")), std::nullopt);
}

std::vector<std::string> split_like_windows(const std::string& line) {
  std::wstring wide(line.begin(), line.end());  // the cases are ASCII
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    std::wstring a = argv[i];
    out.emplace_back(a.begin(), a.end());
  }
  LocalFree(argv);
  return out;
}

TEST(UpdateWindowsProcess, CommandLineSplitsBackIntoTheSameArguments) {
  std::vector<std::string> args = {
      "--minimized", "",         "a b",       R"(C:\dir\)",       R"(C:\my dir\)",
      R"(say "hi")", R"(a\\"b)", "tab\there", R"(\\server\share)"};
  std::vector<std::string> expected = {R"(C:\Program Files\Tavorin\Tavorin.exe)"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_like_windows(windows_command_line(expected[0], args)), expected);
}

TEST(UpdateWindowsProcess, StartsTheExecutableWithTheArguments) {
  fs::path marker = fs::temp_directory_path() / "tavorin-update-start-test.txt";
  fs::remove(marker);
  start_detached_process(fixture("unsigned.exe"), {marker.string(), "--minimized", "a b", ""});
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(marker, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(text, "[--minimized]\n[a b]\n[]\n");
  fs::remove(marker);

  EXPECT_THROW(start_detached_process(fixture("missing.exe"), {}), std::runtime_error);
}

}  // namespace
}  // namespace tavorin::update
