// The settings window.
#include "app_win32/settings_dialog.h"

#include <memory>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/modal.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Shows the settings for editing and hands the typed text to the form's save and test functions.
// build() makes one label and edit box for each entry of a table, and layout() stacks them in the
// same order. On a button press, typed() collects the current text; a save that reports no problem
// ends the dialog, while any other report goes to the message label. That label's handle is shared
// with the connection test's callback, which can outlast the dialog.
struct Field {
  int label;
  int edit;
  const char* text;
};
// The order is that of the rows on screen and must match the `values` array in build(), which is
// paired with it by index.
constexpr Field FIELDS[] = {
    {id::SETTINGS_SERVER_LABEL, id::SETTINGS_SERVER, appcore::text::SETTINGS_SERVER},
    {id::SETTINGS_KEY_LABEL, id::SETTINGS_KEY, appcore::text::SETTINGS_KEY},
    {id::SETTINGS_PC_NAME_LABEL, id::SETTINGS_PC_NAME, appcore::text::SETTINGS_PC_NAME},
    {id::SETTINGS_INTERVAL_LABEL, id::SETTINGS_INTERVAL, appcore::text::SETTINGS_INTERVAL},
};

std::string text_of(HWND hwnd, int control_id) {
  return core::to_utf8(window_text(GetDlgItem(hwnd, control_id)));
}

// Takes the text just as it stands, the interval included; judging it is left to the form.
// Controls are read by id, so the order of FIELDS does not matter here.
appcore::SettingsValues typed(HWND hwnd) {
  appcore::SettingsValues v;
  v.server = text_of(hwnd, id::SETTINGS_SERVER);
  v.api_key = text_of(hwnd, id::SETTINGS_KEY);
  v.pc_name = text_of(hwnd, id::SETTINGS_PC_NAME);
  v.sync_interval = text_of(hwnd, id::SETTINGS_INTERVAL);
  return v;
}

// Made with no size, as layout() places it. For a child window the menu argument of
// CreateWindowExW carries the control id.
void make_edit(HWND parent, int control_id, const std::string& text, bool masked, HFONT font) {
  DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
  if (masked) style |= ES_PASSWORD;
  HWND edit = CreateWindowExW(0, L"EDIT", core::to_wide(text).c_str(), style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                              GetModuleHandleW(nullptr), nullptr);
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

class SettingsDialog final : public ModalWindow {
 public:
  SettingsDialog(HWND owner, const appcore::SettingsForm& form) : ModalWindow(owner), form_(form) {}

  // The shared handle is set to null after the run, so a test's callback that still holds it no
  // longer sees the old label.
  void show() {
    run(SETTINGS_DIALOG_CLASS, core::to_wide(appcore::text::SETTINGS_TITLE), 460, 340);
    *message_ = nullptr;
  }

 private:
  void build() override {
    const appcore::SettingsValues& v = form_.initial;
    const std::string* values[] = {&v.server, &v.api_key, &v.pc_name, &v.sync_interval};
    for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
      make_label(hwnd_, FIELDS[i].label, core::to_wide(FIELDS[i].text), fonts_->base);
      make_edit(hwnd_, FIELDS[i].edit, *values[i], FIELDS[i].edit == id::SETTINGS_KEY,
                fonts_->base);
    }
    *message_ = make_label(hwnd_, id::SETTINGS_MESSAGE, L"", fonts_->base);
    add_button(id::SETTINGS_TEST, appcore::text::SETTINGS_TEST, ButtonStyle::plain);
    add_button(id::SETTINGS_SAVE, appcore::text::SETTINGS_SAVE, ButtonStyle::accent);
    add_button(id::SETTINGS_CANCEL, appcore::text::SETTINGS_CANCEL, ButtonStyle::plain);
    default_button_ = id::SETTINGS_SAVE;
    layout();
  }

  // Each field takes its label, a gap of 3, an edit box 8 higher than a line and a gap of 10.
  // Unscaled, with a line of 16, that is 53 a field: labels at 15, 68, 121 and 174, the message at
  // 227 and the buttons at 269.
  void layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    auto s = [this](int px) { return scaled(px, dpi_); };
    const int left = s(15), width = client.right - s(30);
    const int line = text_size(hwnd_, L"Ag", fonts_->base).cy;
    int y = s(15);
    for (const Field& f : FIELDS) {
      SetWindowPos(GetDlgItem(hwnd_, f.label), nullptr, left, y, width, line, SWP_NOZORDER);
      y += line + s(3);
      SetWindowPos(GetDlgItem(hwnd_, f.edit), nullptr, left, y, width, line + s(8), SWP_NOZORDER);
      y += line + s(8) + s(10);
    }
    // Two lines high, to leave room for a message that wraps.
    SetWindowPos(GetDlgItem(hwnd_, id::SETTINGS_MESSAGE), nullptr, left, y, width, 2 * line,
                 SWP_NOZORDER);
    y += 2 * line + s(10);
    int x = left;
    for (int control_id : {id::SETTINGS_TEST, id::SETTINGS_SAVE, id::SETTINGS_CANCEL}) {
      HWND b = GetDlgItem(hwnd_, control_id);
      const SIZE size = button_size(b, dpi_);
      SetWindowPos(b, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER);
      x += size.cx + s(10);
    }
  }

  void command(int control_id) override {
    switch (control_id) {
      case id::SETTINGS_SAVE: {
        // An empty string means the values were accepted; otherwise the text says what is wrong
        // and the window stays open for another try.
        const std::string problem = form_.save(typed(hwnd_));
        if (problem.empty()) {
          done_ = true;
        } else {
          say(*message_, problem);
        }
        return;
      }
      case id::SETTINGS_TEST:
        // Written before the test starts, so that it cannot overwrite an answer that comes at
        // once.
        say(*message_, appcore::text::SETTINGS_TESTING);
        form_.test(typed(hwnd_),
                   [message = message_](const std::string& found) { say(*message, found); });
        return;
      case id::SETTINGS_CANCEL:
      case IDCANCEL:
        done_ = true;
        return;
    }
  }

  COLORREF label_colour(int control_id) const override {
    return control_id == id::SETTINGS_MESSAGE ? colour::title : colour::text;
  }

  appcore::SettingsForm form_;
  // A connection test may answer after the window has gone: it looks here first.
  std::shared_ptr<HWND> message_ = std::make_shared<HWND>(nullptr);
};

}  // namespace

void show_settings(HWND owner, const appcore::SettingsForm& form) {
  SettingsDialog(owner, form).show();
}

}  // namespace tavorin::app_win32
