// Reading and checking the bodies of the sync requests. A request is checked whole before
// anything is stored; a refusal carries a description fit to send back to the client.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/sync_store.h"

namespace tavorin::server {

// A request that is refused with 400 and its description; nothing has been stored.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t MAX_BATCH_FILES = 50;
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// A folder name holds at most 255 UTF-16 units on Windows (NTFS) and 255 bytes on Linux; a
// name within either limit is within this one.
inline constexpr std::size_t MAX_PROJECT_NAME_UNITS = 255;
inline constexpr std::size_t MAX_PATH_BYTES = 4096;

// Why `name` is not one plain folder name (empty, ".", "..", a separator, a control
// character, longer than MAX_PROJECT_NAME_UNITS UTF-16 units); no value when it is one.
std::optional<std::string> project_name_problem(std::string_view name);

// Why `path` is not a clean relative path: empty, a root or a drive, an empty, "." or ".."
// component ("/" and "\" both count as separators, as a Windows peer splits them), a control
// character, longer than MAX_PATH_BYTES. No value when it is clean.
std::optional<std::string> relative_path_problem(std::string_view path);

bool is_category(std::string_view category);

// /push: project, pc_name, category, files (1 to 50 of path and content_b64), source.
// Decodes and digests every file. With `appends` (/push/append) a file may instead be an
// append: path, append_at, base_md5, md5 and tail_b64. Throws BadRequest.
PushBatch read_push_request(std::string_view body, bool appends = false);

struct PullQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::int64_t offset = 0;
};
// /pull: project, pc_name, category, offset (a whole number, 0 or more). Throws BadRequest.
PullQuery read_pull_request(std::string_view body);

struct RegisterQuery {
  std::string pc_name;
  std::string hostname;
};
// /register: pc_name (not empty), hostname. Throws BadRequest.
RegisterQuery read_register_request(std::string_view body);

// /project/delete: project. Throws BadRequest.
std::string read_delete_request(std::string_view body);

}  // namespace tavorin::server
