// /list and /fetch requests and the checks of their replies.
#include "sync/server_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/protocol.h"
#include "sync/remote_path.h"
#include "sync/server_client.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {

namespace {

constexpr std::size_t FETCH_PATHS_PER_REQUEST = 1000;
// Content a request asks for: half the server's usual page, so that most are answered at once.
constexpr std::int64_t FETCH_GROUP_BYTES = 4 * 1024 * 1024;
// Requests travelling at once, each written as it arrives.
constexpr std::size_t FETCH_STREAMS = 3;

const core::Json* member(const core::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ListedFile listed_file(const core::Json& entry) {
  const core::Json* path = member(entry, "path");
  const core::Json* md5 = member(entry, "md5");
  const core::Json* size = member(entry, "size");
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
  ListedFile listed{p, md5->get<std::string>(), size->get<std::int64_t>()};
  if (const core::Json* link = member(entry, "link"); link && !link->is_null()) {
    if (!link->is_string())
      throw BadReply("listed path \"" + p.substr(0, 200) + "\" has a link that is not text");
    listed.link = link->get<std::string>();
  }
  listed.mtime_ns = core::entry_mtime_ns(entry);
  return listed;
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

void ServerListing::drop(const std::function<bool(const ListedFile&)>& left_out) {
  std::erase_if(files_, left_out);
  index_.clear();
  for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].path, i);
}

ListingReply list_server_files(const core::Config& cfg, const std::string& project,
                               const std::string& category) {
  HttpServerClient server(cfg);
  return list_server_files(server, cfg, project, category);
}

ListingReply list_server_files(ServerClient& server, const core::Config& cfg,
                               const std::string& project, const std::string& category) {
  ListingReply out;
  ServerListing listing;
  std::string after;
  const CategoryHead head{project, cfg.pc_name(), category};
  auto stuck = [&](const std::string& what) {
    return TransferError(
        core::bad_reply(core::ReplyFault::listing_stuck, 0,
                        "the listing of " + project + " " + category + " " + what));
  };
  for (;;) {
    core::ApiResult r = server.list_page(head, after);
    if (r.not_found() && after.empty()) return out;  // a server that speaks only the classic pull
    if (!r) throw TransferError(r);
    const core::Json& reply = *r;
    const core::Json* files = member(reply, "files");
    if (!reply.is_object() || (files && !files->is_array() && !files->is_null())) {
      throw BadReply("the listing is not an object with a list of files");
    }
    if (after.empty()) {
      const core::Json* counter = member(reply, "generation");
      if (counter && counter->is_number_integer()) out.generation = counter->get<std::int64_t>();
    }
    const std::size_t before = listing.files().size() + out.folders.size();
    if (core::counts_as_set(reply, "folders")) out.takes_folders = true;
    std::string page_last;  // the page's greatest path
    if (files && files->is_array()) {
      if (listing.files().size() + files->size() > MAX_LISTED_FILES) {
        throw TransferError(core::bad_reply(
            core::ReplyFault::listing_too_long, static_cast<std::int64_t>(MAX_LISTED_FILES),
            "the listing of " + project + " " + category + " goes on past " +
                std::to_string(MAX_LISTED_FILES) + " files"));
      }
      for (const core::Json& entry : *files) {
        ListedFile file = listed_file(entry);
        if (core::counts_as_set(entry, "folder")) {
          if (!after.empty() && file.path <= after) {
            throw stuck("goes back to \"" + file.path.substr(0, 200) + "\"");
          }
          if (!out.folders.empty() && file.path <= out.folders.back()) {
            throw stuck("repeats \"" + file.path.substr(0, 200) + "\"");
          }
          if (page_last.empty() || file.path > page_last) page_last = file.path;
          out.folders.push_back(std::move(file.path));
          continue;
        }
        // Each page starts after the one before: a page that goes back, or a path listed
        // again, would be a listing the server could repeat for ever.
        if (listing.find(file.path)) throw stuck("repeats \"" + file.path.substr(0, 200) + "\"");
        if (!after.empty() && file.path <= after) {
          throw stuck("goes back to \"" + file.path.substr(0, 200) + "\"");
        }
        if (page_last.empty() || file.path > page_last) page_last = file.path;
        listing.add(std::move(file));
      }
    }
    if (!core::counts_as_set(reply, "has_more")) break;
    if (listing.files().size() + out.folders.size() == before) {
      throw stuck("announces more files in an empty page");
    }
    const core::Json* next = member(reply, "next_after");
    // A next page that does not start at this page's end or further on would repeat it.
    if (!next || !next->is_string() || next->get_ref<const std::string&>() < page_last) {
      throw stuck("announces more files without a later starting point");
    }
    after = next->get<std::string>();
  }
  out.listing = std::move(listing);
  return out;
}

namespace {

std::vector<FetchPath> fetch_paths(const std::vector<const WantedFile*>& paths, std::size_t from) {
  std::vector<FetchPath> out;
  out.reserve(paths.size() - from);
  for (std::size_t i = from; i < paths.size(); ++i)
    out.push_back({paths[i]->path, paths[i]->held_size, paths[i]->held_md5});
  return out;
}

// How many of the asked paths a reply answers; 0 for a reply that cannot be used.
std::size_t answered_by(const core::ApiResult& r, std::size_t asked) {
  const core::Json* done = r ? member(*r, "done") : nullptr;
  if (!done || !done->is_number_integer() || done->get<std::int64_t>() <= 0 ||
      done->get<std::int64_t>() > static_cast<std::int64_t>(asked)) {
    return 0;
  }
  return static_cast<std::size_t>(done->get<std::int64_t>());
}

// Hands the usable files of one reply to `take`; returns the paths it took.
// A reply in frames holds each file's content raw in `frames`, beside its record.
std::unordered_set<std::string_view> take_reply(
    core::Json& reply, const std::unordered_map<std::string_view, const WantedFile*>& asked,
    core::FrameReader& frames, const std::function<bool(FetchedFile&)>& take) {
  std::unordered_set<std::string_view> seen, arrived;
  core::Json* files = reply.is_object() && reply.contains("files") ? &reply["files"] : nullptr;
  if (!files || !files->is_array()) return arrived;
  std::size_t index = 0;
  for (core::Json& entry : *files) {
    const std::size_t frame = index++;
    std::string shown = "?";
    try {
      const core::Json* path = member(entry, "path");
      if (!path || !path->is_string()) throw BadReply("no path");
      shown = path->get<std::string>();
      const auto wanted = asked.find(shown);
      if (wanted == asked.end()) throw BadReply("not asked for");
      if (!seen.insert(wanted->first).second) throw BadReply("sent twice");
      std::optional<std::int64_t> offset;
      const char* member_name = "content_b64";
      if (frames.framed() ? entry.contains("offset") : entry.contains("tail_b64")) {
        // Only the rest of what this PC said it holds, never a part of anything else.
        const core::Json* at = member(entry, "offset");
        const std::int64_t held = wanted->second->held_size;
        if (held < 0 || !at || !at->is_number_integer() || at->get<std::int64_t>() != held) {
          throw BadReply("a tail from an offset that was not asked for");
        }
        offset = held;
        member_name = "tail_b64";
      }
      std::optional<std::string> content;
      if (frames.framed()) {
        content = frames.take_content(frame);
      } else {
        core::Json* b64 = entry.contains(member_name) ? &entry[member_name] : nullptr;
        if (!b64 || !b64->is_string()) throw BadReply(std::string("no ") + member_name);
        content = core::base64_decode_strict(b64->get_ref<const std::string&>());
        *b64 = nullptr;  // the encoded text is not needed any more
        if (!content) throw BadReply(std::string(member_name) + " is not valid Base64");
      }
      FetchedFile file{shown, std::move(*content), offset, core::counts_as_set(entry, "exec"),
                       core::entry_mtime_ns(entry)};
      if (take(file)) arrived.insert(wanted->first);
    } catch (const BadReply& e) {
      core::log::error_once("Pull file error " + shown + ": " + e.what());
    }
  }
  return arrived;
}

}  // namespace

std::vector<std::string> fetch_server_files(ServerClient& server, const core::Config& cfg,
                                            const std::string& project, const std::string& category,
                                            const std::vector<WantedFile>& wanted,
                                            const std::function<bool(FetchedFile&)>& take,
                                            const std::function<void()>& page_done) {
  // Requests sized by the listing, so that each is usually answered by one page and several
  // can travel at once; a request the server answers only in part is asked again for the rest.
  std::vector<std::vector<const WantedFile*>> groups;
  std::int64_t group_bytes = 0;
  for (const WantedFile& w : wanted) {
    if (groups.empty() || groups.back().size() == FETCH_PATHS_PER_REQUEST ||
        (!groups.back().empty() && group_bytes + w.expected() > FETCH_GROUP_BYTES)) {
      groups.emplace_back();
      group_bytes = 0;
    }
    groups.back().push_back(&w);
    group_bytes += w.expected();
  }
  const CategoryHead head{project, cfg.pc_name(), category};
  std::mutex left_lock;
  std::vector<std::string> left;
  std::optional<core::ApiResult> lost;  // the first request the server gave no reply to
  std::atomic<std::size_t> next_group{0};
  auto stream = [&] {
    // A file's content is held once, raw, when the server answers in frames.
    core::FrameReader frames(fetch_reply_limit());
    for (std::size_t g = next_group++; g < groups.size(); g = next_group++) {
      const std::vector<const WantedFile*>& group = groups[g];
      std::size_t from = 0;
      while (from < group.size()) {
        core::ApiResult r = server.fetch(head, fetch_paths(group, from), frames);
        if (!r) {
          // Every later request would meet the same server: the others stop after theirs.
          std::lock_guard guard(left_lock);
          if (!lost) lost = std::move(r);
          next_group = groups.size();
          return;
        }
        const std::size_t answered = answered_by(r, group.size() - from);
        if (answered == 0) {
          // A page must answer at least one path: asking again would get the same page.
          std::lock_guard guard(left_lock);
          if (!lost) {
            lost = core::bad_reply(core::ReplyFault::paging_stuck, 0,
                                   "a /fetch page of " + project + " " + category +
                                       " answers none of the paths asked for (no valid done)");
          }
          next_group = groups.size();
          return;
        }
        // A page may only hold what this request asked for, each path once.
        std::unordered_map<std::string_view, const WantedFile*> asked;
        for (std::size_t i = from; i < from + answered; ++i)
          asked.emplace(group[i]->path, group[i]);
        const auto arrived = take_reply(*r, asked, frames, take);
        r.reset();
        page_done();
        std::lock_guard guard(left_lock);
        for (std::size_t i = from; i < from + answered; ++i) {
          if (!arrived.contains(group[i]->path)) left.push_back(group[i]->path);
        }
        from += answered;
      }
    }
  };
  {
    std::vector<std::jthread> others;
    for (std::size_t t = 1; t < std::min(FETCH_STREAMS, groups.size()); ++t) {
      others.emplace_back(stream);
    }
    stream();
  }
  if (lost) throw TransferError(*lost);
  return left;
}

}  // namespace tavorin::sync
