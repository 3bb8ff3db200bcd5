// Registering synced sessions in Claude Code's history file.
#include "claude/history.h"

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "claude/branch_note.h"
#include "claude/claude_path.h"
#include "claude/session_dir.h"
#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/utf8.h"

namespace tavorin::claude {
namespace {

constexpr std::size_t MAX_DISPLAY_CODE_POINTS = 200;
constexpr const char* NO_DISPLAY = "(synced)";

std::string_view strip(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// JSON truthiness as the history's readers see it: present and not null/false/0/""/[]/{}.
bool is_set(const core::Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The display text a user line gives, or no value when the line does not qualify.
std::optional<std::string> display_of_line(const core::Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto type = line.find("type");
  if (type == line.end() || !type->is_string() || type->get_ref<const std::string&>() != "user")
    return std::nullopt;
  auto message = line.find("message");
  if (message == line.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !is_set(*content)) return std::nullopt;
  if (content->is_string())
    return core::first_code_points(content->get_ref<const std::string&>(), MAX_DISPLAY_CODE_POINTS);
  if (content->is_array()) {
    for (const core::Json& block : *content) {
      if (block.is_object()) {
        auto text = block.find("text");
        if (text != block.end() && is_set(*text) && text->is_string())
          return core::first_code_points(text->get_ref<const std::string&>(),
                                         MAX_DISPLAY_CODE_POINTS);
      } else if (block.is_string()) {
        return core::first_code_points(block.get_ref<const std::string&>(),
                                       MAX_DISPLAY_CODE_POINTS);
      }
    }
  }
  return std::nullopt;
}

std::optional<core::Json> parse_line(std::string_view raw) {
  std::string_view text = strip(raw);
  core::Json v = core::Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::int64_t mtime_ms(const std::filesystem::path& file) {
  auto t = std::filesystem::last_write_time(file);  // throws when the file vanished
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

// sessionId -> project of the last line that names it.
std::map<std::string, std::string> read_history(const std::filesystem::path& history_file) {
  std::map<std::string, std::string> known;
  std::error_code ec;
  if (!std::filesystem::exists(history_file, ec)) return known;
  std::ifstream in(history_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + history_file.string());
  std::string raw;
  while (std::getline(in, raw)) {
    if (!core::is_valid_utf8(raw))
      throw std::runtime_error(history_file.string() + " is not valid UTF-8 text");
    auto line = parse_line(raw);
    if (!line || !line->is_object()) continue;
    auto id = line->find("sessionId");
    // A JSON text's empty() is always false: test the text itself.
    if (id == line->end() || !id->is_string() || id->get_ref<const std::string&>().empty())
      continue;
    auto project = line->find("project");
    known[id->get<std::string>()] =
        project != line->end() && project->is_string() ? project->get<std::string>() : "";
  }
  if (in.bad()) throw std::runtime_error("cannot read " + history_file.string());
  return known;
}

// Whether the file has content whose last byte is not a line feed.
bool lacks_final_line_break(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  auto size = static_cast<std::streamoff>(in.tellg());
  if (size <= 0) return false;
  in.seekg(size - 1);
  char last = 0;
  in.get(last);
  return in && last != '\n';
}

}  // namespace

std::string session_display(const std::filesystem::path& jsonl_path) {
  try {
    std::ifstream in(jsonl_path, std::ios::binary);
    if (!in) return NO_DISPLAY;
    std::string raw;
    while (std::getline(in, raw)) {
      if (!core::is_valid_utf8(raw)) return NO_DISPLAY;
      auto line = parse_line(raw);
      if (!line) continue;
      if (auto display = display_of_line(*line)) return *display;
    }
  } catch (const std::exception&) {
  }
  return NO_DISPLAY;
}

void update_history_for_sessions(const std::filesystem::path& local_path,
                                 const std::filesystem::path& claude_proj) {
  update_history_for_sessions(local_path, claude_proj, claude_dir() / "history.jsonl");
}

void update_history_for_sessions(const std::filesystem::path& local_path,
                                 const std::filesystem::path& claude_proj,
                                 const std::filesystem::path& history_file) {
  const auto known = read_history(history_file);
  std::error_code ec;
  if (!std::filesystem::exists(claude_proj, ec)) return;

  const std::string project = internal::utf8_text(claude_project_path(local_path));
  const std::string eol(core::platform_eol());
  std::string lines;
  int added = 0;
  int updated = 0;
  for (const auto& e : std::filesystem::directory_iterator(claude_proj)) {
    std::string name = internal::utf8_text(e.path().filename());
    constexpr std::string_view suffix = ".jsonl";
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string session_id = name.substr(0, name.size() - suffix.size());
    // A session the history already holds for this project costs no read of its file.
    auto found = known.find(session_id);
    if (found == known.end()) {
      ++added;
    } else if (found->second != project) {
      ++updated;
    } else {
      continue;
    }
    std::string display = session_display(e.path());
    // A branch of a conversation continued on two PCs: the picker tells the two apart.
    if (const auto pc = branch_pc(claude_proj, session_id)) display += " [" + *pc + "]";
    std::int64_t timestamp = mtime_ms(e.path());
    core::Json line = core::Json::object();
    line["display"] = display;
    line["pastedContents"] = core::Json::object();
    line["timestamp"] = timestamp;
    line["project"] = project;
    line["sessionId"] = session_id;
    lines += core::json_compact_ascii(line);
    lines += eol;
  }
  if (lines.empty()) return;

  // Another program may have left the last line open; ours must start on a line of its own.
  if (lacks_final_line_break(history_file)) lines.insert(0, eol);
  // A history file made here holds what the user typed: its owner's alone, as Claude Code keeps
  // its transcripts. One that exists keeps its mode.
  core::append_file_durably(history_file, lines, core::FileAccess::owner_only);
  core::log::info("History: " + std::to_string(added) + " added, " + std::to_string(updated) +
                  " updated for " + project);
}

}  // namespace tavorin::claude
