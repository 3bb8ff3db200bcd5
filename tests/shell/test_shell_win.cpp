// The Windows shell entries under Wine: the registry entries in HKEY_CURRENT_USER and their
// removal, the Run value, the shortcut made by cscript, the button and the first-run set-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/platform.h"
#include "shell/context_menu_button.h"
#include "shell/desktop_folder.h"
#include "shell/exe_path.h"
#include "shell/integration.h"
#include "shell/registry_win.h"
#include "shell/shortcut_win.h"

namespace fs = std::filesystem;

namespace tavorin::shell {
namespace {

// Exercises the program's Windows shell integration against the real HKEY_CURRENT_USER, real
// folders and real shortcut files. The ShellWin fixture redirects the profile, the Desktop
// setting, the log and the reported program path before each test, and undoes this afterwards.
// Tests call the integration functions, then look at the outcome with the small registry and file
// helpers defined here. The log is part of the contract: tests compare its messages, their order,
// or their absence. Saving the old settings must come before redirecting them, or the user's own
// Desktop setting would be lost.
const wchar_t* const FOLDER = L"Software\\Classes\\Directory\\shell\\Tavorin";
const wchar_t* const BACKGROUND = L"Software\\Classes\\Directory\\Background\\shell\\Tavorin";
const wchar_t* const RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The space in the path makes the quotes in the expected command lines matter.
const std::string BLANK_EXE = "C:\\Program Files\\Tools\\app.exe";
const wchar_t* const SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The shell's Desktop folder setting, unexpanded; no value when it is not set.
std::optional<std::wstring> desktop_setting() {
  wchar_t buf[2048];
  DWORD size = sizeof buf;
  // RRF_NOEXPAND returns the text as stored, for example with %USERPROFILE% still in it, so
  // TearDown can write back the same text and not a resolved path.
  if (RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Desktop",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

// Redirects the Desktop known folder, as a user (or a policy) moving it does.
void set_desktop_setting(const std::optional<std::wstring>& value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SHELL_FOLDERS, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (value) {
    // The size is in bytes and counts the terminating zero: a path of 4 characters is stored as (4
    // + 1) * 2 = 10 bytes.
    RegSetValueExW(key, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"Desktop");
  }
  RegCloseKey(key);
}

bool key_exists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The REG_SZ value, or no value when it is absent or of another type.
std::optional<std::wstring> text_value(const std::wstring& path, const wchar_t* name) {
  wchar_t buf[2048];
  DWORD size = sizeof buf, type = 0;
  // A null name reads the key's default value, which is how the tests check the menu label and the
  // command.
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, buf, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return std::nullopt;
  return std::wstring(buf);
}

// Folds the number of values and of direct subkeys into one number, so a single comparison shows
// whether a second install added anything. A key that cannot be opened counts as 0.
DWORD value_count(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0, subkeys = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  // Two values and one subkey give 2 + 1 * 1000 = 1002. The parts stay apart as long as there are
  // fewer than 1000 values.
  return values + subkeys * 1000;
}

void create_key_with_value(const std::wstring& path) {
  HKEY key;
  // Missing parent keys are created on the way, so a path several levels deep needs one call.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t data[] = L"x";
  RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
  RegCloseKey(key);
}

std::string read_text(const fs::path& f) {
  // Binary mode keeps the bytes as they are, which the shortcut checks rely on. A missing file
  // reads as an empty string.
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  // 0 means unset or empty. When the buffer is too small the call returns the size it needs, which
  // is 4096 or more, and the buffer must not be used.
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

fs::path temp_folder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  return temp;
}

// Gives each test a profile, a settings folder and a log under one temporary folder named after
// the process id, so parallel processes do not share files. The registry keys are still those of
// the current user and are shared between processes.
class ShellWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleans up front as well as in TearDown, because a run that was killed may have left entries
    // behind.
    clean_registry();
    root = temp_folder() / ("tavorin-shell-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    profile = root / "profile";
    fs::create_directories(profile / "Desktop");
    settings = root / "settings";
    fs::create_directories(settings);
    old_profile = env(L"USERPROFILE");
    SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
    // Read before the next line overwrites it.
    old_desktop = desktop_setting();
    set_desktop_setting((profile / "Desktop").wstring());
    log_file = root / "app.log";
    core::log::open(log_file);
    core::log::set_stderr_copy(false);
    override_exe_path(BLANK_EXE);
  }

  void TearDown() override {
    override_exe_path(std::nullopt);
    clean_registry();
    SetEnvironmentVariableW(L"USERPROFILE", old_profile.c_str());
    set_desktop_setting(old_desktop);
    // Points the log outside root first, because Windows normally refuses to delete a file that is
    // still open.
    core::log::open(root.parent_path() / "tavorin-shell-test-end.log");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static void clean_registry() {
    delete_key_tree(HKEY_CURRENT_USER, FOLDER);
    delete_key_tree(HKEY_CURRENT_USER, BACKGROUND);
    HKEY run;
    // Opens Run or creates it, so the key is there for the next test even after one that took it
    // away. Only the Tavorin value is deleted, since the key also holds other programs' entries.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run,
                        nullptr) == ERROR_SUCCESS) {
      RegDeleteValueW(run, L"Tavorin");
      RegCloseKey(run);
    }
  }

  // Returns the log's messages without the nine characters in front of each, so tests can compare
  // exact texts. The file is read in binary, so a carriage return at the end of a line is removed
  // here.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    std::istringstream in(read_text(log_file));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_GT(line.size(), 9u);
      out.push_back(line.substr(9));
    }
    return out;
  }

  fs::path shortcut() const { return profile / "Desktop" / "Tavorin.lnk"; }

  fs::path root, profile, settings, log_file;
  std::wstring old_profile;
  std::optional<std::wstring> old_desktop;
};

TEST_F(ShellWin, ContextMenuEntriesAndInstallingTwice) {
  EXPECT_FALSE(is_context_menu_installed());
  ASSERT_TRUE(install_context_menu());
  EXPECT_TRUE(is_context_menu_installed());
  // %V is stored literally. The shell replaces it with the folder when the entry is used, and the
  // quotes keep a folder name with spaces in one argument.
  const std::wstring command = L"\"C:\\Program Files\\Tools\\app.exe\" --add \"%V\"";
  EXPECT_EQ(text_value(FOLDER, nullptr), L"Sincronizza con Tavorin");
  EXPECT_EQ(text_value(FOLDER, L"Icon"), L"C:\\Program Files\\Tools\\app.exe");
  EXPECT_EQ(text_value(std::wstring(FOLDER) + L"\\command", nullptr), command);
  EXPECT_EQ(text_value(BACKGROUND, nullptr), L"Sincronizza con Tavorin");
  // No Icon value at all, which text_value keeps apart from an Icon that is present but empty.
  EXPECT_EQ(text_value(BACKGROUND, L"Icon"), std::nullopt);
  EXPECT_EQ(text_value(std::wstring(BACKGROUND) + L"\\command", nullptr), command);
  const DWORD folder_count = value_count(FOLDER), background_count = value_count(BACKGROUND);
  EXPECT_EQ(folder_count, 1002u);  // default value, Icon, one subkey
  EXPECT_EQ(background_count, 1001u);

  // A second install must succeed and leave the same values and subkeys rather than add to them.
  ASSERT_TRUE(install_context_menu());
  EXPECT_EQ(value_count(FOLDER), folder_count);
  EXPECT_EQ(value_count(BACKGROUND), background_count);
  EXPECT_EQ(text_value(std::wstring(FOLDER) + L"\\command", nullptr), command);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ShellWin, UpperCaseExeIsNotThePackagedProgram) {
  // The check for the packaged program is case-sensitive: .EXE does not match. The menu is
  // installed all the same, but the shortcut and autostart steps do nothing and log nothing.
  override_exe_path("C:\\Tools\\app.EXE");
  ASSERT_TRUE(install_context_menu());
  // The value is written but empty, unlike the missing Icon of the background key.
  EXPECT_EQ(text_value(FOLDER, L"Icon"), L"");
  EXPECT_EQ(text_value(std::wstring(FOLDER) + L"\\command", nullptr),
            L"\"C:\\Tools\\app.EXE\" --add \"%V\"");
  setup_desktop_shortcut();
  setup_autostart();
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_EQ(text_value(RUN, L"Tavorin"), std::nullopt);
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ShellWin, RemovalTakesForeignSubkeysToo) {
  ASSERT_TRUE(install_context_menu());
  // Several levels deep, because the plain key deletion call refuses a key that still has subkeys,
  // so the removal has to work from the bottom up.
  create_key_with_value(std::wstring(FOLDER) + L"\\OtherTool\\deeper\\deepest");
  create_key_with_value(std::wstring(FOLDER) + L"\\Another");
  ASSERT_TRUE(remove_context_menu());
  EXPECT_FALSE(key_exists(FOLDER));
  EXPECT_FALSE(key_exists(BACKGROUND));
  EXPECT_TRUE(key_exists(L"Software\\Classes\\Directory\\shell")) << "only our key goes";
  EXPECT_TRUE(remove_context_menu()) << "absent keys are no failure";
  EXPECT_TRUE(log_messages().empty());
}

// A registry link whose target does not exist: a subkey that can be listed but neither opened
// nor deleted through the ordinary key functions.
bool create_dangling_link(const std::wstring& path) {
  HKEY key;
  // Volatile, so the link is not saved to disk and cannot outlive the loaded registry hive if the
  // clean-up never runs.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                      REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring target = L"\\Registry\\Machine\\Software\\TavorinNoSuchKey";
  // The target is a native registry path and is stored without a terminating zero, hence size()
  // and not size() + 1.
  LSTATUS rc = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK,
                              reinterpret_cast<const BYTE*>(target.data()),
                              static_cast<DWORD>(target.size() * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

void delete_link(const std::wstring& path) {
  using NtDeleteKey = LONG(WINAPI*)(HANDLE);
  auto nt_delete_key = reinterpret_cast<NtDeleteKey>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
  HKEY key;
  // REG_OPTION_OPEN_LINK opens the link itself. Without it the open would follow the link to its
  // missing target and fail. NtDeleteKey then deletes whatever the handle refers to.
  if (nt_delete_key && RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), REG_OPTION_OPEN_LINK, DELETE,
                                     &key) == ERROR_SUCCESS) {
    nt_delete_key(key);
    RegCloseKey(key);
  }
}

TEST_F(ShellWin, ASubkeyThatCannotBeDeletedDoesNotStopTheDeletion) {
  ASSERT_TRUE(install_context_menu());
  const std::wstring link = std::wstring(FOLDER) + L"\\ALink";
  ASSERT_TRUE(create_dangling_link(link));
  // Removes the link on each way out of the test body, failed assertions included. That happens
  // before TearDown, whose clean_registry could not delete the folder key while the link was
  // inside.
  struct LinkGuard {
    std::wstring path;
    ~LinkGuard() { delete_link(path); }
  } guard{link};
  // Sorts after ALink, as command does, so a deletion in ascending order that gave up at the link
  // would leave both behind.
  create_key_with_value(std::wstring(FOLDER) + L"\\Zother");
  HKEY probe;
  // Confirms the precondition: if the link could be opened, the test would not exercise the
  // failing case.
  ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), 0, KEY_ALL_ACCESS, &probe),
            ERROR_SUCCESS)
      << "the link should not open";

  // On a worker with a deadline: a deletion that asks for the same subkey for ever fails here
  // instead of hanging.
  std::packaged_task<bool()> removal([] { return remove_context_menu(); });
  // The future has to be taken before the task is moved into the thread.
  std::future<bool> removed = removal.get_future();
  // Detached because joining a worker that never ends would hang the test. The future of a
  // packaged_task does not block in its destructor either, unlike one from std::async.
  std::thread(std::move(removal)).detach();
  ASSERT_EQ(removed.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the tree deletion does not end";
  // Success is reported even though the folder key stays, so true does not prove that both trees
  // are gone.
  EXPECT_TRUE(removed.get());
  EXPECT_FALSE(key_exists(std::wstring(FOLDER) + L"\\command"));
  EXPECT_FALSE(key_exists(std::wstring(FOLDER) + L"\\Zother"));
  EXPECT_FALSE(key_exists(BACKGROUND)) << "the second tree is deleted all the same";
  EXPECT_TRUE(key_exists(FOLDER)) << "the key that holds the link stays";
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ShellWin, AutostartValue) {
  setup_autostart();
  // The program path is quoted because of its space, with the argument outside the quotes.
  EXPECT_EQ(text_value(RUN, L"Tavorin"), L"\"C:\\Program Files\\Tools\\app.exe\" --minimized");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Autostart registered"});
}

// The folder key alone decides between installing and removing. Each press returns the box to show
// and the new button text, which names the opposite action: after an install it offers the
// removal.
TEST_F(ShellWin, ButtonTextsAndBoxes) {
  using Box = ContextMenuToggle::Box;
  EXPECT_EQ(context_menu_button_text(), "Installa menu tasto destro");
  ContextMenuToggle press = toggle_context_menu_entries();
  EXPECT_EQ(press.box, Box::information);
  EXPECT_EQ(press.title, "Installato");
  EXPECT_EQ(press.button_text, "Rimuovi menu tasto destro");
  EXPECT_TRUE(key_exists(BACKGROUND));

  // Only the folder key: installed; a press removes it and reports success.
  delete_key_tree(HKEY_CURRENT_USER, BACKGROUND);
  EXPECT_EQ(context_menu_button_text(), "Rimuovi menu tasto destro");
  press = toggle_context_menu_entries();
  EXPECT_EQ(press.title, "Rimosso");
  EXPECT_EQ(press.text, "Menu tasto destro rimosso.");
  EXPECT_EQ(press.button_text, "Installa menu tasto destro");
  EXPECT_FALSE(key_exists(FOLDER));

  // Only the background key: not installed; a press writes every entry again.
  create_key_with_value(BACKGROUND);
  EXPECT_EQ(context_menu_button_text(), "Installa menu tasto destro");
  EXPECT_EQ(toggle_context_menu_entries().title, "Installato");
  EXPECT_EQ(text_value(std::wstring(FOLDER) + L"\\command", nullptr),
            L"\"C:\\Program Files\\Tools\\app.exe\" --add \"%V\"");
  EXPECT_EQ(text_value(BACKGROUND, nullptr), L"Sincronizza con Tavorin");
}

TEST_F(ShellWin, ShortcutScriptLine) {
  // The whole script is one line with its statements joined by colons. The icon path gets \",0\"
  // appended, the index of the first icon in the file. Quotes inside a value are doubled, as
  // VBScript requires: x\" becomes x\"\" within the literal.
  EXPECT_EQ(
      shortcut_script_line(L"C:\\Users\\me\\Desktop\\Tavorin.lnk", L"C:\\T\\app.exe",
                           L"Tavorin - Sincronizza progetti tra PC", L"C:\\T\\app.exe"),
      L"Set s=CreateObject(\"WScript.Shell\"):Set "
      L"l=s.CreateShortcut(\"C:\\Users\\me\\Desktop\\Tavorin.lnk\"):l.TargetPath=\"C:\\T\\app."
      L"exe\":l.Description=\"Tavorin - Sincronizza progetti tra "
      L"PC\":l.IconLocation=\"C:\\T\\app.exe,0\":l.Save");
  // A quote inside a value cannot end the literal and run code of its own.
  EXPECT_EQ(shortcut_script_line(L"a.lnk", L"t", L"x\":CreateObject(\"y", L"i"),
            L"Set s=CreateObject(\"WScript.Shell\"):Set l=s.CreateShortcut(\"a.lnk\"):"
            L"l.TargetPath=\"t\":l.Description=\"x\"\":CreateObject(\"\"y\":"
            L"l.IconLocation=\"i,0\":l.Save");
}

// The script's bytes in the ANSI code page, a UTF-8 one included (Windows' "Beta: Unicode UTF-8
// for worldwide language support"), where the conversion takes no best-fit flags.
TEST_F(ShellWin, ScriptTextInTheAnsiCodePage) {
  struct Case {
    const wchar_t* line;
    unsigned code_page;
    // No value means that the line cannot be written exactly in that code page. The same è is the
    // single byte E8 in code page 1252 and the pair C3 A8 in UTF-8, while half a surrogate pair
    // has no valid UTF-8 form.
    std::optional<std::string> bytes;
  } cases[] = {
      {L"C:\\Users\\me\\caff\u00e8", 1252, std::string("C:\\Users\\me\\caff\xE8")},
      {L"C:\\Users\\me\\caff\u00e8", CP_UTF8, std::string("C:\\Users\\me\\caff\xC3\xA8")},
      {L"profilo \U0001F600", CP_UTF8, std::string("profilo \xF0\x9F\x98\x80")},
      {L"profilo \U0001F600", 1252, std::nullopt},
      {L"\u0141\u00f3d\u017a", 1252, std::nullopt},  // no best fit: "Lodz" would be another path
      {L"half \xD800 pair", CP_UTF8, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(script_text_in_code_page(cases[i].line, cases[i].code_page), cases[i].bytes)
        << "case " << i << ", code page " << cases[i].code_page;
  }
}

// A real .lnk: the Shell Link header and the description inside.
void expect_shell_link(const fs::path& lnk, const std::string& description) {
  ASSERT_TRUE(fs::exists(lnk)) << lnk.string();
  const std::string bytes = read_text(lnk);
  ASSERT_GT(bytes.size(), 76u);
  // The explicit lengths keep the zero bytes. A string built from the literal alone would end at
  // the first one.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
  EXPECT_EQ(bytes.substr(4, 16),
            std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
  std::wstring wide = fs::path(description).wstring();
  // wchar_t is two bytes on Windows, so the text's own memory is the UTF-16 sequence to look for
  // in the file.
  std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  EXPECT_NE(bytes.find(utf16), std::string::npos) << "no description in the link";
}

TEST_F(ShellWin, DesktopShortcutMadeByCscript) {
  // The running test program serves as the target, since it is certain to exist.
  const std::string exe = core::program_path().string();
  override_exe_path(exe);
  setup_desktop_shortcut();
  expect_shell_link(shortcut(), "Tavorin - Sincronizza progetti tra PC");
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"Desktop shortcut created: " + shortcut().string()});
  // The script is written to the temporary folder for cscript and must be gone once the step is
  // over.
  EXPECT_FALSE(fs::exists(temp_folder() / "tavorin_shortcut.vbs"));

  // Any Tavorin.lnk already there is left as it is, and nothing is logged.
  std::ofstream(shortcut(), std::ios::binary | std::ios::trunc) << "not a link";
  setup_desktop_shortcut();
  EXPECT_EQ(read_text(shortcut()), "not a link");
  // Still the one line from the first call.
  EXPECT_EQ(log_messages().size(), 1u);
}

TEST_F(ShellWin, CreateShortcutWithAnIcon) {
  const std::string exe = core::program_path().string();
  // Outside the Desktop folder: create_shortcut takes its target place from the caller.
  const fs::path lnk = root / "other.lnk";
  create_shortcut(exe, lnk.string(), "Altra descrizione", exe);
  expect_shell_link(lnk, "Altra descrizione");
}

// The shortcut goes to the shell's Desktop folder wherever the user moved it, not to
// %USERPROFILE%\Desktop; with no desktop folder the step is skipped with one info line.
TEST_F(ShellWin, TheShortcutGoesToTheShellsDesktopFolder) {
  override_exe_path(core::program_path().string());
  const fs::path moved = root / "Scrivania";
  fs::create_directories(moved);
  set_desktop_setting(moved.wstring());
  EXPECT_EQ(desktop_folder(), moved);
  setup_desktop_shortcut();
  expect_shell_link(moved / "Tavorin.lnk", "Tavorin - Sincronizza progetti tra PC");
  // The old Desktop folder still exists, so its lack of a shortcut shows that the setting was
  // followed and not the profile path.
  EXPECT_FALSE(fs::exists(shortcut()));
}

TEST_F(ShellWin, NoDesktopFolderSkipsTheShortcutWithOneInfoLine) {
  override_exe_path(core::program_path().string());
  // The setting still names this folder. A folder that is set but missing counts as no desktop
  // folder.
  fs::remove_all(profile / "Desktop");
  EXPECT_EQ(desktop_folder(), std::nullopt);
  run_first_setup(settings);
  EXPECT_FALSE(fs::exists(shortcut()));
  const auto messages = log_messages();
  ASSERT_FALSE(messages.empty());
  // The shortcut step comes first in the set-up, so its line is the first in the log.
  EXPECT_EQ(messages[0], "Desktop shortcut skipped: no desktop folder");
}

TEST_F(ShellWin, ADesktopOutsideTheAnsiCodePageGivesAnErrorLineAndNoShortcut) {
  // In a UTF-8 code page the emoji in the path can be written, so the error this test expects
  // would not occur.
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page here is UTF-8";
  override_exe_path(core::program_path().string());
  const fs::path odd = root / L"profilo \U0001F600";
  fs::create_directories(odd / "Desktop");
  set_desktop_setting((odd / "Desktop").wstring());
  setup_desktop_shortcut();
  EXPECT_FALSE(fs::exists(odd / "Desktop" / "Tavorin.lnk"));
  // The failure leaves no script behind either.
  EXPECT_FALSE(fs::exists(temp_folder() / "tavorin_shortcut.vbs"));
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Shortcut error: ", 0), 0u) << messages[0];
  // The set-up goes on.
  run_first_setup(settings);
  // Only the last line is compared, because the set-up tries the shortcut again with the same
  // unusable path.
  EXPECT_EQ(log_messages().back(), "First-run setup completed");
  EXPECT_TRUE(is_context_menu_installed());
}

TEST_F(ShellWin, FirstRunOrderAndMarker) {
  override_exe_path(core::program_path().string());
  EXPECT_TRUE(is_first_run(settings));
  run_first_setup(settings);
  // The full list fixes the order shortcut, autostart, completion, and shows that the context menu
  // step logs nothing on success.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"Desktop shortcut created: " + shortcut().string(),
                                      "Autostart registered", "First-run setup completed"}));
  expect_shell_link(shortcut(), "Tavorin - Sincronizza progetti tra PC");
  EXPECT_EQ(text_value(RUN, L"Tavorin"),
            L"\"" + core::program_path().wstring() + L"\" --minimized");
  EXPECT_TRUE(is_context_menu_installed());
  // The marker file in the settings folder is what turns is_first_run from true to false.
  EXPECT_EQ(read_text(settings / ".installed"), "1");
  EXPECT_FALSE(is_first_run(settings));
}

TEST_F(ShellWin, FirstRunWithARunKeyThatCannotBeOpened) {
  // Take the Run key away for this test (its values come back afterwards).
  std::vector<std::pair<std::wstring, std::wstring>> saved;
  HKEY run;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN, 0, KEY_READ, &run), ERROR_SUCCESS);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256], data[2048];
    // The lengths are set again on each pass, because the call overwrites them with the sizes it
    // returned.
    DWORD name_len = 256, data_size = sizeof data, type = 0;
    if (RegEnumValueW(run, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data),
                      &data_size) != ERROR_SUCCESS)
      break;
    if (type == REG_SZ) saved.emplace_back(name, data);
  }
  RegCloseKey(run);
  // With Run gone, the autostart step has to fail. It is expected to open the key, not to create
  // it.
  ASSERT_TRUE(delete_key_tree(HKEY_CURRENT_USER, RUN));

  override_exe_path(core::program_path().string());
  run_first_setup(settings);
  const auto messages = log_messages();
  // The failed step adds one error line and the steps after it still run.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Desktop shortcut created: " + shortcut().string());
  EXPECT_EQ(messages[1].rfind("Autostart error: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], "First-run setup completed");
  EXPECT_TRUE(is_context_menu_installed());
  // The marker is written despite the failure, so the set-up is not repeated at the next start.
  EXPECT_FALSE(is_first_run(settings));

  // Creates the key anew, since the deletion above removed the key itself and not just its values.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, RUN, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run,
                            nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, data] : saved)
    RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(run);
}

}  // namespace
}  // namespace tavorin::shell
