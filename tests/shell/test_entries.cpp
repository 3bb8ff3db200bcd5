// The Linux shell entries in a temporary home: exact files, their Exec lines run through GLib's
// desktop-file launcher and the scripts run by /bin/sh, the button, and the first-run set-up.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "shell/context_menu_button.h"
#include "shell/desktop_folder.h"
#include "shell/exe_path.h"
#include "shell/integration.h"

namespace fs = std::filesystem;

namespace tavorin::shell {
namespace {

std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& f, const std::string& text) {
  fs::create_directories(f.parent_path());
  std::ofstream(f, std::ios::binary) << text;
}

// Looks at the owner's bit alone; group and others do not matter to these tests.
bool is_executable(const fs::path& f) {
  return (fs::status(f).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A final newline adds no empty line at the end, and an empty text gives an empty list. That is
// how a program started without arguments reads back as no arguments.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ShellEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into this buffer, so it has to be a modifiable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tavorin-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    home = root / "home";
    fs::create_directories(home / "Desktop");
    // Environment variables belong to the whole process. Without the new HOME and the two unset
    // calls, the entries would be written to the real home of whoever runs the tests.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    settings = home / ".config" / "tavorin";
    fs::create_directories(settings);
    log_file = root / "app.log";
    core::log::open(log_file);
    core::log::set_stderr_copy(false);
    // The space in "Tavorin Apps" means that an unquoted path in an Exec line or script would
    // already fail in the ordinary tests.
    use_program(root / "opt" / "Tavorin Apps" / "bin" / "tavorin");
  }

  void TearDown() override {
    override_exe_path(std::nullopt);
    // Moves the log off the file in root before that folder is deleted. The error_code form of
    // remove_all keeps a failed clean-up from throwing.
    core::log::open("/dev/null");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A stand-in program that records its arguments, one a line, in `record`.
  void use_program(const fs::path& exe) {
    program = exe;
    record = root / "args.txt";
    // The script writes to a .tmp file and then renames it, so the waiting test sees either no
    // record or a complete one. With no arguments the redirection still creates an empty file,
    // which proves that the program ran.
    write_text(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                            record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" +
                            record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    override_exe_path(program.string());
  }

  // Waits (bounded) until the stand-in program has run, and returns its arguments.
  std::vector<std::string> recorded_args() {
    // GLib returns without waiting for the program it launched, hence the polling: 200 rounds of
    // 50 ms, about 10 seconds at most.
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(record)) << "the program was not started";
    std::vector<std::string> args = lines_of(read_text(record));
    // Removed after reading, or the next wait would return at once with the arguments of this run.
    fs::remove(record);
    return args;
  }

  // Launches a desktop file through GLib's implementation of the Desktop Entry standard.
  std::vector<std::string> launch(const fs::path& desktop_file, const fs::path& file = {}) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    EXPECT_NE(info, nullptr) << "GLib cannot read " << desktop_file;
    // The function returns a value, so ASSERT_NE cannot be used; this return takes its place and
    // keeps a null pointer from the calls below.
    if (!info) return {};
    GList* files = nullptr;
    if (!file.empty()) files = g_list_append(files, g_file_new_for_path(file.c_str()));
    GError* err = nullptr;
    gboolean ok = g_app_info_launch(G_APP_INFO(info), files, nullptr, &err);
    EXPECT_TRUE(ok) << (err ? err->message : "");
    if (err) g_error_free(err);
    // The list and the GFile objects in it were created here, so both are released here. A null
    // list is fine for g_list_free_full.
    g_list_free_full(files, g_object_unref);
    g_object_unref(info);
    // Waits for a record only after a successful launch; otherwise a failure would cost the full
    // 10 seconds and report a second, misleading error.
    return ok ? recorded_args() : std::vector<std::string>{};
  }

  std::vector<std::string> run_script(const fs::path& script, const fs::path& cwd,
                                      const std::string& arg) {
    // Single quotes protect the spaces in names such as "Sincronizza con Tavorin". A path that
    // itself contains a single quote would end the quoting early, so callers must not pass one.
    std::string cmd = "cd '" + cwd.string() + "' && '" + script.string() + "'";
    if (!arg.empty()) cmd += " '" + arg + "'";
    // std::system waits for the script, and the script replaces itself with the program through
    // exec, so the status checked here is the program's own.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return recorded_args();
  }

  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(read_text(log_file))) {
      EXPECT_GT(line.size(), 9u);
      out.push_back(line.substr(9));  // "HH:MM:SS "
    }
    return out;
  }

  // Adds the quotes but escapes nothing, so the exact texts built from it fit only program paths
  // without special characters, such as the one from SetUp.
  std::string quoted_program() const { return "\"" + program.string() + "\""; }
  fs::path service_menu() const { return home / ".local/share/kio/servicemenus/tavorin.desktop"; }
  fs::path nautilus_script() const {
    return home / ".local/share/nautilus/scripts/Sincronizza con Tavorin";
  }
  fs::path nemo_script() const {
    return home / ".local/share/nemo/scripts/Sincronizza con Tavorin";
  }
  fs::path launcher() const { return home / "Desktop" / "Tavorin.desktop"; }
  fs::path autostart() const { return home / ".config/autostart/tavorin.desktop"; }

  std::string expected_service_menu() const {
    return "[Desktop Entry]\n"
           "Type=Service\n"
           "MimeType=inode/directory;\n"
           "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
           "Actions=tavorinAdd;\n"
           "X-KDE-Priority=TopLevel\n"
           "\n"
           "[Desktop Action tavorinAdd]\n"
           "Name=Sincronizza con Tavorin\n"
           "Icon=tavorin\n"
           "Exec=" +
           quoted_program() + " --add %f\n";
  }
  // An absolute argument is used as it stands and a relative one is put behind the current folder:
  // "web shop" started in "/x/My Projects" gives "/x/My Projects/web shop". Without an argument
  // the current folder itself is taken.
  std::string expected_script() const {
    return "#!/bin/sh\n"
           "# Tavorin: adds the selected folder, or the open one, as a project.\n"
           "if [ $# -gt 0 ]; then\n"
           "  case $1 in /*) folder=$1 ;; *) folder=$PWD/$1 ;; esac\n"
           "else\n"
           "  folder=$PWD\n"
           "fi\n"
           "exec '" +
           program.string() + "' --add \"$folder\"\n";
  }
  // args goes directly behind the closing quote of the program, so it has to bring its own leading
  // space, as " --minimized" does.
  std::string expected_launcher(const std::string& args) const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavorin\n"
           "Comment=Tavorin - Sincronizza progetti tra PC\n"
           "Exec=" +
           quoted_program() + args +
           "\n"
           "Icon=tavorin\n"
           "Terminal=false\n";
  }

  fs::path root, home, settings, log_file, program, record;
};

TEST_F(ShellEntries, ContextMenuFilesExactAndInstallingTwiceEqualsOnce) {
  EXPECT_FALSE(is_context_menu_installed());
  ASSERT_TRUE(install_context_menu());
  EXPECT_TRUE(is_context_menu_installed());
  EXPECT_EQ(read_text(service_menu()), expected_service_menu());
  EXPECT_EQ(read_text(nautilus_script()), expected_script());
  EXPECT_EQ(read_text(nemo_script()), expected_script());
  for (const fs::path& f : {service_menu(), nautilus_script(), nemo_script()})
    EXPECT_TRUE(is_executable(f)) << f;

  // Pairs the path of each entry below .local with its content, so the comparison notices an extra
  // file as well as a changed one.
  auto listing = [&] {
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(home / ".local"))
      all.push_back(e.path().string() + "\n" + (e.is_regular_file() ? read_text(e.path()) : ""));
    // Directory iteration has no defined order; without sorting, two equal trees could compare as
    // different.
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto once = listing();
  ASSERT_TRUE(install_context_menu());
  EXPECT_EQ(listing(), once);
  // Installing successfully is silent, the second time too.
  EXPECT_TRUE(log_messages().empty());

  ASSERT_TRUE(remove_context_menu());
  EXPECT_FALSE(is_context_menu_installed());
  for (const fs::path& f : {service_menu(), nautilus_script(), nemo_script()})
    EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(remove_context_menu()) << "removing what is absent is no failure";
}

TEST_F(ShellEntries, XdgBaseDirectoriesAreFollowed) {
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ASSERT_TRUE(install_context_menu());
  setup_autostart();
  EXPECT_EQ(read_text(root / "data/kio/servicemenus/tavorin.desktop"), expected_service_menu());
  EXPECT_TRUE(fs::exists(root / "data/nautilus/scripts/Sincronizza con Tavorin"));
  EXPECT_TRUE(fs::exists(root / "config/autostart/tavorin.desktop"));
  // The entry goes to the named directory instead of the default one, not to both.
  EXPECT_FALSE(fs::exists(service_menu()));
  // A relative value is not a base directory: the default applies.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  // False because the check has gone back to the default below home, where this test installed
  // nothing. The copy in root/data is still there but no longer looked at.
  EXPECT_FALSE(is_context_menu_installed());
}

TEST_F(ShellEntries, ContextMenuEntriesStartTheProgramWithAdd) {
  // The characters the quoting rules care about, in the program's folder name. ("%" is left
  // out: GLib checks the program before it undoes "%%", so it cannot find such a program.)
  use_program(root / "opt" / "Tav $x \"q\" it's back\\slash `b` (1)" / "tavorin");
  const fs::path folder = root / "My Projects" / "web shop";
  fs::create_directories(folder);
  ASSERT_TRUE(install_context_menu());

  // Dolphin's action: its Exec line run as a desktop application with the folder for %f.
  std::string exec;
  // The installed file has Type=Service, which GLib does not load as an application. Its Exec line
  // is therefore moved into a small Type=Application file, so that the quoting is still undone by
  // a real parser.
  for (const std::string& line : lines_of(read_text(service_menu())))
    if (line.rfind("Exec=", 0) == 0) exec = line;
  const fs::path app = root / "action.desktop";
  write_text(app, "[Desktop Entry]\nType=Application\nName=Action\n" + exec + "\n");
  // The folder name contains a space and must arrive as a single argument after --add.
  EXPECT_EQ(launch(app, folder), (std::vector<std::string>{"--add", folder.string()}));

  // The scripts: an item selected (relative, as Nautilus passes it) or the open folder.
  for (const fs::path& script : {nautilus_script(), nemo_script()}) {
    // Three ways to the same folder: a relative name from its parent, no argument from inside it,
    // and an absolute path from somewhere else.
    EXPECT_EQ(run_script(script, folder.parent_path(), "web shop"),
              (std::vector<std::string>{"--add", folder.string()}));
    EXPECT_EQ(run_script(script, folder, ""), (std::vector<std::string>{"--add", folder.string()}));
    EXPECT_EQ(run_script(script, root, folder.string()),
              (std::vector<std::string>{"--add", folder.string()}));
  }
}

TEST_F(ShellEntries, DesktopLauncherAndAutostart) {
  setup_desktop_shortcut();
  setup_autostart();
  EXPECT_EQ(read_text(launcher()), expected_launcher(""));
  EXPECT_TRUE(is_executable(launcher()));
  // The autostart entry is the launcher text with one more argument and one more line at the end.
  EXPECT_EQ(read_text(autostart()),
            expected_launcher(" --minimized") + "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"Desktop shortcut created: " + launcher().string(),
                                      "Autostart registered"}));
  // An empty list still proves a start: launch waits for the record file and reports an error if
  // none appears.
  EXPECT_EQ(launch(launcher()), std::vector<std::string>{});
  EXPECT_EQ(launch(autostart()), std::vector<std::string>{"--minimized"});
}

TEST_F(ShellEntries, ExistingLauncherIsLeftAlone) {
  write_text(launcher(), "the user's own launcher");
  setup_desktop_shortcut();
  EXPECT_EQ(read_text(launcher()), "the user's own launcher");
  // A dangling link counts as something there, too.
  fs::remove(launcher());
  // fs::exists follows links and says no for this one, so a check based on it alone would treat
  // the place as free. Writing there would then go through the link to its target.
  fs::create_symlink(root / "nowhere", launcher());
  setup_desktop_shortcut();
  EXPECT_TRUE(fs::is_symlink(launcher()));
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(ShellEntries, NoDesktopFolderSkipsTheLauncherWithOneInfoLine) {
  // SetUp created this folder. The set-up must neither bring it back nor stop there: the autostart
  // line still follows in the log.
  fs::remove_all(home / "Desktop");
  run_first_setup(settings);
  EXPECT_FALSE(fs::exists(home / "Desktop"));
  const auto messages = log_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "Desktop shortcut skipped: no desktop folder");
  EXPECT_EQ(messages[1], "Autostart registered");
}

// The desktop as xdg-user-dirs names it; a named folder that does not exist is no desktop.
TEST_F(ShellEntries, DesktopFolderFollowsTheUserDirsFile) {
  fs::create_directories(home / "Scrivania");
  fs::create_directories(root / "abs desk");
  fs::create_directories(home / "a \"b\"");
  struct Case {
    std::optional<std::string> file;  // user-dirs.dirs content; no value: no file
    std::optional<fs::path> desktop;
  };
  // The last assignment wins, spaces around the name and the equals sign are allowed, and \"
  // inside the value stands for a quote. A value that leads to the home folder itself counts as no
  // desktop, although that folder exists.
  const std::vector<Case> cases = {
      {std::nullopt, home / "Desktop"},
      {"# only a comment\nXDG_MUSIC_DIR=\"$HOME/Musica\"\n", home / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n", home / "Scrivania"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n",
       home / "Scrivania"},
      {"  XDG_DESKTOP_DIR = \"$HOME/Scrivania\"\n", home / "Scrivania"},
      {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\"\"\n", home / "a \"b\""},
      {"XDG_DESKTOP_DIR=\"" + (root / "abs desk").string() + "\"\n", root / "abs desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Missing\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", std::nullopt},
  };
  const fs::path dirs = home / ".config" / "user-dirs.dirs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    // Clears the file of the previous case, so the one without a file really has none. Removing an
    // absent file is not an error.
    fs::remove(dirs);
    if (c.file) write_text(dirs, *c.file);
    EXPECT_EQ(desktop_folder(), c.desktop);
  }
  // XDG_CONFIG_HOME moves the file; the launcher goes where the file says.
  fs::remove(dirs);
  write_text(root / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n");
  setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
  // The default place no longer has a user-dirs.dirs, so Scrivania can only come from the file
  // below XDG_CONFIG_HOME.
  EXPECT_EQ(desktop_folder(), home / "Scrivania");
  setup_desktop_shortcut();
  EXPECT_EQ(read_text(home / "Scrivania" / "Tavorin.desktop"), expected_launcher(""));
  // home/Desktop still exists and stays empty: the launcher is written to the one folder that
  // applies.
  EXPECT_FALSE(fs::exists(launcher()));
}

TEST_F(ShellEntries, ABuildTreeRunWritesNoLauncherAndNoAutostart) {
  const fs::path build = root / "src" / "build";
  // An empty CMakeCache.txt is enough to mark the tree. It lies several levels above the program,
  // so the folders above the program have to be searched, not just its own.
  write_text(build / "CMakeCache.txt", "");
  use_program(build / "src" / "app" / "tavorin");
  EXPECT_FALSE(runs_as_installed_copy(program.string()));
  setup_desktop_shortcut();
  setup_autostart();
  EXPECT_FALSE(fs::exists(launcher()));
  EXPECT_FALSE(fs::exists(autostart()));
  EXPECT_TRUE(log_messages().empty());
  // The context menu does not depend on it.
  EXPECT_TRUE(install_context_menu());
  EXPECT_TRUE(runs_as_installed_copy("/usr/bin/tavorin"));
  // A bare name says nothing about where the program lies, so it does not count as installed.
  EXPECT_FALSE(runs_as_installed_copy("tavorin"));
}

TEST_F(ShellEntries, ButtonTextsAndBoxes) {
  using Box = ContextMenuToggle::Box;
  EXPECT_EQ(context_menu_button_text(), "Installa menu tasto destro");

  // The same call installs or removes depending on what it finds, so the two presses in this test
  // depend on their order.
  ContextMenuToggle press = toggle_context_menu_entries();
  EXPECT_EQ(press.box, Box::information);
  EXPECT_EQ(press.title, "Installato");
  EXPECT_EQ(press.text,
            "Menu tasto destro installato!\n\nOra puoi cliccare col tasto destro su una cartella\n"
            "e scegliere 'Sincronizza con Tavorin'.");
  // The result carries the caption for the next press, and it must agree with what
  // context_menu_button_text works out from the files.
  EXPECT_EQ(press.button_text, "Rimuovi menu tasto destro");
  EXPECT_EQ(context_menu_button_text(), "Rimuovi menu tasto destro");

  press = toggle_context_menu_entries();
  EXPECT_EQ(press.box, Box::information);
  EXPECT_EQ(press.title, "Rimosso");
  EXPECT_EQ(press.text, "Menu tasto destro rimosso.");
  EXPECT_EQ(press.button_text, "Installa menu tasto destro");
  EXPECT_FALSE(fs::exists(nautilus_script()));
}

TEST_F(ShellEntries, ButtonGoesByTheMainEntryOnly) {
  ASSERT_TRUE(install_context_menu());
  // With the scripts gone and the service menu left, the state still counts as installed, so the
  // next press removes.
  fs::remove(nautilus_script());
  fs::remove(nemo_script());
  EXPECT_EQ(context_menu_button_text(), "Rimuovi menu tasto destro");
  EXPECT_EQ(toggle_context_menu_entries().title, "Rimosso");
  EXPECT_FALSE(fs::exists(service_menu()));

  ASSERT_TRUE(install_context_menu());
  // The reverse case: both scripts are present but the service menu is missing, so the press
  // installs and writes over the scripts that are there.
  fs::remove(service_menu());
  EXPECT_EQ(context_menu_button_text(), "Installa menu tasto destro");
  EXPECT_EQ(toggle_context_menu_entries().title, "Installato");
  EXPECT_EQ(read_text(service_menu()), expected_service_menu());
  EXPECT_EQ(read_text(nautilus_script()), expected_script());
}

TEST_F(ShellEntries, ButtonReportsAFailedInstall) {
  // A plain file in place of the folder makes creating the directory fail for any user, whereas
  // removed write permissions would not stop root.
  write_text(home / ".local/share/kio", "a file where the folder should be");
  ContextMenuToggle press = toggle_context_menu_entries();
  EXPECT_EQ(press.box, ContextMenuToggle::Box::error);
  EXPECT_EQ(press.title, "Errore");
  EXPECT_EQ(press.text, "Impossibile installare il menu.");
  // No new caption, because nothing changed: the button keeps the text it has.
  EXPECT_FALSE(press.button_text.has_value());
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 1u);
  // A search backwards from position 0 can match only at the start, so this tests the prefix. The
  // rest of the message is left open.
  EXPECT_EQ(messages[0].rfind("Install context menu error: ", 0), 0u) << messages[0];
}

TEST_F(ShellEntries, FirstRunOrderMarkerAndSkip) {
  EXPECT_TRUE(is_first_run(settings));
  run_first_setup(settings);
  // The log shows the order: launcher, then autostart, then the closing line.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"Desktop shortcut created: " + launcher().string(),
                                      "Autostart registered", "First-run setup completed"}));
  EXPECT_TRUE(fs::exists(launcher()));
  EXPECT_TRUE(fs::exists(autostart()));
  EXPECT_TRUE(is_context_menu_installed());
  EXPECT_EQ(read_text(settings / ".installed"), "1");
  // The marker file alone decides this; the entries themselves are not consulted, as the second
  // half shows by deleting just the marker.
  EXPECT_FALSE(is_first_run(settings));

  // Marker gone: the set-up runs again, writes the menu afresh, leaves the launcher alone.
  ASSERT_TRUE(remove_context_menu());
  write_text(launcher(), "changed by the user");
  fs::remove(settings / ".installed");
  EXPECT_TRUE(is_first_run(settings));
  run_first_setup(settings);
  EXPECT_TRUE(is_context_menu_installed());
  EXPECT_EQ(read_text(launcher()), "changed by the user");
}

TEST_F(ShellEntries, FirstRunGoesOnAfterAnAutostartFailure) {
  write_text(home / ".config" / "autostart", "a file where the folder should be");
  run_first_setup(settings);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Desktop shortcut created: " + launcher().string());
  EXPECT_EQ(messages[1].rfind("Autostart error: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], "First-run setup completed");
  EXPECT_TRUE(is_context_menu_installed());
  // The marker is written despite the failure, so the set-up is not repeated at the next start and
  // the autostart entry is not tried again by it.
  EXPECT_FALSE(is_first_run(settings));
}

TEST_F(ShellEntries, TheInstallersChoicesAreReadAndAnUnreadableFileMeansYes) {
  const fs::path file = settings / "install-choices.json";
  struct Case {
    const char* text;  // nullptr: no file
    bool shortcut, autostart;
  } cases[] = {
      {nullptr, true, true},
      {R"({"desktop_shortcut": false, "autostart": true})", false, true},
      {R"({"autostart": false})", true, false},
      {R"({"desktop_shortcut": false, "autostart": false, "other": 1})", false, false},
      {R"({"autostart": "no"})", true, true},
      {"[false]", true, true},
      {"{", true, true},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    SetupChoices got = read_setup_choices(file);
    EXPECT_EQ(got.desktop_shortcut, c.shortcut) << (c.text ? c.text : "no file");
    EXPECT_EQ(got.autostart, c.autostart) << (c.text ? c.text : "no file");
  }
  // Three cases count as unreadable: the text "no" where a boolean belongs, an array instead of an
  // object, and the broken "{". A missing file is normal and is not logged.
  EXPECT_EQ(log_messages().size(), 3u);  // each unreadable file named once
}

}  // namespace
}  // namespace tavorin::shell
