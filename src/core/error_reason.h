// What a failed file operation means to the user: the disk is full, the file is open in another
// program, ... rather than the system call that failed. The log says it in English beside the
// system's own text; the app's messages say it in Italian (appcore/texts).
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace tavorin::core {

enum class ErrorReason {
  none,           // nothing plainer to say than the system's text
  disk_full,      // no space left (or the user's quota)
  no_permission,  // the system refuses this user the file or folder
  read_only,      // the disk or the share takes no writes
  in_use,         // another program holds the file
  disk_error,     // the disk failed to read or write (an input/output error)
  name_too_long,  // the path or a name is longer than the file system takes
  gone,           // the file or its folder is not there (gone meanwhile, or never made)
};

// The reason of a system error code: errno values and, on Windows, the system's own codes.
ErrorReason error_reason(const std::error_code& code);
// The reason of an error: that of a std::system_error (std::filesystem_error too), else none.
ErrorReason error_reason(const std::exception& error);

// "the disk is full", ...; "" for none.
std::string plain_reason(ErrorReason reason);

// The error as the log says it: its own text, then its plain reason when it has one:
// "Cannot write a.txt: rename failed: Input/output error (the disk failed to read or write)".
std::string error_log_text(const std::exception& error);

// The same code as a system_error with `what` before the system's text, for file code that
// fails by an errno or a std::error_code.
[[noreturn]] void throw_system_error(int errno_value, const std::string& what);
[[noreturn]] void throw_system_error(const std::error_code& code, const std::string& what);

}  // namespace tavorin::core
