// The requests that let a client move only what changed: /list (path, digest and size of every
// file of one category, paged) and /fetch (the content of named paths, paged by bytes). Their
// bodies are read as a stream of JSON events, so a body of the wrong shape is refused before
// any of it is built, and a list is refused at the first element past its bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/sync_store.h"

namespace tavorin::server {

// Entries of one /list page.
inline constexpr std::size_t LIST_PAGE_FILES = 5000;
// Paths one /fetch may name.
inline constexpr std::size_t MAX_FETCH_PATHS = 1000;
// Room for MAX_FETCH_PATHS of the longest paths written as \u escapes.
inline constexpr std::size_t MAX_LISTING_BODY_BYTES = 16 * 1024 * 1024;

struct ListQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::string after;  // the page starts after this path; "" for the first page
};
// /list: project, pc_name, category, after (optional text). Throws BadRequest.
ListQuery read_list_request(std::string_view body);

struct FetchQuery {
  std::string project;
  std::string pc_name;
  std::string category;
  std::vector<std::string> paths;
  std::unordered_map<std::string, HeldPrefix> held;
};
// /fetch: project, pc_name, category, paths (1 to MAX_FETCH_PATHS distinct clean relative
// paths), and optionally held: what the client already holds of some of them, as up to
// MAX_FETCH_PATHS objects of path, size and md5. Throws BadRequest.
FetchQuery read_fetch_request(std::string_view body);

// {"files": [{"path", "md5", "size"}...], "has_more": bool, "next_after": text}
std::string list_reply(const ListPage& page);
// {"files": [{"path", "md5", "content_b64"}...], "missing": [paths], "done": n}; a file sent
// from a held prefix on has "offset" and "tail_b64" in place of "content_b64".
std::string fetch_reply(const FetchPage& page);

}  // namespace tavorin::server
