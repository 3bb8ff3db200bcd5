// A modal window of ours: a fixed dialog frame centred over its owner, at the owner's DPI and
// with its fonts, the dark title bar and the look's painting, run by a local event loop while
// every other window of the UI thread is disabled. A dialog derives from it and keeps only its
// controls, their layout, their colours and its commands.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "app_win32/theme.h"

namespace tavorin::app_win32 {

class ModalWindow {
 public:
  ModalWindow(const ModalWindow&) = delete;
  ModalWindow& operator=(const ModalWindow&) = delete;

 protected:
  explicit ModalWindow(HWND owner);
  virtual ~ModalWindow() = default;

  // Makes the window of class `class_name` (registered on first use) with a client area of
  // `width` x `height` look pixels, has build() fill it, centres it over the owner and runs its
  // messages until a command sets `done_` or the window goes; then destroys it. A WM_QUIT that
  // arrives meanwhile ends the loop and is put back for the main loop. False when the window
  // cannot be made.
  bool run(const wchar_t* class_name, const std::wstring& title, int width, int height);

  // Makes the controls in `hwnd_` and places them.
  virtual void build() = 0;
  // A button's click: its control id; IDCANCEL for Esc and for the close box; Enter clicks
  // `default_button_`.
  virtual void command(int control_id) = 0;
  // The text colour of the label `control_id` (on the window colour).
  virtual COLORREF label_colour(int control_id) const = 0;
  // A control's WM_NOTIFY (a list view's custom draw, its selection); no value: not handled.
  virtual std::optional<LRESULT> notify(NMHDR& /*header*/) { return std::nullopt; }

  // A button of the look in the window, in its style's font.
  HWND add_button(int control_id, const char* text, ButtonStyle style);

  HWND owner_;
  UINT dpi_;
  std::unique_ptr<Fonts> fonts_;
  HWND hwnd_ = nullptr;
  bool done_ = false;
  // The button that Enter clicks and that has the focus when the window opens; 0 for none.
  int default_button_ = 0;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
};

}  // namespace tavorin::app_win32
