// Plain reasons of the system's errors.
#include "core/error_reason.h"

namespace tavorin::core {

// Implemented in error_reason_linux.cpp and error_reason_win.cpp: the reason of a code of the
// system's own category (on Linux an errno, on Windows a system error code).
ErrorReason system_code_reason(int code);

namespace {

// Groups errno conditions by what they mean to the user, so EACCES and EPERM both give
// no_permission. Codes of the generic category come here directly; on Linux system codes do too,
// because system_code_reason wraps them again in that category.
ErrorReason generic_reason(std::errc e) {
  switch (e) {
    case std::errc::no_space_on_device:
      return ErrorReason::disk_full;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
      return ErrorReason::no_permission;
    case std::errc::read_only_file_system:
      return ErrorReason::read_only;
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy:
      return ErrorReason::in_use;
    case std::errc::io_error:
      return ErrorReason::disk_error;
    case std::errc::filename_too_long:
      return ErrorReason::name_too_long;
    case std::errc::no_such_file_or_directory:
      return ErrorReason::gone;
    default:
      return ErrorReason::none;
  }
}

}  // namespace

ErrorReason error_reason(const std::error_code& code) {
  if (!code) return ErrorReason::none;
  // The category is compared before the value is read, since a number means different things in
  // each: 5 is "access denied" as a Windows system code but an input/output error as an errno.
  if (code.category() == std::system_category()) return system_code_reason(code.value());
  if (code.category() == std::generic_category())
    return generic_reason(static_cast<std::errc>(code.value()));
  return ErrorReason::none;
}

ErrorReason error_reason(const std::exception& error) {
  // The cast also matches classes derived from std::system_error; an exception of another type
  // carries no code to look up.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error))
    return error_reason(system->code());
  return ErrorReason::none;
}

std::string plain_reason(ErrorReason reason) {
  switch (reason) {
    case ErrorReason::disk_full:
      return "the disk is full";
    case ErrorReason::no_permission:
      return "this user may not change it";
    case ErrorReason::read_only:
      return "the disk takes no writes";
    case ErrorReason::in_use:
      return "another program has it open";
    case ErrorReason::disk_error:
      return "the disk failed to read or write";
    case ErrorReason::name_too_long:
      return "the path is too long for the file system";
    case ErrorReason::gone:
      return "the file or its folder is not there";
    case ErrorReason::none:
      // Leaves the switch for the empty text below, which error_log_text takes as the sign to add
      // no brackets.
      break;
  }
  return {};
}

std::string error_log_text(const std::exception& error) {
  const std::string plain = plain_reason(error_reason(error));
  return plain.empty() ? std::string(error.what()) : std::string(error.what()) + " (" + plain + ")";
}

void throw_system_error(int errno_value, const std::string& what) {
  // The generic category marks the number as an errno, so error_reason can later classify it:
  // ENOSPC thrown here comes out as disk_full.
  throw std::system_error(errno_value, std::generic_category(), what);
}

void throw_system_error(const std::error_code& code, const std::string& what) {
  throw std::system_error(code, what);
}

}  // namespace tavorin::core
