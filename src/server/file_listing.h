// The replies that let a client move only what changed: /list (path, digest and size of every
// file of one category, paged) and /fetch (the content of named paths, paged by bytes). Their
// requests are read with the others, in request_checks.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/sync_store.h"

namespace tavorin::server {

// Entries of one /list page.
inline constexpr std::size_t LIST_PAGE_FILES = 5000;
// {"files": [{"path", "md5", "size"}...], "has_more": bool, "next_after": text}
// Asked `with_folders`, an empty folder is an entry with "folder": true (digest and size those of
// no content), and the reply says `"folders": true`, which tells the client it may push them.
std::string list_reply(const ListPage& page, bool with_folders = false);
// {"files": [{"path", "md5", "content_b64"}...], "missing": [paths], "done": n}; a file sent
// from a held prefix on has "offset" and "tail_b64" in place of "content_b64", and an
// executable one has "exec": true after "md5".
std::string fetch_reply(const FetchPage& page);
// The entry member `"mtime_ns": n` of a file's modification time as pushed, in /list, /fetch and
// /pull replies; nothing when the pushing PC sent none.
void put_mtime(std::string& out, const std::optional<std::int64_t>& mtime_ns);

}  // namespace tavorin::server
