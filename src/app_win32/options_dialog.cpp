// The options window. The check boxes carry no text of their own (a themed check box paints its
// text in the theme's colour, unreadable on the look's dark window): each has a label beside it
// in the look's colours, and a click on the label turns the box as well.
#include "app_win32/options_dialog.h"

#include <algorithm>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/modal.h"
#include "app_win32/theme.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Client width in look pixels, before scaling to the DPI; the height is worked out in layout().
constexpr int DIALOG_WIDTH = 480;

class OptionsDialog final : public ModalWindow {
 public:
  OptionsDialog(HWND owner, const appcore::OptionsForm& form) : ModalWindow(owner), form_(form) {}

  // Blocks until the window closes. `choice_` is filled only by the save button, so cancelling,
  // closing and a window that could not be made all give no value. The height of 250 is
  // provisional, as layout() replaces it during build().
  std::optional<appcore::OptionsChoice> ask() {
    run(OPTIONS_DIALOG_CLASS, core::to_wide(appcore::text::options_title(form_.name)), DIALOG_WIDTH,
        250);
    return choice_;
  }

 private:
  // Made with no size, which layout() gives it later. BS_AUTOCHECKBOX turns the box by itself on a
  // click or the space bar, which is why command() has no case for the boxes' own ids.
  HWND check_box(int control_id, bool checked, bool enabled) {
    HWND box =
        CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
                        0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    EnableWindow(box, enabled);
    return box;
  }

  // SS_NOPREFIX shows an ampersand as it is; layout() measures with DT_NOPREFIX to match.
  HWND note(int control_id, const char* text) {
    HWND label = CreateWindowExW(0, L"STATIC", core::to_wide(text).c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                                 GetModuleHandleW(nullptr), nullptr);
    // The font must be the one layout() measures the note with, or the height computed there would
    // not fit the text.
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_->status), FALSE);
    return label;
  }

  void build() override {
    check_box(id::OPTIONS_GITIGNORE, form_.now.gitignore, true);
    HWND label = make_label(hwnd_, id::OPTIONS_GITIGNORE_LABEL,
                            core::to_wide(appcore::text::OPTION_GITIGNORE_LABEL), fonts_->base);
    // Without SS_NOTIFY a static control sends its parent no clicks, and the label could not turn
    // its box. The style is read first so that the bits it already has are kept.
    SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) | SS_NOTIFY);
    note(id::OPTIONS_GITIGNORE_NOTE, appcore::text::OPTION_GITIGNORE_NOTE);
    // A server that does not hold the switch cannot have it on.
    check_box(id::OPTIONS_DELETIONS, form_.now.deletions, form_.deletions_offered);
    label = make_label(hwnd_, id::OPTIONS_DELETIONS_LABEL,
                       core::to_wide(appcore::text::OPTION_DELETIONS_LABEL), fonts_->base);
    // The label of a switch that is not offered stays without clicks, in step with its disabled
    // box.
    if (form_.deletions_offered) {
      SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) | SS_NOTIFY);
    }
    note(id::OPTIONS_DELETIONS_NOTE, form_.deletions_offered
                                         ? appcore::text::OPTION_DELETIONS_NOTE
                                         : appcore::text::OPTION_DELETIONS_UNOFFERED);
    add_button(id::OPTIONS_SAVE, appcore::text::OPTIONS_SAVE, ButtonStyle::accent);
    add_button(id::OPTIONS_CANCEL, appcore::text::OPTIONS_CANCEL, ButtonStyle::plain);
    // Enter changes nothing.
    default_button_ = id::OPTIONS_CANCEL;
    // Comes last because it looks up each control by id and measures its text.
    layout();
  }

  // Places everything from top to bottom: `y` is the top of the next item and moves down by each
  // item's height and gap, so the final `y` gives the window's height.
  void layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    auto s = [this](int px) { return scaled(px, dpi_); };
    const int left = s(20), box = s(16), gap = s(8);
    const int text_left = left + box + gap;
    // At 96 DPI the text starts at 20 + 16 + 8 = 44, which leaves 480 - 44 - 20 = 416 for it.
    const int text_width = client.right - text_left - s(20);
    int y = s(20);
    auto place_switch = [&](int box_id, int label_id, int note_id) {
      HWND label = GetDlgItem(hwnd_, label_id);
      const SIZE size = text_size(hwnd_, window_text(label), fonts_->base);
      // Centres the box on its label's line: a label 20 high and a box of 16 put the box 2 below
      // `y`.
      SetWindowPos(GetDlgItem(hwnd_, box_id), nullptr, left, y + (size.cy - box) / 2, box, box,
                   SWP_NOZORDER);
      // Only as wide as its text, so that a click in the empty space to the right does not turn
      // the box.
      SetWindowPos(label, nullptr, text_left, y, std::min<int>(size.cx, text_width), size.cy,
                   SWP_NOZORDER);
      y += size.cy + s(4);
      HWND line = GetDlgItem(hwnd_, note_id);
      RECT r{0, 0, text_width, 0};
      HDC dc = GetDC(hwnd_);
      // A DC from GetDC starts with the system font, so the note's own font is selected for
      // measuring, and the old one is put back before the DC is released.
      HGDIOBJ old = SelectObject(dc, fonts_->status);
      const std::wstring text = window_text(line);
      // DT_CALCRECT draws nothing: it wraps the text at the width in `r` and sets `r.bottom` to
      // the height needed, so a longer note pushes down all that follows.
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
      ReleaseDC(hwnd_, dc);
      SetWindowPos(line, nullptr, text_left, y, text_width, r.bottom, SWP_NOZORDER);
      y += r.bottom + s(16);
    };
    place_switch(id::OPTIONS_GITIGNORE, id::OPTIONS_GITIGNORE_LABEL, id::OPTIONS_GITIGNORE_NOTE);
    place_switch(id::OPTIONS_DELETIONS, id::OPTIONS_DELETIONS_LABEL, id::OPTIONS_DELETIONS_NOTE);
    HWND save = GetDlgItem(hwnd_, id::OPTIONS_SAVE);
    HWND cancel = GetDlgItem(hwnd_, id::OPTIONS_CANCEL);
    const SIZE save_size = button_size(save, dpi_);
    const SIZE cancel_size = button_size(cancel, dpi_);
    const int height = std::max<int>(save_size.cy, cancel_size.cy);
    // Centres the two buttons as a pair: widths of 100 and 90 with a gap of 10 in 480 start at
    // (480 - 100 - 90 - 10) / 2 = 140, and the second one at 250.
    int x = (client.right - save_size.cx - cancel_size.cx - s(10)) / 2;
    SetWindowPos(save, nullptr, x, y, save_size.cx, height, SWP_NOZORDER);
    x += save_size.cx + s(10);
    SetWindowPos(cancel, nullptr, x, y, cancel_size.cx, height, SWP_NOZORDER);
    // The window takes the height its texts need.
    RECT frame{0, 0, client.right, y + height + s(20)};
    // Turns the client size into the outer size, from the styles the window really has.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    // Only the size changes here; run() centres the window after build(), with this final size.
    SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
  }

  // The control itself holds the state, so there is no copy to keep in step.
  bool checked(int control_id) const {
    return SendMessageW(GetDlgItem(hwnd_, control_id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  void turn(int control_id) {
    HWND box = GetDlgItem(hwnd_, control_id);
    // BM_SETCHECK works on a disabled box as well, so the test has to be made here.
    if (!IsWindowEnabled(box)) return;
    SendMessageW(box, BM_SETCHECK, checked(control_id) ? BST_UNCHECKED : BST_CHECKED, 0);
  }

  void command(int control_id) override {
    switch (control_id) {
      case id::OPTIONS_GITIGNORE_LABEL:
        return turn(id::OPTIONS_GITIGNORE);
      case id::OPTIONS_DELETIONS_LABEL:
        return turn(id::OPTIONS_DELETIONS);
      case id::OPTIONS_SAVE:
        // A disabled box still reports the state build() gave it, so a switch that is not offered
        // comes back as it was in the form.
        choice_ =
            appcore::OptionsChoice{checked(id::OPTIONS_GITIGNORE), checked(id::OPTIONS_DELETIONS)};
        // Ends run()'s loop once this message has been handled.
        done_ = true;
        return;
      case id::OPTIONS_CANCEL:
      case IDCANCEL:
        // `choice_` stays empty, so ask() returns no value and the caller can tell this from
        // saving unchanged switches.
        done_ = true;
        return;
    }
  }

  COLORREF label_colour(int control_id) const override {
    // The notes are muted; every other label, including that of a disabled switch, has the normal
    // text colour.
    return control_id == id::OPTIONS_GITIGNORE_NOTE || control_id == id::OPTIONS_DELETIONS_NOTE
               ? colour::muted
               : colour::text;
  }

  appcore::OptionsForm form_;
  std::optional<appcore::OptionsChoice> choice_;
};

}  // namespace

// The dialog object lives only for this call, and the choice is returned by value before it goes.
std::optional<appcore::OptionsChoice> ask_options(HWND owner, const appcore::OptionsForm& form) {
  return OptionsDialog(owner, form).ask();
}

}  // namespace tavorin::app_win32
