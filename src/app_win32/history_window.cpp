// The history window.
#include "app_win32/history_window.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/modal.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

namespace t = appcore::text;

// Shows a project's files, the versions of the selected one, and a button that restores. Opening
// the window loads the files; selecting a file loads its versions; a finished restore loads the
// files again and carries its message along. Requests go out through the form's callbacks, and
// their answers work on a state block held by shared pointer, not on the window object. That
// block's window handle is set while the window is built and cleared when it closes, and an answer
// tests it before touching anything else.
std::wstring w(const std::string& s) {
  return core::to_wide(s);
}

// The one row selected in a list; -1 for none.
int selected_row(HWND list) {
  const std::vector<int> rows = selected_rows(list);
  return rows.empty() ? -1 : rows.front();
}

// What the window's answers reach; the window clears `hwnd` when it goes, so a late answer
// finds nothing.
struct Shared {
  // Null before build() and after show() has run the window; the answers test it first.
  HWND hwnd = nullptr;
  // Row n of the file list is files[n], and row n of the version list is versions[n]. Selections
  // are turned into records by index, so a vector and its list must change together.
  std::vector<appcore::HistoryFileRow> files;
  std::vector<appcore::HistoryVersionRow> versions;
  // The list is being filled: its selection changes are the filling's, not the user's.
  bool filling = false;
};

class HistoryWindow final : public ModalWindow {
 public:
  HistoryWindow(HWND owner, const appcore::HistoryForm& form) : ModalWindow(owner), form_(form) {}

  void show() {
    run(HISTORY_WINDOW_CLASS, w(form_.title), 720, 520);
    // Cleared before the window object goes, since answers hold a reference to its form_ and use
    // it only after finding this handle set.
    shared_->hwnd = nullptr;
  }

 private:
  void build() override {
    shared_->hwnd = hwnd_;
    // The two lists' columns, in the look's terms (widths in 96-DPI pixels, then the least).
    static const std::vector<appcore::look::Column> file_columns = {
        {"file", t::HISTORY_COL_FILE, 400, 120},
        {"state", t::HISTORY_COL_STATE, 120, 60},
        {"date", t::HISTORY_COL_DATE, 150, 80}};
    static const std::vector<appcore::look::Column> version_columns = {
        {"date", t::HISTORY_COL_DATE, 150, 80},
        {"size", t::HISTORY_COL_SIZE, 100, 60},
        {"pc", t::HISTORY_COL_PC, 150, 60},
        {"note", t::HISTORY_COL_NOTE, 260, 60}};
    HWND files =
        make_list_view(hwnd_, id::HISTORY_FILES, file_columns, dpi_, fonts_->base, fonts_->bold);
    HWND versions = make_list_view(hwnd_, id::HISTORY_VERSIONS, version_columns, dpi_, fonts_->base,
                                   fonts_->bold);
    for (HWND list : {files, versions}) {
      // With one selection at most, the first entry that selected_row() takes is the whole
      // selection.
      SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_SINGLESEL);
    }
    // The note and the message wrap: they are sentences, not cells.
    for (HWND label : {make_label(hwnd_, id::HISTORY_NOTE, w(form_.note), fonts_->status),
                       make_label(hwnd_, id::HISTORY_MESSAGE, L"", fonts_->base)}) {
      // The end-ellipsis style keeps a label to a single line, so it is taken off to let the text
      // wrap.
      SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) & ~SS_ENDELLIPSIS);
    }
    add_button(id::HISTORY_RESTORE, t::RESTORE_BUTTON, ButtonStyle::accent);
    add_button(id::HISTORY_CLOSE, t::CLOSE_BUTTON, ButtonStyle::plain);
    default_button_ = id::HISTORY_CLOSE;
    layout();
    // The empty text marks the first load: the message line shows the loading text, not the
    // outcome of a restore.
    load_files(shared_, form_, "");
  }

  // Works upwards from the bottom edge and gives the two lists what remains. With a client height
  // of 520 at 96 DPI, a 17 pixel line and a 30 pixel button, the buttons start at 475, the message
  // at 433 and the note at 376. That leaves 345 for the lists.
  void layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    auto s = [this](int px) { return scaled(px, dpi_); };
    const int left = s(15), width = client.right - s(30);
    const int line = text_size(hwnd_, L"Ag", fonts_->base).cy;
    const SIZE button = button_size(GetDlgItem(hwnd_, id::HISTORY_RESTORE), dpi_);
    const int buttons_top = client.bottom - s(15) - button.cy;
    const int message_top = buttons_top - s(8) - 2 * line;
    const int note_top = message_top - s(6) - 3 * line;
    // Taken off here are the gap above the note, the top margin and the gap between the lists.
    const int lists = note_top - s(8) - s(15) - s(8);
    // Three fifths for the files, rounded down; the versions get the rest, so no pixel is lost:
    // 345 splits into 207 and 138.
    const int files_height = lists * 3 / 5;
    int y = s(15);
    SetWindowPos(GetDlgItem(hwnd_, id::HISTORY_FILES), nullptr, left, y, width, files_height,
                 SWP_NOZORDER);
    y += files_height + s(8);
    SetWindowPos(GetDlgItem(hwnd_, id::HISTORY_VERSIONS), nullptr, left, y, width,
                 lists - files_height, SWP_NOZORDER);
    SetWindowPos(GetDlgItem(hwnd_, id::HISTORY_NOTE), nullptr, left, note_top, width, 3 * line,
                 SWP_NOZORDER);
    SetWindowPos(GetDlgItem(hwnd_, id::HISTORY_MESSAGE), nullptr, left, message_top, width,
                 2 * line, SWP_NOZORDER);
    int x = client.right - s(15);
    // Placed from the right edge leftwards, so the first id here ends up rightmost.
    for (int control_id : {id::HISTORY_CLOSE, id::HISTORY_RESTORE}) {
      HWND b = GetDlgItem(hwnd_, control_id);
      const SIZE size = button_size(b, dpi_);
      x -= size.cx;
      SetWindowPos(b, nullptr, x, buttons_top, size.cx, size.cy, SWP_NOZORDER);
      x -= s(10);
    }
  }

  static void fill_files(Shared& shared) {
    std::vector<std::vector<std::wstring>> cells;
    for (const appcore::HistoryFileRow& r : shared.files)
      cells.push_back({w(r.shown), w(r.state), w(r.date)});
    // The list reports changes to its parent while it is being filled, inside the call below.
    // Without the flag, notify() would take a selection change among them for the user's and ask
    // for versions.
    shared.filling = true;
    set_list_rows(GetDlgItem(shared.hwnd, id::HISTORY_FILES), cells,
                  std::vector<RowTag>(cells.size(), RowTag::plain));
    shared.filling = false;
  }

  static void fill_versions(Shared& shared) {
    std::vector<std::vector<std::wstring>> cells;
    for (const appcore::HistoryVersionRow& r : shared.versions) {
      cells.push_back({w(r.date), w(r.size), w(r.pc), w(r.note)});
    }
    shared.filling = true;
    HWND list = GetDlgItem(shared.hwnd, id::HISTORY_VERSIONS);
    // A new file's versions start with none selected.
    ListView_DeleteAllItems(list);
    set_list_rows(list, cells, std::vector<RowTag>(cells.size(), RowTag::plain));
    shared.filling = false;
  }

  // Loads the files; `then`, when given, stays in the message line.
  static void load_files(const std::shared_ptr<Shared>& shared, const appcore::HistoryForm& form,
                         const std::string& then) {
    say(GetDlgItem(shared->hwnd, id::HISTORY_MESSAGE), then.empty() ? t::HISTORY_LOADING : then);
    // The closure owns a share of the state, so it can outlive the window, but it has the form
    // only by reference. The handle test must therefore stay ahead of any use of `form`. The state
    // has no lock: answers must arrive on the window's thread.
    form.load_files([shared, &form, then](const std::vector<appcore::HistoryFileRow>& rows,
                                          const std::string& message) {
      if (!shared->hwnd) return;
      shared->files = rows;
      // The old versions belong to the old file rows, so they go before either list is filled
      // again.
      shared->versions.clear();
      fill_files(*shared);
      fill_versions(*shared);
      // A restore's outcome comes first and the load's own message on a second line: "A" and "B"
      // give "A\nB". With neither, the user is asked to select a file.
      std::string shown = then.empty() ? (message.empty() ? t::HISTORY_SELECT_FILE : message)
                                       : (message.empty() ? then : then + "\n" + message);
      say(GetDlgItem(shared->hwnd, id::HISTORY_MESSAGE), shown);
      // The file still selected shows its versions as they now are.
      if (selected_row(GetDlgItem(shared->hwnd, id::HISTORY_FILES)) >= 0)
        load_versions(shared, form);
    });
  }

  static void load_versions(const std::shared_ptr<Shared>& shared,
                            const appcore::HistoryForm& form) {
    const int at = selected_row(GetDlgItem(shared->hwnd, id::HISTORY_FILES));
    // Emptied before the request goes out, so that the previous file's versions are neither seen
    // nor restorable under the new selection while the answer is awaited.
    shared->versions.clear();
    fill_versions(*shared);
    if (at < 0 || static_cast<std::size_t>(at) >= shared->files.size()) return;
    // A copy, because a reload may replace the vector before the answer comes.
    const appcore::HistoryFileRow file = shared->files[static_cast<std::size_t>(at)];
    form.load_versions(file, [shared, file](const std::vector<appcore::HistoryVersionRow>& rows,
                                            const std::string& message) {
      if (!shared->hwnd) return;
      // An answer for a file no longer selected is not shown.
      const int now = selected_row(GetDlgItem(shared->hwnd, id::HISTORY_FILES));
      // The row number alone proves nothing, as the rows may have been reloaded meanwhile; path
      // and category together must still match the file that was asked about.
      if (now < 0 || static_cast<std::size_t>(now) >= shared->files.size() ||
          shared->files[static_cast<std::size_t>(now)].path != file.path ||
          shared->files[static_cast<std::size_t>(now)].category != file.category) {
        return;
      }
      shared->versions = rows;
      fill_versions(*shared);
      say(GetDlgItem(shared->hwnd, id::HISTORY_MESSAGE),
          message.empty() ? t::HISTORY_SELECT_VERSION : message);
    });
  }

  void restore() {
    const int at = selected_row(GetDlgItem(hwnd_, id::HISTORY_FILES));
    if (at < 0 || static_cast<std::size_t>(at) >= shared_->files.size()) {
      say(GetDlgItem(hwnd_, id::HISTORY_MESSAGE), t::HISTORY_SELECT_FILE);
      return;
    }
    const int chosen = selected_row(GetDlgItem(hwnd_, id::HISTORY_VERSIONS));
    // 0 stands for no version selected; the restore goes ahead with it and leaves its meaning to
    // the form.
    const std::int64_t version =
        chosen >= 0 && static_cast<std::size_t>(chosen) < shared_->versions.size()
            ? shared_->versions[static_cast<std::size_t>(chosen)].id
            : 0;
    const appcore::HistoryFileRow file = shared_->files[static_cast<std::size_t>(at)];
    say(GetDlgItem(hwnd_, id::HISTORY_MESSAGE), t::restoring(file.shown));
    // Same rule as for the loads: the handle is tested before the borrowed form is used.
    form_.restore(file, version, [shared = shared_, &form = form_](const std::string& said) {
      if (!shared->hwnd) return;
      load_files(shared, form, said);
    });
  }

  void command(int control_id) override {
    switch (control_id) {
      case id::HISTORY_RESTORE:
        restore();
        return;
      case id::HISTORY_CLOSE:
      case IDCANCEL:
        done_ = true;
        return;
    }
  }

  std::optional<LRESULT> notify(NMHDR& header) override {
    const bool ours = header.idFrom == id::HISTORY_FILES || header.idFrom == id::HISTORY_VERSIONS;
    if (!ours) return std::nullopt;
    if (header.code == NM_CUSTOMDRAW) return draw_list(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
    if (header.code == LVN_ITEMCHANGED && header.idFrom == id::HISTORY_FILES && !shared_->filling) {
      const auto& change = reinterpret_cast<NMLISTVIEW&>(header);
      // Moving the selection from row 2 to row 5 reports a change for both rows. Only the row that
      // gains the selection passes this test, so one move makes one request, and focus changes
      // make none.
      if ((change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_SELECTED) &&
          !(change.uOldState & LVIS_SELECTED)) {
        load_versions(shared_, form_);
      }
      return 0;
    }
    // No value means the notification was not dealt with here.
    return std::nullopt;
  }

  COLORREF label_colour(int control_id) const override {
    return control_id == id::HISTORY_MESSAGE ? colour::title : colour::text;
  }

  // The window outlives no answer: the form is copied, and answers reach it through `shared_`.
  appcore::HistoryForm form_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

void show_history(HWND owner, const appcore::HistoryForm& form) {
  // The temporary lives until show() returns, that is, for as long as the window is open.
  HistoryWindow(owner, form).show();
}

}  // namespace tavorin::app_win32
