// Request bodies: JSON objects whose members are checked for type and form before use.
#include "server/request_checks.h"

#include <unordered_set>

#include "core/digest.h"
#include "core/json_reader.h"
#include "core/json_text.h"

namespace tavorin::server {

namespace {

Json read_object(std::string_view body) {
  Json value;
  try {
    value = read_json(body);
  } catch (const std::exception& e) {
    throw BadRequest(std::string("request body is not valid JSON: ") + e.what());
  }
  if (!value.is_object()) throw BadRequest("request body must be a JSON object");
  return value;
}

// A text member; `required` members must be present. Absent optional members give "".
std::string text_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) throw BadRequest(std::string("missing `") + key + "`");
    return {};
  }
  if (!it->is_string()) throw BadRequest(std::string("`") + key + "` must be a text");
  return it->get<std::string>();
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The length of valid UTF-8 text in UTF-16 units: one per code point, two beyond U+FFFF.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string checked_project(const Json& object) {
  std::string project = text_member(object, "project", true);
  if (auto problem = project_name_problem(project)) throw BadRequest(*problem);
  return project;
}

std::string checked_category(const Json& object) {
  std::string category = text_member(object, "category", true);
  if (!is_category(category)) {
    throw BadRequest("`category` must be \"project-files\" or \"claude-data\"");
  }
  return category;
}

std::string checked_pc_name(const Json& object) {
  std::string pc_name = text_member(object, "pc_name", false);
  if (pc_name.size() > MAX_NAME_BYTES || has_control_character(pc_name)) {
    throw BadRequest("`pc_name` must be a short text without control characters");
  }
  return pc_name;
}

bool is_md5_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An append entry: append_at, base_md5, md5 and tail_b64 (the bytes after the base, at least
// one). Each is required: an append that is missing one would be stored as something else.
void read_append(Json& entry, StoredFile& file) {
  if (entry.contains("content_b64")) {
    throw BadRequest("\"" + file.path + "\" has both `content_b64` and `tail_b64`");
  }
  const auto at = entry.find("append_at");
  if (at == entry.end() || !at->is_number_integer() ||
      (at->is_number_unsigned() && at->get<std::uint64_t>() > INT64_MAX) ||
      (!at->is_number_unsigned() && at->get<std::int64_t>() < 0)) {
    throw BadRequest("`append_at` of \"" + file.path + "\" must be a whole number, 0 or more");
  }
  const auto base = entry.find("base_md5");
  const auto md5 = entry.find("md5");
  if (base == entry.end() || !is_md5_text(*base) || md5 == entry.end() || !is_md5_text(*md5)) {
    throw BadRequest("an append to \"" + file.path +
                     "\" needs `base_md5` and `md5` as 32 lowercase hexadecimal digits");
  }
  Json& b64 = entry["tail_b64"];
  if (!b64.is_string()) throw BadRequest("`tail_b64` must be a text");
  auto tail = base64_decode_strict(b64.get_ref<const std::string&>());
  if (!tail) throw BadRequest("`tail_b64` of \"" + file.path + "\" is not valid Base64");
  if (tail->empty()) throw BadRequest("`tail_b64` of \"" + file.path + "\" is empty");
  b64 = nullptr;
  file.append_at = at->get<std::int64_t>();
  file.base_md5 = base->get<std::string>();
  file.md5 = md5->get<std::string>();
  file.content = std::move(*tail);
}

}  // namespace

std::optional<std::string> project_name_problem(std::string_view name) {
  if (name.empty()) return "project name is empty";
  if (name == "." || name == "..") return "project name must not be \".\" or \"..\"";
  if (utf16_units(name) > MAX_PROJECT_NAME_UNITS) {
    return "project name is longer than 255 characters";
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return "project name must be one folder name, without \"/\" or \"\\\"";
  }
  if (has_control_character(name)) return "project name holds a control character";
  return std::nullopt;
}

std::optional<std::string> relative_path_problem(std::string_view path) {
  auto quoted = [&](std::string_view why) {
    return "path \"" + std::string(path.substr(0, 200)) + "\" " + std::string(why);
  };
  if (path.empty()) return "a file path is empty";
  if (path.size() > MAX_PATH_BYTES) return quoted("is longer than 4096 bytes");
  if (has_control_character(path)) return quoted("holds a control character");
  if (path.front() == '/' || path.front() == '\\') return quoted("is not relative");
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return quoted("names a drive");
  }
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return quoted("has an empty component");
    if (part == "." || part == "..") return quoted("has a \".\" or \"..\" component");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool is_category(std::string_view category) {
  return category == CATEGORY_PROJECT_FILES || category == CATEGORY_CLAUDE_DATA;
}

PushBatch read_push_request(std::string_view body, bool appends) {
  Json request = read_object(body);
  PushBatch batch;
  batch.project = checked_project(request);
  batch.pc_name = checked_pc_name(request);
  batch.category = checked_category(request);
  batch.source = text_member(request, "source", false);
  if (batch.source.size() > MAX_NAME_BYTES) throw BadRequest("`source` is too long");

  auto files = request.find("files");
  if (files == request.end()) throw BadRequest("missing `files`");
  if (!files->is_array()) throw BadRequest("`files` must be a list");
  if (files->empty() || files->size() > MAX_BATCH_FILES) {
    throw BadRequest("a batch holds 1 to 50 files, this one holds " +
                     std::to_string(files->size()));
  }
  std::unordered_set<std::string> seen;
  batch.files.reserve(files->size());
  for (Json& entry : *files) {
    if (!entry.is_object()) throw BadRequest("every element of `files` must be an object");
    StoredFile file;
    file.path = text_member(entry, "path", true);
    if (auto problem = relative_path_problem(file.path)) throw BadRequest(*problem);
    if (!seen.insert(file.path).second) {
      throw BadRequest("path \"" + file.path + "\" appears twice in the batch");
    }
    if (appends && entry.contains("tail_b64")) {
      read_append(entry, file);
      batch.files.push_back(std::move(file));
      continue;
    }
    auto b64 = entry.find("content_b64");
    if (b64 == entry.end()) throw BadRequest("missing `content_b64` for \"" + file.path + "\"");
    if (!b64->is_string()) throw BadRequest("`content_b64` must be a text");
    auto content = base64_decode_strict(b64->get_ref<const std::string&>());
    if (!content) throw BadRequest("`content_b64` of \"" + file.path + "\" is not valid Base64");
    // The encoded text is no longer needed: free it as we go, a batch can be large.
    *b64 = nullptr;
    file.content = std::move(*content);
    file.md5 = md5_hex(file.content);
    batch.files.push_back(std::move(file));
  }
  return batch;
}

PullQuery read_pull_request(std::string_view body) {
  Json request = read_object(body);
  PullQuery query;
  query.project = checked_project(request);
  query.pc_name = checked_pc_name(request);
  query.category = checked_category(request);
  auto offset = request.find("offset");
  if (offset != request.end() && !offset->is_null()) {
    if (!offset->is_number_integer()) throw BadRequest("`offset` must be a whole number");
    if (offset->is_number_unsigned()) {
      if (offset->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw BadRequest("`offset` is out of range");
      }
    } else if (offset->get<std::int64_t>() < 0) {
      throw BadRequest("`offset` must not be negative");
    }
    query.offset = offset->get<std::int64_t>();
  }
  return query;
}

RegisterQuery read_register_request(std::string_view body) {
  Json request = read_object(body);
  RegisterQuery query;
  query.pc_name = checked_pc_name(request);
  if (query.pc_name.empty()) throw BadRequest("missing `pc_name`");
  query.hostname = text_member(request, "hostname", false);
  if (query.hostname.size() > MAX_NAME_BYTES || has_control_character(query.hostname)) {
    throw BadRequest("`hostname` must be a short text without control characters");
  }
  return query;
}

std::string read_delete_request(std::string_view body) {
  return checked_project(read_object(body));
}

}  // namespace tavorin::server
