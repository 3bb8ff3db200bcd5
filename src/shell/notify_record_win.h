// The notification-area record as the program declares it: NOTIFYICONDATAW up to dwInfoFlags.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace tavorin::shell {

struct NOTIFYICONDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  UINT uVersion;  // the platform's union of balloon time-out and version
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
static_assert(sizeof(NOTIFYICONDATA) == NOTIFYICONDATAW_V2_SIZE);

inline constexpr UINT NOTIFY_ICON_ID = 19850;

// The record of one notification: no owner window, identity 19850, flags 22, the stock
// information icon, the tip "Tavorin", the message's first 255 and the title's first 63
// characters, and NIIF_INFO or NIIF_WARNING.
NOTIFYICONDATA make_notify_record(const std::string& title, const std::string& message,
                                  bool icon_info);

}  // namespace tavorin::shell
