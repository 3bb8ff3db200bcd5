// /list and /fetch requests and the checks of their replies.
#include "sync/server_files.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unordered_set>

#include "core/api.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/protocol.h"
#include "sync/remote_path.h"

namespace tavorin::sync {

namespace {

constexpr std::size_t FETCH_PATHS_PER_REQUEST = 1000;
// Files of a page decoded and written at once.
constexpr std::size_t FETCH_WRITER_THREADS = 6;

std::string request_head(const Config& cfg, const std::string& project,
                         const std::string& category) {
  return "{\"project\": " + json_compact_ascii(Json(project)) +
         ", \"pc_name\": " + json_compact_ascii(Json(cfg.text("pc_name"))) +
         ", \"category\": " + json_compact_ascii(Json(category));
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ListedFile listed_file(const Json& entry) {
  const Json* path = member(entry, "path");
  const Json* md5 = member(entry, "md5");
  const Json* size = member(entry, "size");
  if (!path || !path->is_string()) throw BadReply("a listed file has no path");
  const std::string& p = path->get_ref<const std::string&>();
  if (const std::string why = refused_path(p); !why.empty()) {
    throw BadReply("listed path \"" + p.substr(0, 200) + "\" refused: " + why);
  }
  if (!md5 || !md5->is_string() || !is_md5_hex(md5->get_ref<const std::string&>())) {
    throw BadReply("listed path \"" + p.substr(0, 200) + "\" has no valid MD5 digest");
  }
  if (!size || !size->is_number_integer() ||
      (!size->is_number_unsigned() && size->get<std::int64_t>() < 0) ||
      (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX)) {
    throw BadReply("listed path \"" + p.substr(0, 200) + "\" has no valid size");
  }
  return {p, md5->get<std::string>(), size->get<std::int64_t>()};
}

}  // namespace

const ListedFile* ServerListing::find(std::string_view path) const {
  const auto it = index_.find(std::string(path));
  return it == index_.end() ? nullptr : &files_[it->second];
}

void ServerListing::add(ListedFile file) {
  if (!index_.emplace(file.path, files_.size()).second) {
    throw BadReply("listed path \"" + file.path.substr(0, 200) + "\" appears twice");
  }
  files_.push_back(std::move(file));
}

ListingReply list_server_files(const Config& cfg, const std::string& project,
                               const std::string& category) {
  ListingReply out;
  ServerListing listing;
  std::string after;
  const std::string head = request_head(cfg, project, category);
  for (;;) {
    std::string body = head;
    if (!after.empty()) body += ", \"after\": " + json_compact_ascii(Json(after));
    body += "}";
    ApiResult r = api_call_text(cfg, "/list", std::move(body));
    if (r.not_found && after.empty()) return out;  // a server that speaks only the classic pull
    if (!r.reply) {
      out.reachable = false;
      return out;
    }
    const Json& reply = *r.reply;
    const Json* files = member(reply, "files");
    if (!reply.is_object() || (files && !files->is_array() && !files->is_null())) {
      throw BadReply("the listing is not an object with a list of files");
    }
    if (files && files->is_array()) {
      for (const Json& entry : *files) listing.add(listed_file(entry));
    }
    if (!counts_as_set(reply, "has_more")) break;
    const Json* next = member(reply, "next_after");
    // Pages follow in path order: a next page that does not start further on would repeat
    // the listing for ever.
    if (!next || !next->is_string() || next->get_ref<const std::string&>() <= after) {
      throw BadReply("the listing announces more files without a later starting point");
    }
    after = next->get<std::string>();
  }
  out.listing = std::move(listing);
  return out;
}

namespace {

std::string fetch_body(const std::string& head, const std::vector<std::string>& paths,
                       std::size_t from) {
  const std::size_t end = std::min(paths.size(), from + FETCH_PATHS_PER_REQUEST);
  std::string body = head + ", \"paths\": [";
  for (std::size_t i = from; i < end; ++i) {
    if (i > from) body += ", ";
    body += json_compact_ascii(Json(paths[i]));
  }
  body += "]}";
  return body;
}

// How many of the asked paths a reply answers; 0 for a reply that cannot be used.
std::size_t answered_by(const ApiResult& r, std::size_t asked) {
  const Json* done = r.reply ? member(*r.reply, "done") : nullptr;
  if (!done || !done->is_number_integer() || done->get<std::int64_t>() <= 0 ||
      done->get<std::int64_t>() > static_cast<std::int64_t>(asked)) {
    return 0;
  }
  return static_cast<std::size_t>(done->get<std::int64_t>());
}

}  // namespace

std::vector<std::string> fetch_server_files(const Config& cfg, const std::string& project,
                                            const std::string& category,
                                            const std::vector<std::string>& paths,
                                            const std::function<bool(FetchedFile&)>& take,
                                            const std::function<void()>& page_done) {
  std::vector<std::string> left;
  const std::string head = request_head(cfg, project, category);
  auto request = [&](std::size_t from) {
    return std::async(std::launch::async, [&cfg, body = fetch_body(head, paths, from)]() mutable {
      return api_call_text(cfg, "/fetch", std::move(body));
    });
  };
  std::size_t next = 0;
  std::future<ApiResult> pending;
  if (!paths.empty()) pending = request(0);
  while (next < paths.size()) {
    ApiResult r = pending.get();
    const std::size_t asked = std::min(paths.size(), next + FETCH_PATHS_PER_REQUEST) - next;
    const std::size_t answered = answered_by(r, asked);
    if (answered == 0) {
      if (r.reply) log::error("Fetch error " + project + " " + category + ": unusable reply");
      left.insert(left.end(), paths.begin() + static_cast<std::ptrdiff_t>(next), paths.end());
      return left;
    }
    // The next page travels while this one is written.
    if (next + answered < paths.size()) pending = request(next + answered);
    // A page may only hold what this request asked for, each path once.
    std::unordered_set<std::string_view> asked_now(
        paths.begin() + static_cast<std::ptrdiff_t>(next),
        paths.begin() + static_cast<std::ptrdiff_t>(next + answered));
    // The entries are checked here; decoding, digesting and writing run on a few threads.
    std::unordered_set<std::string_view> seen;
    std::vector<std::pair<std::string_view, Json*>> usable;
    Json& reply = *r.reply;
    Json* files = reply.is_object() && reply.contains("files") ? &reply["files"] : nullptr;
    if (files && files->is_array()) {
      for (Json& entry : *files) {
        std::string shown = "?";
        try {
          const Json* path = member(entry, "path");
          if (!path || !path->is_string()) throw BadReply("no path");
          shown = path->get<std::string>();
          const auto wanted = asked_now.find(shown);
          if (wanted == asked_now.end()) throw BadReply("not asked for");
          if (!seen.insert(*wanted).second) throw BadReply("sent twice");
          Json* b64 = entry.contains("content_b64") ? &entry["content_b64"] : nullptr;
          if (!b64 || !b64->is_string()) throw BadReply("no content_b64");
          usable.emplace_back(*wanted, b64);
        } catch (const BadReply& e) {
          log::error("Pull file error " + shown + ": " + e.what());
        }
      }
    }
    std::vector<char> taken(usable.size(), 0);
    std::atomic<std::size_t> next_entry{0};
    auto work = [&] {
      for (std::size_t i = next_entry++; i < usable.size(); i = next_entry++) {
        const std::string path(usable[i].first);
        std::optional<std::string> content =
            base64_decode_strict(usable[i].second->get_ref<const std::string&>());
        *usable[i].second = nullptr;  // the encoded text is not needed any more
        if (!content) {
          log::error("Pull file error " + path + ": content_b64 is not valid Base64");
          continue;
        }
        FetchedFile file{path, std::move(*content)};
        taken[i] = take(file) ? 1 : 0;
      }
    };
    {
      const std::size_t threads = std::min<std::size_t>(
          {usable.size(), std::max(1u, std::thread::hardware_concurrency()), FETCH_WRITER_THREADS});
      std::vector<std::jthread> pool;
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
    }
    std::unordered_set<std::string_view> arrived;
    for (std::size_t i = 0; i < usable.size(); ++i) {
      if (taken[i]) arrived.insert(usable[i].first);
    }
    page_done();
    for (std::size_t i = next; i < next + answered; ++i) {
      if (!arrived.contains(paths[i])) left.push_back(paths[i]);
    }
    next += answered;
  }
  return left;
}

}  // namespace tavorin::sync
