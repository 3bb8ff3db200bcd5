// /list and /fetch: bodies read as JSON events into a fixed shape, replies written by hand.
#include "server/file_listing.h"

#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/json_text.h"
#include "server/request_checks.h"

namespace tavorin::server {

namespace {

using RawJson = nlohmann::json;

// The members both requests may hold; others are passed over without being built.
struct RequestFields {
  std::optional<std::string> project, pc_name, category, after;
  std::optional<std::vector<std::string>> paths;
  std::unordered_map<std::string, HeldPrefix> held;
  bool has_held = false;
};

bool is_md5_text(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Events of one request body. Any fault throws BadRequest at once, so the parse stops there.
class RequestEvents : public nlohmann::json_sax<RawJson> {
 public:
  RequestEvents(RequestFields& fields, bool wants_paths) : f_(fields), wants_paths_(wants_paths) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t value) override {
    if (depth_ == 3 && in_held_ && held_member_ == "size") {
      if (value < 0) throw BadRequest("`size` of a held file must not be negative");
      held_.size = value;
      held_size_ = true;
      return true;
    }
    return scalar("a number");
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 3 && in_held_ && held_member_ == "size") {
      if (value > static_cast<number_unsigned_t>(INT64_MAX)) {
        throw BadRequest("`size` of a held file is out of range");
      }
      held_.size = static_cast<std::int64_t>(value);
      held_size_ = true;
      return true;
    }
    return scalar("a number");
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool binary(binary_t&) override { return scalar("binary"); }
  bool string(string_t& value) override {
    if (depth_ == 3 && in_held_) {
      if (held_member_ == "path") {
        if (auto problem = relative_path_problem(value)) throw BadRequest(*problem);
        held_path_ = std::move(value);
      } else if (held_member_ == "md5") {
        if (!is_md5_text(value)) {
          throw BadRequest("`md5` of a held file must be 32 lowercase hexadecimal digits");
        }
        held_.md5 = std::move(value);
      } else if (held_member_ == "size") {
        throw BadRequest("`size` of a held file must be a whole number");
      }
      return true;
    }
    if (depth_ == 2 && in_paths_) {
      if (f_.paths->size() == MAX_FETCH_PATHS) {
        throw BadRequest("`paths` holds more than " + std::to_string(MAX_FETCH_PATHS) + " paths");
      }
      if (auto problem = relative_path_problem(value)) throw BadRequest(*problem);
      if (!seen_.insert(value).second) {
        throw BadRequest("path \"" + value.substr(0, 200) + "\" appears twice in `paths`");
      }
      f_.paths->push_back(std::move(value));
      return true;
    }
    if (depth_ == 1 && text_slot_) {
      **text_slot_ = std::move(value);
      text_slot_.reset();
      return true;
    }
    return scalar("a text");
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 2 && in_held_) {
      if (f_.held.size() == MAX_FETCH_PATHS) {
        throw BadRequest("`held` holds more than " + std::to_string(MAX_FETCH_PATHS) + " files");
      }
      held_ = {};
      held_path_.reset();
      held_size_ = false;
      held_member_.clear();
      ++depth_;
      return true;
    }
    return nested();
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 2 && in_held_) {
      if (!held_path_ || !held_size_ || held_.md5.empty()) {
        throw BadRequest("every element of `held` needs `path`, `size` and `md5`");
      }
      if (!f_.held.emplace(std::move(*held_path_), std::move(held_)).second) {
        throw BadRequest("a path appears twice in `held`");
      }
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) throw BadRequest("request body must be a JSON object");
    if (depth_ == 1 && member_ == "paths" && wants_paths_) {
      f_.paths.emplace();
      in_paths_ = true;
      ++depth_;
      return true;
    }
    if (depth_ == 1 && member_ == "held" && wants_paths_) {
      in_held_ = true;
      ++depth_;
      return true;
    }
    return nested();
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) {
      in_paths_ = false;
      in_held_ = false;
    }
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 3 && in_held_) {
      held_member_ = name;
      return true;
    }
    if (depth_ != 1) return true;
    member_ = name;
    text_slot_.reset();
    std::optional<std::string>* slot = nullptr;
    if (name == "project") slot = &f_.project;
    if (name == "pc_name") slot = &f_.pc_name;
    if (name == "category") slot = &f_.category;
    if (name == "after" && !wants_paths_) slot = &f_.after;
    if (slot) {
      if (*slot) throw BadRequest("`" + name + "` appears twice");
      slot->emplace();
      text_slot_ = slot;
    } else if (name == "paths" && wants_paths_ && f_.paths) {
      throw BadRequest("`paths` appears twice");
    } else if (name == "held" && wants_paths_) {
      if (f_.has_held) throw BadRequest("`held` appears twice");
      f_.has_held = true;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    throw BadRequest("request body is not valid JSON at byte " + std::to_string(position) + ": " +
                     e.what());
  }

 private:
  // A scalar: fine inside a member we pass over; at the top level only as a non-text member
  // we do not read (or null for pc_name).
  bool scalar(const char* kind) {
    if (depth_ == 0) throw BadRequest("request body must be a JSON object");
    if (depth_ == 2 && in_paths_) throw BadRequest("every element of `paths` must be a text");
    if (depth_ == 2 && in_held_) throw BadRequest("every element of `held` must be an object");
    if (depth_ == 3 && in_held_ && held_member_ == "size") {
      throw BadRequest("`size` of a held file must be a whole number");
    }
    if (depth_ == 3 && in_held_ && (held_member_ == "path" || held_member_ == "md5")) {
      throw BadRequest("`" + held_member_ + "` of a held file must be a text");
    }
    if (depth_ == 1) {
      if (text_slot_) {
        if (!kind && member_ == "pc_name") {
          text_slot_.reset();
          return true;
        }
        throw BadRequest("`" + member_ + "` must be a text");
      }
      if (member_ == "paths" && wants_paths_) throw BadRequest("`paths` must be a list");
      if (member_ == "held" && wants_paths_) throw BadRequest("`held` must be a list");
    }
    return true;
  }
  bool nested() {
    if (depth_ == 1) {
      if (text_slot_) throw BadRequest("`" + member_ + "` must be a text");
      if (member_ == "paths" && wants_paths_) throw BadRequest("`paths` must be a list");
      if (member_ == "held" && wants_paths_) throw BadRequest("`held` must be a list");
    }
    if (in_paths_ && depth_ == 2) throw BadRequest("every element of `paths` must be a text");
    if (in_held_ && depth_ == 2) throw BadRequest("every element of `held` must be an object");
    if (in_held_ && depth_ == 3 &&
        (held_member_ == "path" || held_member_ == "md5" || held_member_ == "size")) {
      throw BadRequest("`" + held_member_ + "` of a held file must be a " +
                       (held_member_ == "size" ? "whole number" : "text"));
    }
    if (depth_ >= 64) throw BadRequest("request body is nested too deeply");
    ++depth_;
    return true;
  }

  RequestFields& f_;
  bool wants_paths_;
  int depth_ = 0;
  std::string member_;
  std::optional<std::optional<std::string>*> text_slot_;
  bool in_paths_ = false;
  std::unordered_set<std::string> seen_;
  // The element of `held` being read.
  bool in_held_ = false;
  std::string held_member_;
  std::optional<std::string> held_path_;
  bool held_size_ = false;
  HeldPrefix held_;
};

RequestFields read_fields(std::string_view body, bool wants_paths) {
  if (body.size() > MAX_LISTING_BODY_BYTES) {
    throw BadRequest("request body is larger than " + std::to_string(MAX_LISTING_BODY_BYTES) +
                     " bytes");
  }
  RequestFields fields;
  RequestEvents events(fields, wants_paths);
  RawJson::sax_parse(body.begin(), body.end(), &events);
  return fields;
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void check_common(const RequestFields& f, std::string& project, std::string& pc_name,
                  std::string& category) {
  if (!f.project) throw BadRequest("missing `project`");
  if (auto problem = project_name_problem(*f.project)) throw BadRequest(*problem);
  project = *f.project;
  pc_name = f.pc_name.value_or("");
  if (pc_name.size() > MAX_NAME_BYTES || has_control_character(pc_name)) {
    throw BadRequest("`pc_name` must be a short text without control characters");
  }
  if (!f.category) throw BadRequest("missing `category`");
  if (!is_category(*f.category)) {
    throw BadRequest("`category` must be \"project-files\" or \"claude-data\"");
  }
  category = *f.category;
}

void put_text(std::string& out, const std::string& text) {
  out += json_compact_ascii(Json(text));
}

}  // namespace

ListQuery read_list_request(std::string_view body) {
  RequestFields f = read_fields(body, false);
  ListQuery q;
  check_common(f, q.project, q.pc_name, q.category);
  q.after = f.after.value_or("");
  if (q.after.size() > MAX_PATH_BYTES) throw BadRequest("`after` is longer than a path can be");
  return q;
}

FetchQuery read_fetch_request(std::string_view body) {
  RequestFields f = read_fields(body, true);
  FetchQuery q;
  check_common(f, q.project, q.pc_name, q.category);
  if (!f.paths) throw BadRequest("missing `paths`");
  if (f.paths->empty()) throw BadRequest("`paths` must name at least one path");
  q.paths = std::move(*f.paths);
  q.held = std::move(f.held);
  return q;
}

std::string list_reply(const ListPage& page) {
  std::string out = "{\"files\": [";
  bool first = true;
  for (const ListedFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    put_text(out, f.path);
    out += ", \"md5\": ";
    put_text(out, f.md5);
    out += ", \"size\": ";
    out += std::to_string(f.size);
    out += "}";
  }
  out += "], \"has_more\": ";
  out += page.has_more ? "true" : "false";
  out += ", \"next_after\": ";
  put_text(out, page.files.empty() ? std::string() : page.files.back().path);
  out += "}";
  return out;
}

std::string fetch_reply(const FetchPage& page) {
  std::size_t size = 64;
  for (const FetchedFile& f : page.files) size += f.path.size() * 6 + f.content.size() / 3 * 4 + 96;
  std::string out;
  out.reserve(size);
  out += "{\"files\": [";
  bool first = true;
  for (const FetchedFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    put_text(out, f.path);
    out += ", \"md5\": ";
    put_text(out, f.md5);
    // A tail has a member of its own name, so that no reader can take it for the whole file.
    if (f.offset > 0) {
      out += ", \"offset\": ";
      out += std::to_string(f.offset);
      out += ", \"tail_b64\": \"";
    } else {
      out += ", \"content_b64\": \"";
    }
    out += base64_encode(f.content);
    out += "\"}";
  }
  out += "], \"missing\": [";
  first = true;
  for (const std::string& path : page.missing) {
    if (!first) out += ", ";
    first = false;
    put_text(out, path);
  }
  out += "], \"done\": ";
  out += std::to_string(page.done);
  out += "}";
  return out;
}

}  // namespace tavorin::server
