// Test tool: answers a dialog of another process as a user would. Waits for a top-level dialog
// window titled TITLE, prints its message text, and presses its button BUTTON_ID.
//
//   press_button.exe TITLE BUTTON_ID SECONDS   (status 0: pressed; 1: no such dialog in time)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Query {
  const wchar_t* title;
  HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND hwnd, LPARAM lp) {
  auto* q = reinterpret_cast<Query*>(lp);
  wchar_t cls[64] = L"", title[512] = L"";
  GetClassNameW(hwnd, cls, 64);
  GetWindowTextW(hwnd, title, 512);
  if (std::wcscmp(cls, L"#32770") == 0 && std::wcscmp(title, q->title) == 0 &&
      IsWindowVisible(hwnd)) {
    q->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: press_button TITLE BUTTON_ID SECONDS\n");
    return 2;
  }
  const int button = _wtoi(argv[2]);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[3])) * 1000;
  Query q{argv[1]};
  while (!q.found && GetTickCount64() < deadline) {
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&q));
    if (!q.found) Sleep(100);
  }
  if (!q.found) return 1;
  // A message box shows its text in the static control 0xFFFF.
  wchar_t text[4096] = L"";
  GetDlgItemTextW(q.found, 0xFFFF, text, 4096);
  char utf8[16384] = "";
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::fputs(utf8, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  PostMessageW(q.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(q.found, button)));
  return 0;
}
