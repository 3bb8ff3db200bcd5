// Tavorin.exe's main window driven in process under Wine against a tavorin-server on the Linux
// side: the list from the server, the search box, the actions behind the buttons with their
// boxes and dialogs answered, the server browser.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/options_dialog.h"
#include "app_win32/removal_dialog.h"
#include "app_win32/server_browser.h"
#include "app_win32/theme.h"
#include "core/settings.h"
#include "core/utf16_win.h"
#include "harness.h"

namespace tavorin::test {
namespace {

namespace id = app_win32::id;
using Rows = std::vector<std::vector<std::string>>;

int row_named(HWND list, const std::string& name) {
  const Rows rows = AppHarness::rows(list);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i][0] == name) return static_cast<int>(i);
  return -1;
}

// Whether any pixel of the row's area on screen has colour `c`.
bool row_has_colour(HWND list, int row, COLORREF c) {
  RECT r{};
  r.left = LVIR_BOUNDS;
  if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)))
    return false;
  HDC dc = GetDC(list);
  bool found = false;
  for (int y = r.top; y < r.bottom && !found; ++y)
    for (int x = r.left; x < std::min<LONG>(r.right, 400) && !found; ++x)
      found = GetPixel(dc, x, y) == c;
  ReleaseDC(list, dc);
  return found;
}

// A server holding "alpha" of PC-B, and this PC with "beta" (its folder there) and "gone"
// (its folder missing).
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxServer::program()) GTEST_SKIP() << "TAVORIN_HOST_SERVER is not set";
    server_ = std::make_unique<LinuxServer>(dirs_.root() / "server");
    push_from_other_pc(*server_, dirs_.root(), "PC-B", "alpha",
                       make_project(dirs_.root() / "pc-b-projects", "alpha"));
    beta_ = make_project(dirs_.work(), "beta");
    core::Json projects = core::Json::object();
    projects["beta"] = {{"path", beta_.string()}, {"last_sync", "2024-05-01 10:00"}};
    projects["gone"] = {{"path", (dirs_.work() / "gone").string()}, {"last_sync", ""}};
    dirs_.write_config(config_for(*server_, projects));
  }

  void start(std::vector<std::string> args = {}) {
    app_ = std::make_unique<AppHarness>(dirs_, std::move(args));
    list_ = app_->control(id::LIST);
  }

  core::Json saved_projects() {
    std::ifstream in(dirs_.settings() / "config.json", std::ios::binary);
    return core::Json::parse(in)["projects"];
  }

  // Waits for a message box titled `title`, checks its text and presses OK.
  void answer_box(const std::string& title, const std::string& text) {
    HWND box = wait_window(L"#32770", core::to_wide(title));
    ASSERT_NE(box, nullptr) << "no box " << title;
    EXPECT_EQ(box_text(box), text);
    press(box, IDOK);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
  }

  WinTestDirs dirs_;
  std::unique_ptr<LinuxServer> server_;
  fs::path beta_;
  std::unique_ptr<AppHarness> app_;
  HWND list_ = nullptr;
};

TEST_F(MainWindowTest, StartsWithTheUnifiedListInTheLookOfTheProgram) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  EXPECT_EQ(text_of(app_->main()), "Tavorin v2.2.0");
  EXPECT_EQ(text_of(app_->control(id::PC_LABEL)), "PC: PC-Win");
  EXPECT_EQ(text_of(app_->control(id::SECTION)), "I MIEI PROGETTI");
  EXPECT_EQ(text_of(app_->control(id::ADD)), "+ Aggiungi cartella");
  EXPECT_EQ(text_of(app_->control(id::BROWSE)), "Sfoglia tutti i progetti sul server");

  const Rows rows = AppHarness::rows(list_);
  ASSERT_EQ(rows.size(), 3u);
  // A stamp of another year keeps its year, short.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"beta", "Sincronizzato", "-", "01/05/24 10:00",
                                               beta_.string()}));
  EXPECT_EQ(rows[1][0], "gone");
  EXPECT_EQ(rows[1][1], "Non trovato");
  EXPECT_EQ(rows[1][3], "-");
  EXPECT_EQ(rows[2][0], "alpha");
  EXPECT_EQ(rows[2][1], "Sul server (PC-B)");
  EXPECT_EQ(rows[2][2], "26 B");
  EXPECT_EQ(rows[2][4], "Da importare");
  EXPECT_EQ(AppHarness::row_tags(list_), (std::vector<LPARAM>{LPARAM(app_win32::RowTag::local),
                                                              LPARAM(app_win32::RowTag::server),
                                                              LPARAM(app_win32::RowTag::server)}));

  // Rows 30 pixels high (at 96 DPI), several selectable, drawn in the rows' colours.
  RECT r{};
  r.left = LVIR_BOUNDS;
  SendMessageW(list_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.bottom - r.top, 30);
  EXPECT_FALSE(GetWindowLongPtrW(list_, GWL_STYLE) & LVS_SINGLESEL);
  EXPECT_TRUE(row_has_colour(list_, 0, RGB(0x81, 0xc7, 0x84)));
  EXPECT_TRUE(row_has_colour(list_, 1, RGB(0xff, 0xb7, 0x4d)));
  EXPECT_FALSE(row_has_colour(list_, 0, app_win32::colour::selected_row));
  app_->select_row(list_, 0);
  app_->select_row(list_, 2, true);
  app_->on_ui([&] { UpdateWindow(list_); });
  EXPECT_TRUE(row_has_colour(list_, 0, app_win32::colour::selected_row));
  EXPECT_TRUE(row_has_colour(list_, 2, app_win32::colour::selected_row));
  EXPECT_FALSE(row_has_colour(list_, 1, app_win32::colour::selected_row));

  // The rows made anew (as at every auto-sync pass), in another order: the selection stays with
  // the names it was on.
  std::vector<std::string> selected;
  app_->on_ui([&] {
    const std::vector<std::wstring> names = {app_win32::list_cell(list_, 2, 0), L"nuovo",
                                             app_win32::list_cell(list_, 1, 0),
                                             app_win32::list_cell(list_, 0, 0)};
    std::vector<std::vector<std::wstring>> cells;
    for (const std::wstring& n : names) cells.push_back({n, L"", L"", L"", L""});
    app_win32::set_list_rows(list_, cells, std::vector<app_win32::RowTag>(cells.size()));
    for (int row : app_win32::selected_rows(list_))
      selected.push_back(core::to_utf8(app_win32::list_cell(list_, row, 0)));
  });
  EXPECT_EQ(selected, (std::vector<std::string>{rows[2][0], rows[0][0]}));
}

// The bar of a sync job that moves data, between the outcome and the summary: hidden while idle,
// shown at what the core gives through the port, hidden again when the core says the job ended.
TEST_F(MainWindowTest, TheProgressBarShowsOnlyWhatTheCoreGivesAndHidesWhenIdle) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  HWND bar = app_->control(id::PROGRESS), text = app_->control(id::PROGRESS_TEXT);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(text, nullptr);
  wchar_t cls[64] = L"";
  GetClassNameW(bar, cls, 64);
  EXPECT_STREQ(cls, PROGRESS_CLASSW);
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_FALSE(IsWindowVisible(text));

  const auto port = app_->app().core().shared()->front;
  app_->on_ui([&] {
    port->set_progress(
        appcore::SyncProgress{12, 40, 3250586, 10276045, 31, "12/40 file, 3.1 MB di 9.8 MB"});
  });
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_TRUE(IsWindowVisible(text));
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 31);
  EXPECT_EQ(text_of(text), "12/40 file, 3.1 MB di 9.8 MB");
  // Side by side in the status bar, the text whole, overlapping neither neighbour.
  auto area = [](HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return r;
  };
  const RECT status = area(app_->control(id::STATUS)), b = area(bar), t = area(text),
             summary = area(app_->control(id::SUMMARY));
  EXPECT_LE(status.right, b.left);
  EXPECT_LT(b.right, t.left);
  EXPECT_LE(t.right, summary.left);
  EXPECT_GT(b.bottom, b.top);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0));
  EXPECT_GE(t.right - t.left, app_win32::text_size(text, app_win32::window_text(text), font).cx);

  app_->on_ui([&] { port->set_progress(std::nullopt); });
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_FALSE(IsWindowVisible(text));
  EXPECT_GT(area(app_->control(id::STATUS)).right, t.left) << "the outcome takes the room back";
}

TEST_F(MainWindowTest, SearchKeepsMatchingNamesAndPathsAndTheCueBringsEveryRowBack) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  HWND search = app_->control(id::SEARCH);
  auto type = [&](const wchar_t* text) {
    app_->on_ui([&] {
      SetFocus(search);
      SetWindowTextW(search, text);
    });
    return AppHarness::rows(list_);
  };
  Rows rows = type(L"  ALP ");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "alpha");
  rows = type(L"da importare");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "alpha");
  rows = type(L"zzz");
  EXPECT_TRUE(rows.empty());
  // Emptied and left: the cue stands again and every row shows.
  type(L"");
  app_->on_ui([&] { SetFocus(list_); });
  EXPECT_EQ(AppHarness::rows(list_).size(), 3u);
  bool cue = false;
  app_->on_ui([&] { cue = app_->app().window()->cue_shown(); });
  EXPECT_TRUE(cue);
}

TEST_F(MainWindowTest, AddFolderButtonSyncsTheChosenFolderAndRefusesItsNameTwice) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  const fs::path gamma = make_project(dirs_.work(), "gamma", 3);
  app_->answer_folder(gamma.string());
  AppHarness::click(app_->main(), id::ADD);
  ASSERT_TRUE(app_->saw_status("'gamma' sincronizzato: 3 file caricati"));
  EXPECT_EQ(app_->folder_prompts(), (std::vector<std::string>{"Seleziona cartella progetto"}));
  EXPECT_TRUE(saved_projects().contains("gamma"));
  ASSERT_TRUE(wait_until([&] {
    const int row = row_named(list_, "gamma");
    return row >= 0 && AppHarness::rows(list_)[static_cast<std::size_t>(row)][2] != "-";
  }));

  // The same name from another parent folder: the box, and nothing added.
  const fs::path other = make_project(dirs_.work() / "elsewhere", "gamma");
  app_->answer_folder(other.string());
  AppHarness::click(app_->main(), id::ADD);
  answer_box("Gia presente", "Il progetto 'gamma' e' gia sincronizzato.");
  EXPECT_EQ(saved_projects()["gamma"]["path"], gamma.string());

  // Cancelling the chooser does nothing.
  app_->clear_statuses();
  app_->answer_folder(std::nullopt);
  AppHarness::click(app_->main(), id::ADD);
  ASSERT_TRUE(wait_until([&] { return app_->folder_prompts().size() == 3; }));
  app_->on_ui([] {});
  EXPECT_TRUE(app_->statuses().empty());
}

// "Apri cartella" hands the desktop the selected project's folder, or the settings folder (where
// the log is) when nothing is selected.
TEST_F(MainWindowTest, OpenFolderHandsTheDesktopTheSelectedProjectsFolder) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  AppHarness::click(app_->main(), id::OPEN_FOLDER);
  ASSERT_TRUE(wait_until([&] { return app_->opened().size() == 1; }));
  app_->select_row(list_, row_named(list_, "beta"));
  AppHarness::click(app_->main(), id::OPEN_FOLDER);
  ASSERT_TRUE(wait_until([&] { return app_->opened().size() == 2; }));
  EXPECT_EQ(app_->opened(), (std::vector<std::string>{dirs_.settings().string(), beta_.string()}));
}

TEST_F(MainWindowTest, AddOnTheCommandLineSyncsTheFolder) {
  const fs::path delta = make_project(dirs_.work(), "delta", 2);
  start({"--add", delta.string()});
  ASSERT_TRUE(app_->saw_status("'delta' sincronizzato: 2 file"));
  EXPECT_TRUE(saved_projects().contains("delta"));
  ASSERT_TRUE(wait_until([&] { return row_named(list_, "delta") >= 0; }));
}

TEST_F(MainWindowTest, SyncNowImportAndRemoveWithTheirBoxesAndDialog) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));

  AppHarness::click(app_->main(), id::SYNC);
  ASSERT_TRUE(app_->saw_status_starting("Sync completato: "));
  EXPECT_TRUE(app_->saw_status("Sync 'beta'..."));

  // Nothing selected: the boxes say so.
  app_->on_ui([&] { ListView_SetItemState(list_, -1, 0, LVIS_SELECTED); });
  AppHarness::click(app_->main(), id::IMPORT);
  answer_box("Seleziona", "Seleziona un progetto da importare.");
  AppHarness::click(app_->main(), id::REMOVE);
  answer_box("Seleziona", "Seleziona un progetto da rimuovere.");

  // A local row cannot be imported.
  app_->select_row(list_, row_named(list_, "beta"));
  AppHarness::click(app_->main(), id::IMPORT);
  answer_box("Info", "'beta' e' gia importato localmente.");

  // The server's project into a folder of this PC.
  const fs::path dest = dirs_.work() / "dest";
  fs::create_directories(dest);
  app_->answer_folder(dest.string());
  app_->select_row(list_, row_named(list_, "alpha"));
  AppHarness::click(app_->main(), id::IMPORT);
  const std::string final_path = (dest / "alpha").string();
  answer_box("Importato!",
             "Progetto 'alpha' importato!\n\nPercorso: " + final_path +
                 "\nFile: 2\nDati Claude: 0\n\nOra puoi aprire la cartella con VS Code.");
  ASSERT_TRUE(app_->saw_status("'alpha' importato in " + final_path));
  EXPECT_TRUE(fs::exists(dest / "alpha" / "src" / "file1.txt"));
  EXPECT_EQ(app_->folder_prompts().back(), "Dove importare 'alpha'?");

  // Removing a local project from the list only.
  ASSERT_TRUE(wait_until([&] { return row_named(list_, "beta") >= 0; }));
  app_->select_row(list_, row_named(list_, "beta"));
  AppHarness::click(app_->main(), id::REMOVE);
  HWND dialog = wait_window(app_win32::REMOVAL_DIALOG_CLASS, L"Rimuovi 'beta'");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::REMOVAL_QUESTION)), "Rimuovere 'beta'?");
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::REMOVAL_NOTE)),
            "I file locali NON verranno cancellati.");
  EXPECT_NE(GetDlgItem(dialog, id::REMOVAL_LIST_ONLY), nullptr);
  // Modal: the main window takes no input while it is open.
  EXPECT_FALSE(IsWindowEnabled(app_->main()));
  // Enter takes the choice that loses nothing: from the list only.
  PostMessageW(dialog, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(app_->saw_status("'beta' rimosso dalla lista"));
  EXPECT_TRUE(IsWindowEnabled(app_->main()));
  EXPECT_FALSE(saved_projects().contains("beta"));

  // "Sync ora" put beta on the server: it stays there as a server row.
  ASSERT_TRUE(wait_until([&] {
    const int row = row_named(list_, "beta");
    return row >= 0 &&
           AppHarness::rows(list_)[static_cast<std::size_t>(row)][1] == "Sul server (PC-Win)";
  }));

  // Removing the imported project from the server too: gone from the list and the server.
  app_->select_row(list_, row_named(list_, "alpha"));
  AppHarness::click(app_->main(), id::REMOVE);
  dialog = wait_window(app_win32::REMOVAL_DIALOG_CLASS, L"Rimuovi 'alpha'");
  ASSERT_NE(dialog, nullptr);
  // Esc closes it and nothing happens.
  PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_TRUE(saved_projects().contains("alpha"));
  AppHarness::click(app_->main(), id::REMOVE);
  dialog = wait_window(app_win32::REMOVAL_DIALOG_CLASS, L"Rimuovi 'alpha'");
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(GetDlgItem(dialog, id::REMOVAL_LIST_ONLY), nullptr);
  AppHarness::click(dialog, id::REMOVAL_ALSO_SERVER);
  ASSERT_TRUE(app_->saw_status("'alpha' eliminato dal server"));
  ASSERT_TRUE(app_->saw_status("1 locali | 1 sul server | Totale: 2"));
  EXPECT_FALSE(saved_projects().contains("alpha"));
}

// "Opzioni" opens the project's switches as the server holds them, each with its line; a click
// on a label turns its box, "Salva" sets what changed, Esc sets nothing.
TEST_F(MainWindowTest, TheOptionsWindowShowsTheServersSwitchesAndSetsWhatChanged) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  EXPECT_EQ(text_of(app_->control(id::RULES)), "Opzioni");
  app_->select_row(list_, row_named(list_, "alpha"));
  AppHarness::click(app_->main(), id::RULES);
  HWND dialog = wait_window(app_win32::OPTIONS_DIALOG_CLASS, L"Opzioni di 'alpha'");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowEnabled(app_->main()));
  auto checked = [&](int control) {
    return SendMessageW(GetDlgItem(dialog, control), BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  EXPECT_EQ(text_of(GetDlgItem(dialog, id::OPTIONS_DELETIONS_LABEL)),
            "Le eliminazioni arrivano su ogni PC");
  EXPECT_NE(text_of(GetDlgItem(dialog, id::OPTIONS_DELETIONS_NOTE)).find("cestino"),
            std::string::npos);
  EXPECT_FALSE(checked(id::OPTIONS_GITIGNORE));
  EXPECT_FALSE(checked(id::OPTIONS_DELETIONS));
  // Every line is whole inside the window.
  RECT client, note;
  GetClientRect(dialog, &client);
  GetWindowRect(GetDlgItem(dialog, id::OPTIONS_DELETIONS_NOTE), &note);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&note), 2);
  EXPECT_LE(note.right, client.right);
  EXPECT_LT(note.bottom, client.bottom);
  PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));

  AppHarness::click(app_->main(), id::RULES);
  dialog = wait_window(app_win32::OPTIONS_DIALOG_CLASS, L"Opzioni di 'alpha'");
  ASSERT_NE(dialog, nullptr);
  AppHarness::click(dialog, id::OPTIONS_DELETIONS_LABEL);
  EXPECT_TRUE(wait_until([&] { return checked(id::OPTIONS_DELETIONS); }));
  AppHarness::click(dialog, id::OPTIONS_SAVE);
  ASSERT_TRUE(app_->saw_status("Opzione 'deletions' di 'alpha': on"));

  AppHarness::click(app_->main(), id::RULES);
  dialog = wait_window(app_win32::OPTIONS_DIALOG_CLASS, L"Opzioni di 'alpha'");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(checked(id::OPTIONS_DELETIONS));
  EXPECT_FALSE(checked(id::OPTIONS_GITIGNORE));
  AppHarness::click(dialog, id::OPTIONS_CANCEL);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
}

TEST_F(MainWindowTest, RemovalOfAServerRowOffersNoListOnlyAndCancelChangesNothing) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  app_->select_row(list_, row_named(list_, "alpha"));
  app_->select_row(list_, row_named(list_, "beta"), true);
  // The first selected row counts: alpha comes after beta in the list, so beta it is.
  AppHarness::click(app_->main(), id::REMOVE);
  HWND dialog = wait_window(app_win32::REMOVAL_DIALOG_CLASS, L"Rimuovi 'beta'");
  ASSERT_NE(dialog, nullptr);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_TRUE(saved_projects().contains("beta"));

  app_->select_row(list_, row_named(list_, "alpha"));
  AppHarness::click(app_->main(), id::REMOVE);
  dialog = wait_window(app_win32::REMOVAL_DIALOG_CLASS, L"Rimuovi 'alpha'");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetDlgItem(dialog, id::REMOVAL_LIST_ONLY), nullptr);
  EXPECT_NE(GetDlgItem(dialog, id::REMOVAL_ALSO_SERVER), nullptr);
  AppHarness::click(dialog, id::REMOVAL_CANCEL);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(dialog); }));
  EXPECT_EQ(row_named(list_, "alpha"), 2);
}

TEST_F(MainWindowTest, ContextMenuButtonInstallsAndRemovesTheFolderEntryAndSaysSo) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  HWND button = app_->control(id::CONTEXT_MENU);
  // From either state, two presses: one installs, one removes, each with its box.
  for (int press = 0; press < 2; ++press) {
    const bool installed = text_of(button) == "Rimuovi menu tasto destro";
    AppHarness::click(app_->main(), id::CONTEXT_MENU);
    if (installed) {
      answer_box("Rimosso", "Menu tasto destro rimosso.");
      EXPECT_EQ(text_of(button), "Installa menu tasto destro");
    } else {
      answer_box("Installato",
                 "Menu tasto destro installato!\n\nOra puoi cliccare col tasto destro su una "
                 "cartella\ne scegliere 'Sincronizza con Tavorin'.");
      EXPECT_EQ(text_of(button), "Rimuovi menu tasto destro");
    }
    HKEY key;
    const bool present =
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Directory\\shell\\Tavorin", 0,
                      KEY_READ, &key) == ERROR_SUCCESS;
    if (present) RegCloseKey(key);
    EXPECT_EQ(present, !installed);
  }
}

TEST_F(MainWindowTest, EachPressOfBrowseOpensABrowserWithItsOwnLoad) {
  start();
  ASSERT_TRUE(app_->saw_status("2 locali | 1 sul server | Totale: 3"));
  AppHarness::click(app_->main(), id::BROWSE);
  AppHarness::click(app_->main(), id::BROWSE);
  std::vector<HWND> browsers;
  ASSERT_TRUE(wait_until([&] {
    browsers.clear();
    EnumThreadWindows(
        GetWindowThreadProcessId(app_->main(), nullptr),
        [](HWND hwnd, LPARAM lp) {
          wchar_t cls[64] = L"";
          GetClassNameW(hwnd, cls, 64);
          if (std::wstring(cls) == app_win32::SERVER_BROWSER_CLASS)
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&browsers));
    return browsers.size() == 2;
  }));
  for (HWND browser : browsers) {
    EXPECT_EQ(text_of(browser), "Tutti i progetti sul server");
    EXPECT_EQ(GetWindow(browser, GW_OWNER), app_->main());
    HWND status = GetDlgItem(browser, id::BROWSER_STATUS);
    ASSERT_TRUE(wait_until([&] { return text_of(status) == "1 progetti totali sul server"; }));
    EXPECT_EQ(AppHarness::rows(GetDlgItem(browser, id::BROWSER_LIST)),
              (Rows{{"alpha", "2", "0", "26 B", "PC-B"}}));
  }
  // Not modal: the main window still takes input.
  EXPECT_TRUE(IsWindowEnabled(app_->main()));
}

}  // namespace
}  // namespace tavorin::test
