// The removal dialog's window.
#include "app_win32/removal_dialog.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "app_win32/dpi.h"
#include "app_win32/modal.h"
#include "app_win32/theme.h"
#include "appcore/texts.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Asks how far a removal should go and turns the button pressed into a RemovalChoice. ask() runs
// the modal loop of the base class, which calls back into build() for the controls and command()
// for the presses. answer() records the choice and raises done_, and ask() reads the choice once
// run() has returned. The list-only button exists just for a local project, and the layout and the
// default button both follow from that.
class RemovalDialog final : public ModalWindow {
 public:
  RemovalDialog(HWND owner, const std::string& name, bool local)
      : ModalWindow(owner), name_(name), local_(local) {}

  appcore::RemovalChoice ask() {
    run(REMOVAL_DIALOG_CLASS, core::to_wide(appcore::text::removal_title(name_)), 420, 200);
    // No recorded choice means the window went away without a button, which counts as cancel.
    return choice_.value_or(appcore::RemovalChoice::cancel);
  }

 private:
  void build() override {
    make_label(hwnd_, id::REMOVAL_QUESTION, core::to_wide(appcore::text::removal_question(name_)),
               fonts_->section);
    make_label(hwnd_, id::REMOVAL_NOTE, core::to_wide(appcore::text::REMOVAL_NOTE), fonts_->base);
    if (local_)
      add_button(id::REMOVAL_LIST_ONLY, appcore::text::REMOVAL_LIST_ONLY, ButtonStyle::plain);
    add_button(id::REMOVAL_ALSO_SERVER, appcore::text::REMOVAL_ALSO_SERVER, ButtonStyle::accent);
    add_button(id::REMOVAL_CANCEL, appcore::text::REMOVAL_CANCEL, ButtonStyle::plain);
    // The default button is the one that matches the core's safe choice, so the accented server
    // button is never the default.
    default_button_ = appcore::safe_removal_choice(local_) == appcore::RemovalChoice::list_only
                          ? id::REMOVAL_LIST_ONLY
                          : id::REMOVAL_CANCEL;
    layout();
  }

  // Needs the labels and buttons to exist already, because positions come from their measured
  // text.
  void layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    auto s = [this](int px) { return scaled(px, dpi_); };
    auto centred = [&](int control_id, HFONT font, int y) {
      HWND label = GetDlgItem(hwnd_, control_id);
      const SIZE size = text_size(hwnd_, window_text(label), font);
      SetWindowPos(label, nullptr, (client.right - size.cx) / 2, y, size.cx, size.cy, SWP_NOZORDER);
      return size.cy;
    };
    int y = s(20);
    y += centred(id::REMOVAL_QUESTION, fonts_->section, y) + s(5);
    y += centred(id::REMOVAL_NOTE, fonts_->base, y) + s(20);
    std::vector<HWND> buttons;
    for (int control_id : {id::REMOVAL_LIST_ONLY, id::REMOVAL_ALSO_SERVER, id::REMOVAL_CANCEL})
      if (HWND b = GetDlgItem(hwnd_, control_id)) buttons.push_back(b);
    int total = 0, height = 0;
    for (HWND b : buttons) {
      const SIZE size = button_size(b, dpi_);
      total += size.cx + s(10);
      height = std::max<int>(height, size.cy);
    }
    // The total counts one gap per button, one too many, and half a gap here evens it out.
    // Unscaled, buttons of 100 and 80 in a width of 420 give a total of 200 and x = 115; the last
    // one ends at 305, which leaves 115 on the right too.
    int x = (client.right - total) / 2 + s(5);
    for (HWND b : buttons) {
      const SIZE size = button_size(b, dpi_);
      SetWindowPos(b, nullptr, x, y, size.cx, height, SWP_NOZORDER);
      x += size.cx + s(10);
    }
  }

  void command(int control_id) override {
    switch (control_id) {
      case id::REMOVAL_LIST_ONLY:
        return answer(appcore::RemovalChoice::list_only);
      case id::REMOVAL_ALSO_SERVER:
        return answer(appcore::RemovalChoice::also_server);
      case id::REMOVAL_CANCEL:
      case IDCANCEL:
        return answer(appcore::RemovalChoice::cancel);
    }
  }

  void answer(appcore::RemovalChoice choice) {
    choice_ = choice;
    done_ = true;
  }

  COLORREF label_colour(int control_id) const override {
    return control_id == id::REMOVAL_QUESTION ? colour::section : colour::muted;
  }

  std::string name_;
  bool local_;
  std::optional<appcore::RemovalChoice> choice_;
};

}  // namespace

appcore::RemovalChoice ask_removal(HWND owner, const std::string& name, bool local) {
  return RemovalDialog(owner, name, local).ask();
}

}  // namespace tavorin::app_win32
