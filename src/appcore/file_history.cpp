// The history as the app and tavorin-cli show it.
#include "appcore/file_history.h"

#include <algorithm>

#include "appcore/failure_cause.h"
#include "appcore/project_paths.h"
#include "appcore/project_rows.h"
#include "appcore/texts.h"
#include "claude/session_dir.h"
#include "core/json_text.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/project_list.h"
#include "core/protocol.h"
#include "sync/path_text.h"

namespace tavorin::appcore {
namespace {

// Lists a project's history, restores a chosen version and formats versions as lines or cells. The
// listing and restoring functions catch standard exceptions and report them through `ok`, `cause`
// and `status`, so callers test `ok` rather than catch. A file is identified by category and path;
// for display the two are joined into one string, with this prefix marking session files, and
// history_path_of splits it again.
constexpr std::string_view SESSION_PREFIX = "claude-data:";

// Shows minutes but no seconds, so two versions saved within one minute look alike here and differ
// by their id.
std::string date_of(std::int64_t seconds) {
  return core::local_time_text("%d/%m/%Y %H:%M", static_cast<std::time_t>(seconds));
}

}  // namespace

std::string shown_history_path(const std::string& category, const std::string& path) {
  return category == core::CATEGORY_CLAUDE_DATA ? std::string(SESSION_PREFIX) + path : path;
}

// Undoes shown_history_path: "claude-data:a/b" gives the session category and "a/b", while
// "src\main.cpp" gives the project category and "src/main.cpp". Backslashes are converted only for
// project files; what follows the prefix is kept as typed.
std::pair<std::string, std::string> history_path_of(const std::string& shown) {
  if (shown.starts_with(SESSION_PREFIX)) {
    return {core::CATEGORY_CLAUDE_DATA, shown.substr(SESSION_PREFIX.size())};
  }
  std::string path = shown;
  std::replace(path.begin(), path.end(), '\\', '/');
  return {core::CATEGORY_PROJECT_FILES, path};
}

HistoryListing history_files(const core::Config& cfg, const std::string& name, bool deleted_only) {
  HistoryListing out;
  try {
    out.files = sync::list_history_files(cfg, name, deleted_only);
    // Reached only when the call did not throw; the status below is composed for the other case.
    out.ok = true;
  } catch (const sync::HistoryUnsupported&) {
    out.cause = text::HISTORY_UNSUPPORTED;
  } catch (const std::exception& e) {
    out.cause = failure_cause(cfg, e);
  }
  if (!out.ok) out.status = text::history_failed(name) + ": " + out.cause;
  return out;
}

VersionListing file_versions(const core::Config& cfg, const std::string& name,
                             const std::string& category, const std::string& path) {
  VersionListing out;
  try {
    out.versions = sync::list_versions(cfg, name, category, path);
    out.ok = true;
  } catch (const sync::HistoryUnsupported&) {
    out.cause = text::HISTORY_UNSUPPORTED;
  } catch (const std::exception& e) {
    out.cause = failure_cause(cfg, e);
  }
  if (!out.ok) out.status = text::history_failed(name) + ": " + out.cause;
  return out;
}

// An `id` of 0 leaves the choice to version_to_restore; any other must match an id in the list
// fetched here. Each way of finding nothing sets `cause` and leaves `ok` alone, so it ends in the
// same failure block as an exception.
RestoreOutcome restore_file(core::Config& cfg, const std::string& name, const std::string& category,
                            const std::string& path, std::int64_t id) {
  RestoreOutcome out;
  const std::string shown = shown_history_path(category, path);
  try {
    const std::string folder_text = core::project_folder(cfg, name);
    if (folder_text.empty()) {
      out.cause = text::not_a_project_here(name);
    } else {
      const std::vector<sync::FileVersion> versions =
          sync::list_versions(cfg, name, category, path);
      std::optional<sync::FileVersion> chosen;
      if (id == 0) {
        chosen = sync::version_to_restore(versions);
        // An empty list and a list that offers nothing to go back to are told apart.
        if (!chosen)
          out.cause = versions.empty() ? text::no_versions(shown) : text::no_earlier_version(shown);
      } else {
        // The loop does not stop at a match, so the last one would win if an id came twice.
        for (const sync::FileVersion& v : versions) {
          if (v.id == id) chosen = v;
        }
        if (!chosen) out.cause = text::no_such_version(shown, id);
      }
      if (chosen) {
        const std::filesystem::path local = sync::path_from_utf8(folder_text);
        // Session files are restored under the folder find_claude_dir derives from the project's
        // path, not under the project itself.
        const std::filesystem::path folder =
            category == core::CATEGORY_CLAUDE_DATA ? claude::find_claude_dir(local).first : local;
        out.restored = sync::restore_version(cfg, name, folder, versions, *chosen);
        out.ok = true;
        out.status = out.restored.unchanged
                         ? text::restore_unchanged(shown, date_of(chosen->saved_at))
                         : text::restored(shown, date_of(chosen->saved_at), out.restored.kept_as);
      }
    }
  } catch (const sync::HistoryUnsupported&) {
    out.cause = text::HISTORY_UNSUPPORTED;
  } catch (const std::exception& e) {
    out.cause = failure_cause(cfg, e);
  }
  // The status names the file as displayed, while the log keeps the raw category and path.
  if (!out.ok) {
    out.status = text::restore_failed(shown) + ": " + out.cause;
    core::log::error("Restore " + name + " " + category + " " + path + " failed: " + out.cause);
  }
  return out;
}

VersionCells version_cells(const sync::FileVersion& v) {
  VersionCells c;
  c.id = v.id;
  c.date = date_of(v.saved_at);
  c.size = format_size(v.size);
  c.pc = v.pc_name.empty() ? "-" : v.pc_name;
  // Being current takes precedence over a recorded deleter. A version with neither keeps an empty
  // note, which version_line then leaves out along with its separator.
  if (v.current()) {
    c.note = text::VERSION_CURRENT;
  } else if (!v.deleted_by.empty()) {
    c.note = text::deleted_by(v.deleted_by, date_of(v.replaced_at));
  }
  return c;
}

// Empty for the current version, as nothing has replaced it yet and `replaced_at` is not
// consulted.
std::string version_cells_ended(const sync::FileVersion& v) {
  return v.current() ? std::string() : date_of(v.replaced_at);
}

std::string version_line(const sync::FileVersion& v) {
  const VersionCells c = version_cells(v);
  std::string line = std::to_string(c.id) + "  " + c.date + "  " + c.size + "  " + c.pc;
  if (!c.note.empty()) line += "  " + c.note;
  return line;
}

// The newest version of a deleted file carries the deletion: its `replaced_at` is shown as the
// time, and a dash stands in when no deleter is recorded.
std::string deleted_line(const sync::HistoryFile& f) {
  const sync::FileVersion& v = f.newest;
  return shown_history_path(f.category, f.path) + "  " +
         text::deleted_by(v.deleted_by.empty() ? "-" : v.deleted_by, date_of(v.replaced_at)) +
         ", " + format_size(v.size) + ", " + text::version_word(v.id);
}

}  // namespace tavorin::appcore
