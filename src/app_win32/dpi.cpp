// DPI look-ups through the functions newer Windows has, found at run time so that the program
// still starts where they are missing.
#include "app_win32/dpi.h"

#include "appcore/look.h"

namespace tavorin::app_win32 {

namespace {

// Finds a window's DPI, works out window sizes for it, and switches on DPI awareness and the dark
// title bar. Functions that older Windows lacks are looked up by name; a missing one comes back
// null, and the caller takes an older route or does nothing. Awareness has to be declared before
// the first window is made, since Windows fixes it by then.
template <typename F>
F user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

}  // namespace

UINT dpi_of(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  // A null window goes past this to the screen's device context, which gives the system's DPI.
  if (get_dpi && hwnd) {
    if (UINT dpi = get_dpi(hwnd)) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The core's Box holds a corner and a size where RECT holds edges: {100, 50, 820, 670} goes in as
// 100, 50, 720 x 620, and the answer is turned back into edges.
RECT fitted_into(RECT window, RECT work) {
  auto box = [](const RECT& r) {
    return appcore::look::Box{static_cast<int>(r.left), static_cast<int>(r.top),
                              static_cast<int>(r.right - r.left),
                              static_cast<int>(r.bottom - r.top)};
  };
  const appcore::look::Box fitted = appcore::look::fitted_into(box(window), box(work));
  return RECT{fitted.left, fitted.top, fitted.left + fitted.width, fitted.top + fitted.height};
}

void fit_into_work_area(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT window;
  if (!GetWindowRect(hwnd, &window) ||
      !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
    return;
  const RECT fitted = fitted_into(window, monitor.rcWork);
  // A window that already fits is not moved, which spares it needless size messages.
  if (EqualRect(&fitted, &window)) return;
  SetWindowPos(hwnd, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
               fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  // The older call takes no DPI and uses the system's for the frame. The frame can push left and
  // top below zero, so the size is a difference of edges.
  if (!adjust || !adjust(&r, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void declare_dpi_awareness() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  static const auto set_context = user32_function<SetContextFn>("SetProcessDpiAwarenessContext");
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  if (set_context && set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
  using SetAwareFn = BOOL(WINAPI*)();
  // The older call gives awareness of the system's DPI only, not of each monitor's.
  if (const auto set_aware = user32_function<SetAwareFn>("SetProcessDPIAware")) set_aware();
}

void use_dark_title_bar(HWND hwnd) {
  // Unlike user32, this library may not be loaded yet, so it is loaded here and released below.
  HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  if (!dwm) return;
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);
  if (auto set_attribute = reinterpret_cast<SetAttributeFn>(
          reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))) {
    const BOOL dark = TRUE;
    constexpr DWORD use_immersive_dark_mode = 20;
    set_attribute(hwnd, use_immersive_dark_mode, &dark, sizeof dark);
  }
  FreeLibrary(dwm);
}

}  // namespace tavorin::app_win32
