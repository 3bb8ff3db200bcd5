// Message boxes and the shell's folder chooser.
#include "app_win32/system_dialogs.h"

#include <shobjidl.h>

#include "core/log.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

// Puts the system's message boxes and folder chooser behind calls that take and return UTF-8
// strings. The three message boxes differ only in the flags they pass to one helper. The folder
// chooser is a COM object, held with its items in a small guard that releases them on each way
// out. Its calls block until the user has answered.
int box(HWND owner, const std::string& title, const std::string& text, UINT type) {
  return MessageBoxW(owner, core::to_wide(text).c_str(), core::to_wide(title).c_str(),
                     type | MB_SETFOREGROUND);
}

// Holds one COM reference. The address of `p` is handed to the call that fills it, and a call that
// fails leaves it null, with nothing to release.
template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

void info_box(HWND owner, const std::string& title, const std::string& text) {
  box(owner, title, text, MB_OK | MB_ICONINFORMATION);
}

void error_box(HWND owner, const std::string& title, const std::string& text) {
  box(owner, title, text, MB_OK | MB_ICONERROR);
}

bool yes_no_box(HWND owner, const std::string& title, const std::string& text) {
  return box(owner, title, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::string> choose_folder(HWND owner, const std::string& title,
                                         const std::string& start_dir) {
  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) {
    core::log::error("Folder chooser unavailable: " +
                     core::system_error_text(static_cast<DWORD>(hr)));
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.p->GetOptions(&options);
  // Added to the options already set, so the chooser's defaults stay. FOS_FORCEFILESYSTEM limits
  // the choice to items with a file system path, which SIGDN_FILESYSPATH needs below.
  dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog.p->SetTitle(core::to_wide(title).c_str());
  if (!start_dir.empty()) {
    Released<IShellItem> folder;
    // A start folder that cannot be resolved is passed over, and the chooser opens where the shell
    // decides.
    if (SUCCEEDED(SHCreateItemFromParsingName(core::to_wide(start_dir).c_str(), nullptr,
                                              IID_PPV_ARGS(&folder.p))))
      dialog.p->SetFolder(folder.p);
  }
  if (FAILED(dialog.p->Show(owner))) return std::nullopt;  // cancelled, or it could not show
  Released<IShellItem> chosen;
  if (FAILED(dialog.p->GetResult(&chosen.p))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string result = core::to_utf8(path);
  // The shell allocated the path, so it is copied first and then freed with the COM allocator.
  CoTaskMemFree(path);
  return result;
}

}  // namespace tavorin::app_win32
