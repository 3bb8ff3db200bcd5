// The main window's controls, layout, colours and messages.
#include "app_win32/main_window.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/our_window.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Builds the main window, places its controls and turns their messages into calls to the owner's
// event functions. The constructor settles the DPI and size, then makes fonts, controls and layout
// in that order, as each needs the one before, and binds the UI queue last. Work from elsewhere
// reaches the window through that queue's wake message. Layout also records the rectangles that
// the background painting fills, so the two must agree. The setters do nothing once the window is
// gone. The search box has its own subclass, which draws the hint text and the caret.
constexpr UINT_PTR SEARCH_SUBCLASS = 3;
// Client sizes in look pixels; outer_size() scales them and adds the frame. At 144 DPI, 720 x 620
// becomes a client area of 1080 x 930.
constexpr int WIDTH = 720, HEIGHT = 620, MIN_WIDTH = 600, MIN_HEIGHT = 500;
// WS_CLIPCHILDREN keeps paint_background(), which fills the whole client area, from painting over
// the controls.
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Made by make_search_box() and owned by the edit control's subclass, which deletes it when the
// control is destroyed.
struct SearchState {
  std::wstring cue;
  // Null until the box first gets the focus.
  HBITMAP caret = nullptr;
};

void look_caret(HWND edit, SearchState& state) {
  // The caret is drawn by inverting: a bitmap of the look's caret colour XOR the field's
  // background gives that colour on the field.
  TEXTMETRICW metrics{};
  HDC dc = GetDC(edit);
  // The metrics are those of the font selected in the context, so the edit's own font goes in
  // first and the old one is put back.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(edit, WM_GETFONT, 0, 0)));
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  const int width = scaled(2, dpi_of(edit));
  const int height = metrics.tmHeight;
  // Made anew at each focus, so the caret follows a font or DPI that changed since the last one.
  if (state.caret) DeleteObject(state.caret);
  // Made from the edit's context: a fresh memory context holds a one-colour bitmap, and a bitmap
  // compatible with that would lose the colour.
  state.caret = CreateCompatibleBitmap(dc, width, height);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old_bitmap = SelectObject(mem, state.caret);
  RECT all{0, 0, width, height};
  // With a field of 0x202020 and a wanted caret of 0xFFFFFF, the bitmap is 0xDFDFDF, and inverting
  // 0x202020 with it gives 0xFFFFFF.
  HBRUSH xored = CreateSolidBrush(colour::caret ^ colour::card);
  FillRect(mem, &all, xored);
  DeleteObject(xored);
  // The bitmap must be out of the memory context before that is deleted and the caret takes it
  // over.
  SelectObject(mem, old_bitmap);
  DeleteDC(mem);
  ReleaseDC(edit, dc);
  // Replaces the caret the edit made for itself. The system does not free the bitmap with the
  // caret, so `state` keeps it for deletion later.
  CreateCaret(edit, state.caret, width, height);
  ShowCaret(edit);
}

// Lets the edit do its own work and adds the cue and the caret around it. `data` is the
// SearchState given at subclassing.
LRESULT CALLBACK search_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* state = reinterpret_cast<SearchState*>(data);
  switch (msg) {
    case WM_PAINT: {
      // The edit paints first, since its painting would wipe out a cue drawn earlier.
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      if (GetWindowTextLengthW(hwnd) == 0 && GetFocus() != hwnd) {
        // The edit's own painting has already validated the window, so a plain device context is
        // used here.
        HDC dc = GetDC(hwnd);
        RECT r;
        // The edit's formatting rectangle puts the cue where typed text would stand.
        SendMessageW(hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, colour::placeholder);
        DrawTextW(dc, state->cue.c_str(), -1, &r, DT_SINGLELINE | DT_LEFT | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
      }
      return result;
    }
    case WM_SETFOCUS: {
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      // After the default handling, which creates the standard caret that this one replaces.
      look_caret(hwnd, *state);
      // Erases the cue, which is not drawn while the box has the focus.
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case WM_KILLFOCUS:
      // This only marks the box for painting. The paint comes later, when the focus has left, and
      // so finds the cue due.
      InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, search_proc, SEARCH_SUBCLASS);
      if (state->caret) DeleteObject(state->caret);
      // The default handling after the switch still runs, but nothing reads the state again: the
      // subclass is already removed.
      delete state;
      break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

std::wstring w(const char* text) {
  return core::to_wide(text);
}

void place(HWND hwnd, int x, int y, int width, int height) {
  // Leaving the Z order alone also keeps the tab order, which follows it.
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// Call once for an edit control; the state allocated here passes to the subclass.
void make_search_box(HWND edit, const std::wstring& cue) {
  SetWindowSubclass(edit, search_proc, SEARCH_SUBCLASS,
                    reinterpret_cast<DWORD_PTR>(new SearchState{cue}));
}

MainWindow::MainWindow(const std::string& pc_name, const std::string& context_menu_text,
                       MainWindowEvents events, UiQueue& queue)
    : events_(std::move(events)), queue_(queue) {
  if (!register_window_class({CLASS_NAME, object_window_proc<MainWindow>, /*icon=*/true}))
    throw std::runtime_error("cannot register the main window class");
  init_common_controls();
  // Made at the system's DPI, then sized for the DPI of the monitor it lands on.
  const UINT system_dpi = dpi_of(nullptr);
  // The monitor is not known until the window exists, so the first size is a guess at the system's
  // DPI.
  const SIZE outer = outer_size(WIDTH, HEIGHT, STYLE, 0, system_dpi);
  // The returned handle is not stored: `this` travels as the creation parameter, and the check
  // below relies on the window procedure having set hwnd_ during the call.
  CreateWindowExW(0, CLASS_NAME, core::to_wide(appcore::text::window_title()).c_str(), STYLE,
                  CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                  GetModuleHandleW(nullptr), this);
  if (!hwnd_) throw std::runtime_error("cannot create the main window");
  use_dark_title_bar(hwnd_);
  dpi_ = dpi_of(hwnd_);
  // A window that landed on a monitor with another DPI is given the same look size there; its
  // position stays.
  if (dpi_ != system_dpi) {
    const SIZE sized = outer_size(WIDTH, HEIGHT, STYLE, 0, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, sized.cx, sized.cy, SWP_NOMOVE | SWP_NOZORDER);
  }
  fit_into_work_area(hwnd_);
  // The DPI is settled by now; the fonts depend on it, and the controls take their fonts from
  // here.
  fonts_ = std::make_unique<Fonts>(dpi_);
  create_controls(pc_name, context_menu_text);
  layout();
  // Bound last, so that queued work finds the controls made and placed.
  queue_.bind(hwnd_);
}

MainWindow::~MainWindow() {
  destroy();
}

void MainWindow::destroy() {
  if (hwnd_) DestroyWindow(hwnd_);
}

// Null without a window, which is what the null tests in the setters and getters below rely on.
HWND MainWindow::control(int control_id) const {
  return hwnd_ ? GetDlgItem(hwnd_, control_id) : nullptr;
}

// The controls are made without a position; layout() gives them one. The order of creation is also
// the tab order. A control added here needs its place in layout() and its font in apply_fonts().
void MainWindow::create_controls(const std::string& pc_name, const std::string& context_menu_text) {
  make_label(hwnd_, id::TITLE, L"Tavorin", fonts_->title);
  make_label(hwnd_, id::PC_LABEL, core::to_wide(appcore::text::pc_label(pc_name)), fonts_->status);
  make_label(hwnd_, id::SECTION, w(appcore::text::SECTION_TITLE), fonts_->section);

  // The edit has no border: the field around it is painted by paint_background() from
  // search_field_.
  HWND search =
      CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0,
                      0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id::SEARCH)),
                      GetModuleHandleW(nullptr), nullptr);
  SendMessageW(search, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_->base), FALSE);
  make_search_box(search, w(appcore::text::SEARCH_PLACEHOLDER));

  // The column order is a contract: show_rows() fills its cells in this order, and selected_name()
  // reads the name from column 0.
  make_list_view(hwnd_, id::LIST,
                 {{w(appcore::text::COLUMN_NAME), 140, 100},
                  {w(appcore::text::COLUMN_STATE), 180, 80},
                  {w(appcore::text::COLUMN_SIZE), 70, 60},
                  {w(appcore::text::COLUMN_LAST_SYNC), 110, 80},
                  {w(appcore::text::COLUMN_PATH), 200, 100}},
                 dpi_, fonts_->base, fonts_->bold);

  struct ButtonSpec {
    int id;
    const char* text;
    ButtonStyle style;
  };
  const ButtonSpec buttons[] = {
      {id::ADD, appcore::text::ADD_BUTTON, ButtonStyle::accent},
      {id::SYNC, appcore::text::SYNC_BUTTON, ButtonStyle::green},
      {id::IMPORT, appcore::text::IMPORT_BUTTON, ButtonStyle::accent},
      {id::REMOVE, appcore::text::REMOVE_BUTTON, ButtonStyle::plain},
      {id::REFRESH, appcore::text::REFRESH_BUTTON, ButtonStyle::small},
      {id::BROWSE, appcore::text::BROWSE_BUTTON, ButtonStyle::toggle},
      {id::SETTINGS, appcore::text::SETTINGS_BUTTON, ButtonStyle::small},
      {id::RULES, appcore::text::RULES_BUTTON, ButtonStyle::plain},
      {id::CONTEXT_MENU, context_menu_text.c_str(), ButtonStyle::small},
  };
  for (const ButtonSpec& b : buttons)
    make_button(hwnd_, b.id, core::to_wide(b.text), b.style, fonts_->for_button(b.style));

  make_label(hwnd_, id::STATUS, L"", fonts_->status);
  // The bar starts hidden: it shows only while a sync job moves data. Without a theme (no theme
  // is named " ") it takes the look's colours, which a themed bar ignores.
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id::PROGRESS)),
                             GetModuleHandleW(nullptr), nullptr);
  SetWindowTheme(bar, L" ", L" ");
  // Matches set_progress(), which passes a percentage straight on as the position.
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour::title));
  SendMessageW(bar, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(colour::heading));
  // Hidden together with the bar; layout_status_bar() looks at this label's style to tell whether
  // the pair needs room.
  ShowWindow(make_label(hwnd_, id::PROGRESS_TEXT, L"", fonts_->status), SW_HIDE);
  // Loading is the list's news, and so its field's until the first summary.
  make_label(hwnd_, id::SUMMARY, w(appcore::text::LOADING), fonts_->status);
}

// Repeats the fonts chosen in create_controls(), so a change there belongs here too. Nothing is
// redrawn yet; the layout() that follows invalidates the window.
void MainWindow::apply_fonts() {
  auto set = [this](int control_id, HFONT font) {
    SendMessageW(control(control_id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  };
  set(id::TITLE, fonts_->title);
  set(id::PC_LABEL, fonts_->status);
  set(id::SECTION, fonts_->section);
  set(id::SEARCH, fonts_->base);
  set(id::STATUS, fonts_->status);
  set(id::SUMMARY, fonts_->status);
  set(id::PROGRESS_TEXT, fonts_->status);
  set(id::SETTINGS, fonts_->status);
  set(id::RULES, fonts_->base);
  set(id::ADD, fonts_->bold);
  set(id::SYNC, fonts_->base);
  set(id::IMPORT, fonts_->bold);
  set(id::REMOVE, fonts_->base);
  set(id::REFRESH, fonts_->status);
  set(id::BROWSE, fonts_->base);
  set(id::CONTEXT_MENU, fonts_->status);
  rescale_list_view(control(id::LIST), dpi_, fonts_->base, fonts_->bold);
}

// The header is placed from the top and the rows from the bottom; the project list takes what is
// left. With a height of 620 at 96 DPI, a 15 pixel status text and 30 pixel buttons, the status
// bar starts at 595, the tool row at 560, the action row at 526, and the list ends at 516.
void MainWindow::layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const int width = client.right, height = client.bottom;
  auto s = [this](int px) { return scaled(px, dpi_); };
  auto size_of = [this](int control_id, HFONT font) {
    return text_size(hwnd_, window_text(control(control_id)), font);
  };

  // 1: the header.
  int y = s(15);
  const SIZE title = size_of(id::TITLE, fonts_->title);
  const SIZE pc = size_of(id::PC_LABEL, fonts_->status);
  const int header = std::max(title.cy, pc.cy);
  place(control(id::TITLE), s(15), y, title.cx, header);
  // Right-aligned, and centred on the header's height beside the larger title.
  place(control(id::PC_LABEL), width - s(15) - pc.cx, y + (header - pc.cy) / 2, pc.cx, pc.cy);
  y += header + s(5);

  // 5, 4 and 3 from the bottom: the status line, the tool row, the action row.
  const SIZE status = size_of(id::STATUS, fonts_->status);
  // Must be set before layout_status_bar(), which takes its measures from this rectangle.
  status_bar_ = RECT{0, height - status.cy - s(10), width, height};
  layout_status_bar();
  // The height of the Add button serves for both rows, while each button keeps its own width.
  const int button_height = button_size(control(id::ADD), dpi_).cy;
  const int tools_top = status_bar_.top - s(5) - button_height;
  const int actions_top = tools_top - s(2) - s(2) - button_height;
  auto row = [&](std::initializer_list<int> ids, int top) {
    int x = s(15);
    for (int control_id : ids) {
      const SIZE b = button_size(control(control_id), dpi_);
      place(control(control_id), x, top, b.cx, button_height);
      x += b.cx + s(10);
    }
  };
  row({id::ADD, id::SYNC, id::IMPORT, id::REMOVE, id::RULES}, actions_top);
  row({id::REFRESH, id::BROWSE, id::SETTINGS}, tools_top);
  const SIZE ctx = button_size(control(id::CONTEXT_MENU), dpi_);
  place(control(id::CONTEXT_MENU), width - s(15) - ctx.cx, tools_top, ctx.cx, button_height);

  // 2: the projects: title, search box, list; they take what is left.
  y += s(10);
  const SIZE section = size_of(id::SECTION, fonts_->section);
  place(control(id::SECTION), s(15), y, section.cx, section.cy);
  y += section.cy + s(5);
  // The sample has a tall letter and one that goes below the line.
  const int edit_height = text_size(hwnd_, L"Ag", fonts_->base).cy;
  // The painted field is 10 look pixels taller than the edit, which sits 5 inside it on each side:
  // at 96 DPI a 17 pixel edit gets a 27 pixel field.
  search_field_ = RECT{s(15), y, width - s(15), y + edit_height + s(10)};
  place(control(id::SEARCH), search_field_.left + s(5), search_field_.top + s(5),
        search_field_.right - search_field_.left - s(10), edit_height);
  y = search_field_.bottom + s(5);
  const int section_bottom = actions_top - s(5) - s(5);
  // In a very low window the rows can rise above the list's top; the height then stops at zero
  // instead of going negative.
  list_card_ = RECT{s(15), y, width - s(15), std::max(y, section_bottom)};
  place(control(id::LIST), list_card_.left, list_card_.top, list_card_.right - list_card_.left,
        list_card_.bottom - list_card_.top);
  // The painted rectangles may have moved, so the background must be drawn again as well as the
  // controls.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Shares the bar out from right to left. `right` is the edge up to which room is still free, and
// the status text gets what remains at the end.
void MainWindow::layout_status_bar() {
  const int width = status_bar_.right;
  auto s = [this](int px) { return scaled(px, dpi_); };
  const int top = status_bar_.top + s(5), line = status_bar_.bottom - s(5) - top;
  // The outcome on the left, the list's summary on the right in at most about half the bar, and
  // between them, while a job moves data, its bar and its text. The summary takes only the room
  // its text needs, so that the outcome keeps the rest.
  HWND summary = control(id::SUMMARY);
  // At 96 DPI and a width of 720 the limits are 330 and 345, so a 200 pixel text gets 202 and a
  // long one 330. At a width of 600 the half-bar limit of 285 takes over.
  const int summary_width =
      std::min({static_cast<int>(text_size(hwnd_, window_text(summary), fonts_->status).cx) + s(2),
                s(330), (width - s(30)) / 2});
  // For that 202 pixel summary at 720, the free room ends at 498, 10 short of where the summary
  // starts.
  int right = width - s(20) - summary_width;
  place(summary, width - s(10) - summary_width, top, summary_width, line);
  HWND text = control(id::PROGRESS_TEXT);
  // Its own style bit: IsWindowVisible is false for every control while the window is hidden.
  if (GetWindowLongPtrW(text, GWL_STYLE) & WS_VISIBLE) {
    const int text_width = text_size(hwnd_, window_text(text), fonts_->status).cx;
    // Going on from 498, a 100 pixel text starts at 398, the bar runs from 270 to 390, and the
    // status text has to end by 260.
    right -= text_width;
    place(text, right, top, text_width, line);
    right -= s(8) + s(120);
    place(control(id::PROGRESS), right, top + (line - s(10)) / 2, s(120), s(10));
    right -= s(10);
  }
  // The width stops at zero when the others have used up the bar.
  place(control(id::STATUS), s(10), top, std::max(0, right - s(10)), line);
  // Moved controls keep the pixels they had, which a neighbour may have drawn over: the whole
  // bar is drawn again.
  RedrawWindow(hwnd_, &status_bar_, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The window colour goes down first and the three card areas over it. They are the rectangles last
// stored by layout().
void MainWindow::paint_background(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  FillRect(dc, &client, brush(colour::window));
  FillRect(dc, &search_field_, brush(colour::card));
  FillRect(dc, &list_card_, brush(colour::card));
  FillRect(dc, &status_bar_, brush(colour::card));
}

void MainWindow::set_status(const std::string& text) {
  HWND label = control(id::STATUS);
  if (!label) return;
  // No new layout is needed: the label already has whatever room the others leave.
  SetWindowTextW(label, core::to_wide(text).c_str());
  // Shown at once, also while the UI thread stays busy after this.
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void MainWindow::set_summary(const std::string& text) {
  HWND label = control(id::SUMMARY);
  if (!label) return;
  SetWindowTextW(label, core::to_wide(text).c_str());
  // The summary's width follows its text, so the neighbours move with it.
  layout_status_bar();
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// No value means no job is moving data: the bar and its text are hidden and the status text gets
// their room back.
void MainWindow::set_progress(const std::optional<appcore::SyncProgress>& progress) {
  HWND bar = control(id::PROGRESS), text = control(id::PROGRESS_TEXT);
  if (!bar || !text) return;
  if (progress) {
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress->percent), 0);
    SetWindowTextW(text, core::to_wide(progress->text).c_str());
  }
  // SW_SHOWNA shows a control without activating it, so progress does not take the focus from the
  // user.
  const int shown = progress ? SW_SHOWNA : SW_HIDE;
  ShowWindow(bar, shown);
  ShowWindow(text, shown);
  // After the ShowWindow calls, because the layout reads the visible bit they set.
  layout_status_bar();
}

// Cells and tags run in parallel: entry n of both describes row n.
void MainWindow::show_rows(const std::vector<appcore::ListRow>& rows) {
  HWND list = control(id::LIST);
  if (!list) return;
  std::vector<std::vector<std::wstring>> cells;
  std::vector<RowTag> tags;
  cells.reserve(rows.size());
  for (const appcore::ListRow& r : rows) {
    cells.push_back({core::to_wide(r.name), core::to_wide(r.state), core::to_wide(r.size),
                     core::to_wide(r.last_sync), core::to_wide(r.path)});
    tags.push_back(row_tag(r.tag));
  }
  set_list_rows(list, cells, tags);
}

void MainWindow::set_context_menu_text(const std::string& text) {
  HWND button = control(id::CONTEXT_MENU);
  if (!button) return;
  SetWindowTextW(button, core::to_wide(text).c_str());
  // The button is as wide as its text and aligned to the right edge, so a new text moves it.
  layout();
}

void MainWindow::set_pc_name(const std::string& pc_name) {
  HWND label = control(id::PC_LABEL);
  if (!label) return;
  SetWindowTextW(label, core::to_wide(appcore::text::pc_label(pc_name)).c_str());
  // The label's width and left edge both come from its text.
  layout();
}

// Takes the name from the list itself, so it is the name as shown; with several rows selected, the
// first one reported counts.
std::optional<std::string> MainWindow::selected_name() const {
  HWND list = control(id::LIST);
  if (!list) return std::nullopt;
  const std::vector<int> rows = selected_rows(list);
  if (rows.empty()) return std::nullopt;
  return core::to_utf8(list_cell(list, rows.front(), 0));
}

std::string MainWindow::search_text() const {
  HWND search = control(id::SEARCH);
  return search ? core::to_utf8(window_text(search)) : std::string();
}

// The same condition under which search_proc() draws the cue; the two must change together.
bool MainWindow::cue_shown() const {
  HWND search = control(id::SEARCH);
  return search && GetWindowTextLengthW(search) == 0 && GetFocus() != search;
}

void MainWindow::on_command(int control_id, int code) {
  auto call = [](const std::function<void()>& fn) {
    // An event function that was not set is skipped.
    if (fn) fn();
  };
  // Edit controls have notification codes of their own, so the box is dealt with before the test
  // for button clicks.
  if (control_id == id::SEARCH) {
    if (code == EN_CHANGE) call(events_.search_changed);
    // Leaving the box empty brings the cue back, and with it every row.
    if (code == EN_KILLFOCUS && GetWindowTextLengthW(control(id::SEARCH)) == 0)
      call(events_.search_changed);
    return;
  }
  if (code != BN_CLICKED) return;
  switch (control_id) {
    case id::ADD:
      return call(events_.add_folder);
    case id::SYNC:
      return call(events_.sync_now);
    case id::IMPORT:
      return call(events_.import_selected);
    case id::REMOVE:
      return call(events_.remove_selected);
    case id::REFRESH:
      return call(events_.refresh);
    case id::BROWSE:
      return call(events_.browse_server);
    case id::SETTINGS:
      return call(events_.open_settings);
    case id::RULES:
      return call(events_.project_rules);
    case id::CONTEXT_MENU:
      return call(events_.toggle_context_menu);
  }
}

// Messages answered here end here; the rest go to the look's common handling, and what that does
// not answer goes to Windows.
LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_UI_QUEUE_WAKE:
      queue_.run_pending();
      return 0;
    case WM_COMMAND:
      on_command(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->idFrom == static_cast<UINT_PTR>(id::LIST) && hdr->code == NM_CUSTOMDRAW)
        return draw_list(*reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
      break;
    }
    case WM_CTLCOLORSTATIC: {
      // `lp` is the control that is about to paint, and `wp` its device context.
      const int control_id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
      COLORREF text = colour::text, background = colour::window;
      if (control_id == id::TITLE) text = colour::title;
      if (control_id == id::SECTION) text = colour::section;
      if (control_id == id::PC_LABEL) text = colour::status;
      // These three lie on the status bar's card, so their background must match it and not the
      // window.
      if (control_id == id::STATUS || control_id == id::SUMMARY || control_id == id::PROGRESS_TEXT)
        text = colour::status, background = colour::card;
      return control_colours(wp, text, background);
    }
    case WM_ERASEBKGND:
      paint_background(reinterpret_cast<HDC>(wp));
      // Nonzero tells Windows that the background is done.
      return 1;
    case WM_SIZE:
      // A minimised window has no client area worth laying out; the owner is told instead.
      if (wp == SIZE_MINIMIZED) {
        if (events_.minimized) events_.minimized();
      } else {
        layout();
      }
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE min = outer_size(MIN_WIDTH, MIN_HEIGHT, STYLE, 0, dpi_);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // Never a minimum larger than the screen's work area.
      RECT work{};
      // Should this fail, `work` stays empty and the minimum falls to 1 x 1, which does not hinder
      // sizing.
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      info->ptMinTrackSize =
          POINT{std::min<LONG>(min.cx, std::max<LONG>(work.right - work.left, 1)),
                std::min<LONG>(min.cy, std::max<LONG>(work.bottom - work.top, 1))};
      return 0;
    }
    case WM_DPICHANGED: {
      // Set before the rest: the fonts, the column widths and the layout are worked out from it.
      dpi_ = HIWORD(wp);
      // The old fonts go only once every control has the new ones.
      std::unique_ptr<Fonts> old = std::exchange(fonts_, std::make_unique<Fonts>(dpi_));
      apply_fonts();
      const RECT* suggested = reinterpret_cast<RECT*>(lp);
      // Windows suggests a rectangle of matching size for the new DPI; fitting it may shrink or
      // move it further.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      fit_into_work_area(hwnd_);
      // Laid out explicitly, since no size message comes if the window's size happens to stay the
      // same.
      layout();
      return 0;
    }
    case WM_CLOSE:
      // Closing is the owner's decision: the message stops here, so the window stays until
      // destroy() is called.
      if (events_.close_requested) events_.close_requested();
      return 0;
    case WM_DESTROY:
      // The queue is closed while the window is going, before the quit message that ends the
      // thread's message loop.
      queue_.close();
      PostQuitMessage(0);
      return 0;
  }
  if (std::optional<LRESULT> answer = look_message(hwnd_, msg, wp, lp)) return *answer;
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tavorin::app_win32
