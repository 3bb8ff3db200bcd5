// The reasons of Windows' own system error codes.
#include <windows.h>

#include "core/error_reason.h"

namespace tavorin::core {

// Sorts Windows system error codes into the reasons that error_reason returns; a code not listed
// gives none, so the log keeps just the system's own text.
ErrorReason system_code_reason(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorReason::disk_full;
    case ERROR_ACCESS_DENIED:
      return ErrorReason::no_permission;
    case ERROR_WRITE_PROTECT:
      return ErrorReason::read_only;
    // These three differ in what blocks the access: how another handle shares the file, a locked
    // byte range, or a mapped view.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return ErrorReason::in_use;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return ErrorReason::disk_error;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorReason::name_too_long;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorReason::gone;
    default:
      return ErrorReason::none;
  }
}

}  // namespace tavorin::core
