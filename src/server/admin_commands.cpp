// keys add/list/revoke, backup and check: each opens the data folder as the server does and
// leaves it as the server expects to find it.
#include "server/admin_commands.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iomanip>

#include "core/local_time.h"
#include "server/access_keys.h"
#include "server/data_folder.h"
#include "server/sync_store.h"

namespace tavorin::server {

namespace {

// Runs one administrator's command per call and turns its outcome into text and an exit status.
// run_admin_command resolves the key file, then branches on the command: the key commands work on
// that file, while backup and check open a SyncStore on the data folder. Before a SyncStore is
// opened here, has_database must have found tavorin.db and require_owner must have accepted the
// folder's owner. The helpers report failure by throwing, and the single catch in
// run_admin_command writes the text to `err` and returns 1.
std::string user_name(uid_t uid) {
  struct passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

// SQLite makes its -wal and -shm files with the running user as owner: the serving user would
// then no longer open its own database.
void require_owner(const std::filesystem::path& dir) {
  struct stat st {};
  // A folder that cannot be examined is not refused here: `keys add` calls this before the folder
  // need exist and creates it afterwards.
  if (::stat(dir.c_str(), &st) != 0) return;
  // The effective user is the one compared, because new files are created under that id.
  if (st.st_uid == ::geteuid()) return;
  std::string owner = user_name(st.st_uid);
  throw std::runtime_error(dir.string() + " belongs to " + owner +
                           "; run this as that user (sudo -u " + owner + " tavorin-server ...)");
}

bool has_database(const ServerOptions& options) {
  std::error_code ec;
  // With an empty data_dir the joined path would be plain "tavorin.db" in the working directory,
  // so that case is ruled out first. The error_code overload makes a missing or unreachable path
  // answer false instead of throwing.
  return !options.data_dir.empty() &&
         std::filesystem::is_regular_file(options.data_dir / "tavorin.db", ec);
}

void require_database(const ServerOptions& options) {
  if (!has_database(options)) {
    throw std::runtime_error("no database in " + options.data_dir.string() +
                             " (tavorin.db is missing)");
  }
}

void list_keys(const ServerOptions& options, std::ostream& out) {
  std::filesystem::path file = options.effective_api_key_file();
  AccessKeys keys = AccessKeys::from_file(file, false);
  std::unordered_map<std::string, std::int64_t> uses;
  if (has_database(options)) {
    require_owner(options.data_dir);
    SyncStore store(options.data_dir);
    // Without a database `uses` stays empty, so a key file named on its own can still be listed,
    // each key showing "never".
    uses = store.key_uses();
  }
  // 5 is the length of the heading "LABEL", the narrowest the column may be. A longest label of 12
  // characters gives a column of 14, two blanks included. setw holds for one item only and is
  // repeated in each row, while std::left stays in force.
  std::size_t width = 5;
  for (const AccessKey& key : keys.keys()) width = std::max(width, key.label.size());
  out << std::left << std::setw(static_cast<int>(width) + 2) << "LABEL"
      << "LAST USED\n";
  for (const AccessKey& key : keys.keys()) {
    auto used = uses.find(hex_of(key.digest));
    out << std::setw(static_cast<int>(width) + 2) << key.label
        << (used == uses.end() ? std::string("never")
                               : core::local_time_text("%Y-%m-%d %H:%M:%S",
                                                       static_cast<std::time_t>(used->second)))
        << (key.plain ? "  (kept in plain text)" : "") << "\n";
  }
  if (keys.size() == 0) out << "(no keys in " << file.string() << ")\n";
}

int check(const ServerOptions& options, std::ostream& out) {
  require_database(options);
  require_owner(options.data_dir);
  SyncStore store(options.data_dir);
  StoreCheck found = store.check();
  out << (options.data_dir / "tavorin.db").string() << ": " << found.projects << " projects, "
      << found.files << " files, " << found.bytes << " bytes\n";
  for (const std::string& problem : found.problems) out << "problem: " << problem << "\n";
  if (found.problems.empty()) {
    out << "no problems found\n";
    return 0;
  }
  out << found.problems.size() << " problems found\n";
  return 3;
}

}  // namespace

int run_admin_command(const ServerOptions& options, std::ostream& out, std::ostream& err) {
  try {
    std::filesystem::path key_file = options.effective_api_key_file();
    switch (options.command) {
      case Command::keys_add: {
        // Only when the key file falls inside the data folder is that folder checked and prepared.
        // The owner test comes first, so a folder of another user is refused before anything is
        // changed.
        if (!options.data_dir.empty() && options.api_key_file.empty()) {
          require_owner(options.data_dir);
          create_private_folder(options.data_dir);
        }
        std::string key = add_key(key_file, options.label);
        out << key << "\n";
        // The notice goes to `err` so that `out` holds nothing but the key and can be piped or
        // captured.
        err << "Added the key " << options.label << " to " << key_file.string()
            << "; give it to that PC now: it is not shown again\n";
        return 0;
      }
      case Command::keys_revoke:
        revoke_key(key_file, options.label);
        err << "Revoked the key " << options.label << "; the server refuses it from now on\n";
        return 0;
      case Command::keys_list:
        list_keys(options, out);
        return 0;
      case Command::backup:
        require_database(options);
        require_owner(options.data_dir);
        {
          SyncStore store(options.data_dir);
          store.backup_to(options.backup_file);
        }
        out << "Backed up " << (options.data_dir / "tavorin.db").string() << " to "
            << options.backup_file.string() << "\n";
        return 0;
      case Command::check:
        return check(options, out);
      case Command::serve:
        break;
    }
    err << "tavorin-server: nothing to do\n";
    return 1;
  } catch (const std::exception& e) {
    err << "tavorin-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tavorin::server
