// The client side of /list and /fetch: what the server holds of one category, and the content
// of the paths a sync needs, both checked before anything is trusted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "sync/server_client.h"

namespace tavorin::sync {

struct ListedFile {
  std::string path;
  std::string md5;
  std::int64_t size = 0;
  // The target of a symbolic link as the pushing PC wrote it; `md5` and `size` are then those of
  // the file it points to. Empty for a plain file (and from a server that knows no links).
  std::string link = {};
  // The modification time the file had on the PC that pushed it (ns since the epoch); no value
  // from a server that does not keep it.
  std::optional<std::int64_t> mtime_ns = {};
};

// Every file of one category on the server, in the server's order, found by path in constant
// time.
class ServerListing {
 public:
  const ListedFile* find(std::string_view path) const;
  const std::vector<ListedFile>& files() const { return files_; }
  // Throws std::runtime_error for a path given twice.
  void add(ListedFile file);
  // Removes every file for which `left_out` is true.
  void drop(const std::function<bool(const ListedFile&)>& left_out);

 private:
  std::vector<ListedFile> files_;
  std::unordered_map<std::string, std::size_t> index_;
};

// An unusable reply: the description names the fault; nothing of the reply was used.
struct BadReply : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The most files one category's listing may hold: a server that lists more is not believed.
inline constexpr std::size_t MAX_LISTED_FILES = 500000;

// The listing, page by page. No value when the server does not offer /list (it answers 404).
// Throws TransferError when the server gives no reply, or (ApiFailure::bad_reply) for paging
// that does not move forward (a path listed again, a page with a path not after the previous
// page's `next_after`, a page that announces more and holds nothing, a next page that would not
// start after this one's paths) or a listing past MAX_LISTED_FILES; BadReply for a page with a
// refused path, a digest that is not 32 lowercase hexadecimal digits, or a size that is not a
// whole number of 0 or more.
// Empty folders the server lists (a server that keeps them says `"folders": true`, and only it is
// sent any) come apart from the files, in path order.
struct ListingReply {
  std::optional<ServerListing> listing;
  std::vector<std::string> folders = {};
  bool takes_folders = false;
  // The project's change counter as the first page carried it (read before its files); no value
  // from a server that sends none.
  std::optional<std::int64_t> generation;
};
ListingReply list_server_files(ServerClient& server, const core::Config& cfg,
                               const std::string& project, const std::string& category);
// list_server_files of the server `cfg` names.
ListingReply list_server_files(const core::Config& cfg, const std::string& project,
                               const std::string& category);

// One fetched file, as received: the whole content, or with `offset` set the bytes from there
// on (the server found the held prefix asked with it); `executable` when the entry's `exec` is
// set.
struct FetchedFile {
  std::string path;
  std::string content;
  std::optional<std::int64_t> offset;
  bool executable = false;
  std::optional<std::int64_t> mtime_ns = {};  // as ListedFile's
};

struct WantedFile {
  std::string path;
  std::int64_t size = 0;  // as listed
  // What this PC holds of it, when that may be its beginning: the server then sends only the
  // rest. held_size < 0 when nothing is offered.
  std::int64_t held_size = -1;
  std::string held_md5;
  // Bytes the fetch is expected to move.
  std::int64_t expected() const { return held_size >= 0 ? size - held_size : size; }
};

// Fetches `wanted` in requests of at most 1000 paths and about 4 MiB as listed, a few at once,
// each answered in pages by bytes for as many pages as it takes. `take` gets every file of a
// page (content decoded, path one that was asked for, a tail only from the offset it was asked
// for) and says whether it was used; then
// `page_done` runs. Both are called from several threads at once, for different paths. Returns
// the paths that did not arrive: not held any more, or refused. Entries that cannot be used are
// logged. A request the server gives no reply to, or answers with a page that answers none of
// its paths (ApiFailure::bad_reply), throws TransferError once the requests under way have
// ended; the pages taken before it stay taken.
std::vector<std::string> fetch_server_files(ServerClient& server, const core::Config& cfg,
                                            const std::string& project, const std::string& category,
                                            const std::vector<WantedFile>& wanted,
                                            const std::function<bool(FetchedFile&)>& take,
                                            const std::function<void()>& page_done);

}  // namespace tavorin::sync
