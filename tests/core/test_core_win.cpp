// Core's Windows platform layer under Wine: Credential Manager, GetFullPathNameW, the folders.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/deployment.h"
#include "core/lock_file.h"
#include "core/platform.h"
#include "core/secret_store.h"
#include "core/settings.h"

namespace fs = std::filesystem;

namespace tavorin::core {
namespace {

// Checks the core's platform calls against what Windows itself reports. Secrets written through a
// store are read back by a second store, by CredReadW and by the settings loader, while paths and
// folders are compared with fixed texts. Accounts, temporary folders and lock files carry the
// process ID, so parallel runs do not meet. Environment changes live in ScopedEnv blocks that undo
// them on leaving. The lock test hands one lock through moves and then to a waiting thread, so the
// order of its steps matters.
std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  // On success n leaves out the terminator. For a value that does not fit, it is the size needed,
  // which is above 4096, so the buffer is not read and the result is empty.
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// Sets a variable for the test's life and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name), old_(env(name)) {
    // env() gives an empty text for an unset variable and for an empty one alike, so both are
    // removed at the end.
    had_ = !old_.empty();
    SetEnvironmentVariableW(name, value);
  }
  // A null value deletes the variable, which is how an unset one gets back to that state.
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_, old_;
  bool had_;
};

// The process ID keeps two runs under the same user from sharing a credential.
std::string account_for_test(const char* what) {
  return std::string("test-") + what + "-" + std::to_string(GetCurrentProcessId());
}

// Goes straight to the Windows API, and ignores the result, so a credential that is already gone
// does not matter.
void delete_credential(const std::string& account) {
  std::wstring target = L"Tavorin/" + fs::path(account).wstring();
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

TEST(CredentialManager, RoundTripOfTheAccessKey) {
  const std::string account = account_for_test("roundtrip");
  auto store = make_secret_store(std::chrono::milliseconds(5000), account);
  EXPECT_EQ(store->lookup(), std::nullopt);
  store->store("ab_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(store->lookup(), "ab_0123456789abcdef0123456789abcdef");
  store->store("chiave-nuova-\xC3\xA8");  // replaced, bytes kept as they are
  // A fresh store for the same account has to fetch the value from Credential Manager, so a copy
  // kept by the first object cannot satisfy this.
  EXPECT_EQ(make_secret_store(std::chrono::milliseconds(5000), account)->lookup(),
            "chiave-nuova-\xC3\xA8");

  // The item is the generic credential "Tavorin/{account}" of this user.
  PCREDENTIALW cred = nullptr;
  std::wstring target = L"Tavorin/" + fs::path(account).wstring();
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  // 13 ASCII characters plus the two UTF-8 bytes of the last letter make 15. UTF-16 would have
  // taken 28 bytes.
  EXPECT_EQ(cred->CredentialBlobSize, 15u);
  CredFree(cred);
  // Erased for good; erasing nothing is no failure.
  store->erase();
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(store->lookup(), std::nullopt);
  EXPECT_NO_THROW(store->erase());
}

TEST(CredentialManager, SettingsKeepTheKeyOutOfConfigJson) {
  const std::string account = account_for_test("settings");
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  fs::path dir = fs::path(temp) / ("tavorin-settings-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  std::shared_ptr<SecretStore> store = make_secret_store(std::chrono::milliseconds(5000), account);
  {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // load_config opens it.
    std::ofstream(dir / "config.json") << R"({"server": "https://s.example", "api_key": "k_1"})";
    Config cfg = load_config(SettingsFiles::in(dir), Deployment{}, store);
    EXPECT_EQ(cfg.server_access().key, "k_1");
    save_config(cfg);
  }
  // Binary mode keeps CR LF as it is on disk; text mode would turn it into LF and the check below
  // would fail.
  std::ifstream in(dir / "config.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Closed before the folder goes, because Windows will not delete a file that is open without
  // delete sharing.
  in.close();
  EXPECT_EQ(text.str().find("api_key"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\r\n"), std::string::npos) << "CR LF line ends on Windows";
  // The file no longer holds the key, so this load can get it only through the store.
  EXPECT_EQ(load_config(SettingsFiles::in(dir), Deployment{}, store).server_access().key, "k_1");
  delete_credential(account);
  fs::remove_all(dir);
}

TEST(WindowsPaths, AbsolutePathIsGetFullPathName) {
  wchar_t cwd[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  std::wstring base = cwd;
  // A current directory at a drive root already ends in a backslash, and a second one would spoil
  // the expected text.
  if (base.back() != L'\\') base += L'\\';
  struct Case {
    std::wstring in, out;
  };
  // A trailing separator is dropped except at a drive root, because C: without it means the
  // current directory of that drive.
  const Case cases[] = {
      {L"C:/Users/me/proj", L"C:\\Users\\me\\proj"},
      {L"C:\\Users\\me\\proj\\", L"C:\\Users\\me\\proj"},
      {L"C:\\Users\\.\\me\\..\\you\\Proj", L"C:\\Users\\you\\Proj"},
      {L"C:\\", L"C:\\"},
      {L"C:/", L"C:\\"},
      {L"rel\\sub", base + L"rel\\sub"},
      {L"rel/sub/", base + L"rel\\sub"},
      {L"\\\\server\\share\\dir\\", L"\\\\server\\share\\dir"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(absolute_path(c.in).wstring(), c.out) << fs::path(c.in).string();
}

TEST(WindowsPaths, Folders) {
  {
    ScopedEnv appdata(L"APPDATA", L"D:\\Roaming");
    EXPECT_EQ(settings_dir().wstring(), L"D:\\Roaming\\tavorin");
  }
  {
    ScopedEnv profile(L"USERPROFILE", L"D:\\Users\\Ann");
    // Without APPDATA the folder hangs directly under the home directory, with nothing between.
    ScopedEnv no_appdata(L"APPDATA", nullptr);
    EXPECT_EQ(home_dir().wstring(), L"D:\\Users\\Ann");
    EXPECT_EQ(settings_dir().wstring(), L"D:\\Users\\Ann\\tavorin");
  }
  {
    ScopedEnv no_profile(L"USERPROFILE", nullptr);
    ScopedEnv drive(L"HOMEDRIVE", L"E:");
    ScopedEnv path(L"HOMEPATH", L"\\Home\\Bob");
    EXPECT_EQ(home_dir().wstring(), L"E:\\Home\\Bob");
  }
  const std::wstring exe = program_path().wstring();
  // The suffix is 18 characters long. The size is tested first, because on a shorter text the
  // subtraction would wrap round and substr would throw.
  EXPECT_TRUE(exe.size() > 18 && exe.substr(exe.size() - 18) == L"\\test_core_win.exe")
      << program_path().string();
  EXPECT_FALSE(host_name().empty());
}

TEST(WindowsLockFile, HeldUntilTheHolderLetsGo) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path file =
      fs::path(temp) / ("tavorin-lock-" + std::to_string(GetCurrentProcessId()) + ".lock");
  EXPECT_FALSE(LockFile::is_held(file));
  {
    std::optional<LockFile> held = LockFile::try_acquire(file);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(LockFile::is_held(file));
    EXPECT_FALSE(LockFile::try_acquire(file).has_value()) << "a second holder";
    LockFile moved = std::move(*held);
    held.reset();  // the moved-from object gives nothing back
    EXPECT_TRUE(LockFile::is_held(file));

    // acquire() waits for the holder, then takes the lock.
    std::packaged_task<bool()> waiter([&] { return LockFile::acquire(file), true; });
    // The future must be taken before the task moves into the thread. The task's comma expression
    // drops the acquired lock at once, so the lock is free again by the time the future is ready.
    std::future<bool> taken = waiter.get_future();
    std::thread worker(std::move(waiter));
    // A time-out here shows that the worker is still waiting while the moved lock lives.
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    { LockFile released = std::move(moved); }
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Destroying a thread that was not joined would end the whole process.
    worker.join();
  }
  EXPECT_FALSE(LockFile::is_held(file));
  EXPECT_TRUE(LockFile::try_acquire(file).has_value());
  fs::remove(file);
}

}  // namespace
}  // namespace tavorin::core
