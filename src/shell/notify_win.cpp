// Balloon notifications through a temporary notification-area icon, removed after 5 s.
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/utf16_win.h"
#include "shell/code_points.h"
#include "shell/notify.h"
#include "shell/notify_record_win.h"

namespace tavorin::shell {
namespace {

using ShellNotifyIcon = BOOL(WINAPI*)(DWORD, void*);

// Looked up at run time, so that a system without it gives a failure line, not a load error.
ShellNotifyIcon shell_notify_icon() {
  static HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  if (!shell32)
    throw std::runtime_error("cannot load shell32.dll: " + core::system_error_text(GetLastError()));
  auto fn = reinterpret_cast<ShellNotifyIcon>(
      reinterpret_cast<void*>(GetProcAddress(shell32, "Shell_NotifyIconW")));
  if (!fn)
    throw std::runtime_error("no Shell_NotifyIconW: " + core::system_error_text(GetLastError()));
  return fn;
}

template <std::size_t N>
void fill(WCHAR (&field)[N], const std::string& text, std::size_t max_code_points) {
  std::u16string units = utf16_within(text, max_code_points, N - 1);
  std::memcpy(field, units.data(), units.size() * sizeof(char16_t));
  field[units.size()] = 0;
}

}  // namespace

NOTIFYICONDATA make_notify_record(const std::string& title, const std::string& message,
                                  bool icon_info) {
  NOTIFYICONDATA rec{};
  rec.cbSize = sizeof(NOTIFYICONDATA);
  rec.hWnd = nullptr;
  rec.uID = NOTIFY_ICON_ID;
  rec.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  rec.uCallbackMessage = 0;
  rec.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // IDI_INFORMATION
  fill(rec.szTip, "Tavorin", 127);
  fill(rec.szInfo, message, 255);
  fill(rec.szInfoTitle, title, 63);
  rec.dwInfoFlags = icon_info ? NIIF_INFO : NIIF_WARNING;
  return rec;
}

void win_notify(const std::string& title, const std::string& message, bool icon_info) {
  try {
    ShellNotifyIcon notify = shell_notify_icon();
    const NOTIFYICONDATA rec = make_notify_record(title, message, icon_info);
    // The platform's answers are not looked at: a refused balloon is no error of ours.
    NOTIFYICONDATA sent = rec;
    notify(NIM_ADD, &sent);
    sent = rec;
    notify(NIM_MODIFY, &sent);
    std::thread cleanup([notify, rec] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      NOTIFYICONDATA removal = rec;
      notify(NIM_DELETE, &removal);
    });
    cleanup.detach();
  } catch (const std::exception& e) {
    core::log::error(std::string("Notification error: ") + e.what());
  }
}

}  // namespace tavorin::shell
