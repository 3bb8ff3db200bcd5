// The quiet sync's marks and its check of this PC's folders.
#include "sync/quiet_check.h"

#include <algorithm>
#include <system_error>

#include "core/api.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/protocol.h"
#include "sync/ignore_rules.h"
#include "sync/scan_record.h"
#include "sync/transfer.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

// A missing file, unparsable text and a top-level value that is not an object all give an empty
// object, so a reader finds no mark and the sync goes the full way. A mark written after that
// starts a new file holding this one project.
core::Json read_marks(const core::Config& cfg) {
  std::error_code ec;
  const fs::path file = quiet_marks_file(cfg);
  if (!fs::exists(file, ec)) return core::Json::object();
  try {
    core::Json marks = core::parse_json(core::read_file(file));
    return marks.is_object() ? marks : core::Json::object();
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

}  // namespace

fs::path quiet_marks_file(const core::Config& cfg) {
  return cfg.files().dir / "quiet-marks.json";
}

// The counter and both fingerprints are required: without any of them nothing could be compared,
// so the whole mark counts as absent. The other fields fall back to their defaults when missing or
// of the wrong type.
std::optional<QuietMark> read_quiet_mark(const core::Config& cfg, const std::string& project) {
  const core::Json marks = read_marks(cfg);
  const auto it = marks.find(project);
  if (it == marks.end() || !it->is_object()) return std::nullopt;
  const auto generation = it->find("generation");
  if (generation == it->end() || !generation->is_number_integer()) return std::nullopt;
  QuietMark mark;
  mark.generation = generation->get<std::int64_t>();
  const auto gitignore = it->find("gitignore");
  mark.gitignore = gitignore != it->end() && gitignore->is_boolean() && gitignore->get<bool>();
  // Empty text stands for a missing entry as well as one that is not a string.
  auto text = [&](const char* name) {
    const auto t = it->find(name);
    return t != it->end() && t->is_string() ? t->get<std::string>() : std::string();
  };
  mark.files_print = text("files");
  mark.claude_print = text("claude");
  // Left without a value, this makes unchanged_here skip the comparison of empty folders.
  if (const std::string folders = text("folders"); !folders.empty()) mark.folders_print = folders;
  if (mark.files_print.empty() || mark.claude_print.empty()) return std::nullopt;
  // A negative count is raised to 0, so a stored -3 cannot lower the totals sync_project reports.
  auto count = [&](const char* name) {
    const auto c = it->find(name);
    return c != it->end() && c->is_number_integer()
               ? std::max<std::int64_t>(0, c->get<std::int64_t>())
               : std::int64_t{0};
  };
  mark.names_left_out = count("names_left_out");
  mark.excluded_there = count("excluded_there");
  // write_quiet_mark stores this only above MAX_FILE_SIZE, so a missing entry means that default,
  // and a smaller stored value is raised to it.
  const auto largest = it->find("max_file_size");
  if (largest != it->end() && largest->is_number_integer()) {
    mark.max_file_size = std::max<std::int64_t>(MAX_FILE_SIZE, largest->get<std::int64_t>());
  }
  return mark;
}

void write_quiet_mark(const core::Config& cfg, const std::string& project,
                      const std::optional<QuietMark>& mark) {
  try {
    core::Json marks = read_marks(cfg);
    // Dropping a mark that is not there leaves the file unwritten.
    if (!mark && !marks.contains(project)) return;
    if (mark) {
      // The project's entry is replaced whole, so an optional field of its earlier mark does not
      // linger when the new one omits it. The other projects' marks are written back as read.
      marks[project] = {{"generation", mark->generation},
                        {"gitignore", mark->gitignore},
                        {"files", mark->files_print},
                        {"claude", mark->claude_print}};
      if (mark->folders_print) marks[project]["folders"] = *mark->folders_print;
      if (mark->names_left_out > 0) marks[project]["names_left_out"] = mark->names_left_out;
      if (mark->excluded_there > 0) marks[project]["excluded_there"] = mark->excluded_there;
      if (mark->max_file_size > MAX_FILE_SIZE)
        marks[project]["max_file_size"] = mark->max_file_size;
    } else {
      marks.erase(project);
    }
    core::write_file_atomically(quiet_marks_file(cfg), marks.dump(2), core::FileAccess::owner_only);
  } catch (const std::exception& e) {
    core::log::warning(std::string("Quiet-sync mark not saved: ") + e.what());
  }
}

std::optional<std::int64_t> server_counter(ServerClient& server, const std::string& project) {
  const auto counters = counters_in(server.wait({{project, -1}}, 1, 0, 30));
  if (!counters) return std::nullopt;
  // Only a counter under exactly this name counts; without one, sync_project drops the mark and
  // syncs in full.
  for (const auto& [name, value] : *counters)
    if (name == project) return value;
  return std::nullopt;
}

bool unchanged_here(const core::Config& cfg, const std::string& project, const fs::path& folder,
                    const fs::path& sessions, const QuietMark& mark, LeftOutCounts* left_out_here) {
  // The rules must be those the mark's sync used: with .gitignore counted differently, the walk
  // could take other files and the fingerprints would differ with nothing changed.
  const IgnoreRules own(folder, mark.gitignore);
  std::vector<std::string> empty_folders;
  LeftOutCounts files_left_out, claude_left_out;
  const std::optional<std::string> files =
      vouched_fingerprint(cfg, hash_state_key(project, core::CATEGORY_PROJECT_FILES), folder, own,
                          &empty_folders, &files_left_out, mark.max_file_size);
  if (!files || *files != mark.files_print) return false;
  if (mark.folders_print) {
    // A folder made or removed here is a change as much as a file is.
    const std::string none = core::md5_hex("");
    // The pairs only view the strings in `empty_folders` and `none`, so both must outlive the
    // fingerprint call.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const std::string& f : empty_folders) pairs.emplace_back(f, none);
    if (digests_fingerprint(pairs) != *mark.folders_print) return false;
  }
  // Session data is walked without ignore rules, as sync_category does, and its empty folders are
  // not asked for.
  const std::optional<std::string> claude =
      vouched_fingerprint(cfg, hash_state_key(project, core::CATEGORY_CLAUDE_DATA), sessions,
                          IgnoreRules::none(), nullptr, &claude_left_out, mark.max_file_size);
  if (!claude || *claude != mark.claude_print) return false;
  // Filled only once everything matched; after a false return the caller's counts are untouched.
  // With 2 project files and 1 session file excluded, `excluded` becomes 3.
  if (left_out_here) {
    *left_out_here = {files_left_out.excluded + claude_left_out.excluded,
                      files_left_out.too_large + claude_left_out.too_large};
  }
  return true;
}

}  // namespace tavorin::sync
