// A sync server held in memory behind the client interface, for tests of the sync engine that
// run without sockets: one store of files per project and category, what each request asked,
// and hooks that let a test answer a request its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/content_chunks.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "sync/server_client.h"

namespace tavorin::test {

// Answers each request of the client interface from `files`, in the calling thread. A request
// method first records its name through note(), then builds a JSON body that reply() or
// not_found() wraps, and where the interface wants a typed reply the matching sync function parses
// that body. note() takes and releases `lock_` itself, so it has to run before a method locks the
// store: the mutex is not recursive. Tests reach `files`, `asked` and the switches directly,
// without the lock, so they should do so between syncs or inside refuse_push, which runs with the
// lock held.
class FakeServerClient : public sync::ServerClient {
 public:
  // `md5` is stored as given and not checked against `content`. Listings and version checks go by
  // it, so a test that plants a file must set both.
  struct Stored {
    std::string content;
    std::string md5;
  };
  // Files by "{project}:{category}", then by path.
  std::map<std::string, std::map<std::string, Stored>> files;
  // Off: the server answers /list with 404, as one that speaks only the classic protocol.
  bool offers_listing = true;
  // On: /info names `blocks`, and /blocks, /push/blocks and /fetch/ranges are answered from the
  // store. Off: a server from before them (no `blocks` in /info, 404 to each).
  bool offers_blocks = false;
  // Decides, for a pushed file (whole, an append or by blocks), the reason the server refuses it
  // with ("" to take it).
  std::function<std::string(const std::string& path)> refuse_push = [](const std::string&) {
    return std::string();
  };
  // Every request's name, in order.
  std::vector<std::string> asked;

  static core::ApiResult not_found() {
    core::ApiResult r;
    r.failure = core::ApiFailure::refused;
    r.status = 404;
    r.error = "HTTP 404";
    return r;
  }
  // The status is 200 for a body with "ok" false too; such a refusal shows only in the body.
  static core::ApiResult reply(core::Json value) {
    core::ApiResult r;
    r.emplace(std::move(value));
    r.status = 200;
    return r;
  }
  // Gives one entry per matching request, so the size of the result is the number of times it was
  // asked. Names match whole: "push" does not count "push/append".
  std::vector<std::string> asked_for(const std::string& name) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& a : asked)
      if (a == name) out.push_back(a);
    return out;
  }

  sync::InfoReply info(int, int) override {
    note("info");
    core::Json body{{"status", "running"}};
    // takes_blocks() looks for this entry, so the switch decides both what is announced and what
    // is answered.
    if (offers_blocks) body["blocks"] = {{"max_file_size", core::BLOCKS_MAX_FILE_SIZE}};
    return sync::info_reply_of(reply(std::move(body)));
  }
  core::ApiResult register_pc(const std::string&, const std::string&) override {
    note("register");
    return reply({{"ok", true}});
  }
  core::ApiResult projects(bool) override {
    note("projects");
    return reply({{"projects", core::Json::array()}});
  }
  core::ApiResult delete_project(const std::string&) override {
    note("project/delete");
    return not_found();
  }

  core::ApiResult list_page(const sync::CategoryHead& head, const std::string& after) override {
    note("list");
    // The request is already noted here, so a test can count listings that were turned down.
    if (!offers_listing) return not_found();
    std::lock_guard guard(lock_);
    core::Json listed = core::Json::array();
    // Indexing creates an empty category when none exists, so an unknown project lists as empty
    // instead of failing.
    for (const auto& [path, file] : files[key(head)]) {
      // `after` is exclusive and relies on the map's path order: with a.txt, b.txt and c.txt held,
      // after "b.txt" only c.txt is listed.
      if (!after.empty() && path <= after) continue;
      listed.push_back({{"path", path},
                        {"md5", file.md5},
                        {"size", static_cast<std::int64_t>(file.content.size())}});
    }
    // Everything fits one page, and the generation stays 1 whatever is pushed.
    return reply({{"files", listed}, {"has_more", false}, {"generation", 1}});
  }

  core::ApiResult fetch(const sync::CategoryHead& head, const std::vector<sync::FetchPath>& paths,
                        core::FrameReader&) override {
    // The frame reader is left untouched: contents travel as base64 inside the JSON reply.
    note("fetch");
    std::lock_guard guard(lock_);
    core::Json sent = core::Json::array();
    core::Json missing = core::Json::array();
    for (const sync::FetchPath& p : paths) {
      const auto& stored = files[key(head)];
      const auto it = stored.find(p.path);
      if (it == stored.end()) {
        missing.push_back(p.path);
        continue;
      }
      sent.push_back({{"path", p.path},
                      {"md5", it->second.md5},
                      {"content_b64", core::base64_encode(it->second.content)}});
    }
    // "done" counts the paths asked for, missing ones included: three paths with one not held give
    // two files, one missing and done 3.
    return reply(
        {{"files", sent}, {"missing", missing}, {"done", static_cast<std::int64_t>(paths.size())}});
  }

  core::ApiResult pull_page(const core::PullRequest& request) override {
    note("pull");
    std::lock_guard guard(lock_);
    core::Json sent = core::Json::array();
    // Sends the whole category in one page, including files the same PC has just pushed.
    for (const auto& [path, file] : files[request.project + ":" + request.category]) {
      sent.push_back({{"path", path}, {"content_b64", core::base64_encode(file.content)}});
    }
    return reply({{"files", sent}, {"has_more", false}});
  }

  // push() parses its body as plain JSON with base64 contents, so framed bodies are declined here.
  bool takes_frames() override { return false; }

  sync::PushReply push(sync::PushBody&& body, bool append) override {
    // `append` changes only the recorded name; both kinds of push are stored alike.
    note(append ? "push/append" : "push");
    const core::Json request = core::parse_json(std::move(body).finish());
    std::lock_guard guard(lock_);
    auto& stored =
        files[request["project"].get<std::string>() + ":" + request["category"].get<std::string>()];
    core::Json refused = core::Json::array();
    std::int64_t saved = 0;
    for (const core::Json& f : request["files"]) {
      const std::string path = f["path"].get<std::string>();
      // The hook runs under `lock_`. It may change entries of `files`, but must not call
      // asked_for() or a request method, which would lock again.
      if (const std::string why = refuse_push(path); !why.empty()) {
        refused.push_back({{"path", path}, {"reason", why}, {"detail", "refused by the test"}});
        continue;
      }
      const std::string content = *core::base64_decode_strict(f["content_b64"].get<std::string>());
      // The digest comes from the decoded bytes, so later listings agree with what is held.
      stored[path] = {content, core::md5_hex(content)};
      ++saved;
    }
    // "ok" stays true when files are refused: of three files with one refused, saved is 2 and
    // refused has one entry.
    return sync::push_reply_of(reply({{"ok", true}, {"saved", saved}, {"refused", refused}}));
  }
  sync::PushReply push_copy(const sync::CategoryHead&,
                            const std::vector<sync::CopyPath>&) override {
    note("push/copy");
    return sync::push_reply_of(not_found());
  }
  sync::PushReply push_folders(const sync::CategoryHead&,
                               const std::vector<std::string>&) override {
    // Acknowledged, but nothing is stored for folders.
    note("push folders");
    return sync::push_reply_of(reply({{"ok", true}, {"saved", 0}}));
  }

  // Asks through info(), so each call adds an "info" to `asked` and must be made without the lock.
  bool takes_blocks() override { return info(1, 15).blocks.has_value(); }

  sync::BlocksReply blocks(const sync::CategoryHead& head, const sync::ServerVersion& version,
                           const std::optional<sync::HeldStart>& held) override {
    note("blocks");
    if (!offers_blocks) return sync::blocks_reply_of(not_found());
    std::lock_guard guard(lock_);
    const Stored* copy = find(head, version);
    if (!copy) return sync::blocks_reply_of(reply({{"ok", false}, {"error", "no such copy"}}));
    // True when the caller's bytes are the start of the stored copy: for "abcdef", a held size of
    // 3 with the digest of "abc" answers "grows" and no chunk list is sent. The size is compared
    // first because substr would otherwise cut a longer claim down to the whole content.
    if (held && held->size <= static_cast<std::int64_t>(copy->content.size()) &&
        core::md5_hex(copy->content.substr(0, static_cast<std::size_t>(held->size))) == held->md5) {
      return sync::blocks_reply_of(reply({{"ok", true}, {"grows", true}}));
    }
    core::Chunker chunker;
    chunker.take(copy->content.data(), copy->content.size());
    core::Json list = core::Json::array();
    // Only length and digest are sent; a chunk's offset is the sum of the lengths before it.
    for (const core::ContentChunk& c : chunker.finish()) list.push_back({c.length, c.md5});
    return sync::blocks_reply_of(reply({{"ok", true}, {"chunks", list}}));
  }

  // Makes each file of the body from the runs of its base and the bytes sent, as the server
  // does: refused as "base" when the copy it names is no longer the one held, as "digest" when
  // what it makes has another digest than the one stated.
  sync::PushReply push_blocks(sync::BlocksBody&& body) override {
    note("push/blocks");
    if (!offers_blocks) return sync::push_reply_of(not_found());
    const std::string text = std::move(body).finish();
    core::FrameReader frames(core::BLOCKS_MAX_FILE_SIZE);
    frames.take(text.data(), text.size());
    const core::Json request = frames.finish();
    std::lock_guard guard(lock_);
    auto& stored =
        files[request["project"].get<std::string>() + ":" + request["category"].get<std::string>()];
    core::Json refused = core::Json::array();
    std::int64_t saved = 0;
    for (std::size_t i = 0; i < request["files"].size(); ++i) {
      const core::Json& f = request["files"][i];
      const std::string path = f["path"].get<std::string>();
      // Contents are matched to files by index, so `i` must stay the file's position in the
      // request, refused files included.
      const std::string sent = frames.take_content(i);
      const std::string why = [&] {
        // The hook goes before the base lookup, so a hook that replaces the stored copy makes this
        // very file fail as "base", like a push landing in between.
        if (std::string own = refuse_push(path); !own.empty()) return own;
        const auto base = stored.find(path);
        return base == stored.end() || base->second.md5 != f["base_md5"].get<std::string>()
                   ? std::string("base")
                   : std::string();
      }();
      if (!why.empty()) {
        refused.push_back({{"path", path}, {"reason", why}});
        continue;
      }
      // The base check passed, so the entry exists. It must stay unchanged until all runs are
      // copied from it.
      const std::string& base = stored[path].content;
      std::string whole;
      std::size_t taken = 0;
      for (const core::Json& run : f["blocks"]) {
        const auto from = run[0].get<std::int64_t>();
        const auto length = static_cast<std::size_t>(run[1].get<std::int64_t>());
        // A run is [offset, length]; a negative offset means the next unused bytes sent. Base
        // "abcdef", sent "XY" and runs [0,2], [-1,2], [4,2] make "ab" + "XY" + "ef" = "abXYef".
        if (from >= 0) {
          whole += base.substr(static_cast<std::size_t>(from), length);
        } else {
          whole += sent.substr(taken, length);
          taken += length;
        }
      }
      const std::string md5 = core::md5_hex(whole);
      // substr silently shortens a run that reaches past the end, and this comparison catches it.
      // The stored copy is replaced only after it passes.
      if (md5 != f["md5"].get<std::string>()) {
        refused.push_back({{"path", path}, {"reason", "digest"}});
        continue;
      }
      stored[path] = {std::move(whole), md5};
      ++saved;
    }
    return sync::push_reply_of(reply({{"ok", true}, {"saved", saved}, {"refused", refused}}));
  }

  core::ApiResult fetch_ranges(const sync::CategoryHead& head, const sync::ServerVersion& version,
                               const std::vector<sync::ByteRange>& ranges,
                               core::FrameReader& reader) override {
    note("fetch/ranges");
    if (!offers_blocks) return not_found();
    std::lock_guard guard(lock_);
    const Stored* copy = find(head, version);
    if (!copy) return reply({{"ok", false}, {"error", "no such copy"}});
    std::string bytes;
    // Ranges are joined in the order asked with nothing between them, so the caller splits them by
    // length.
    for (const sync::ByteRange& r : ranges) {
      bytes += copy->content.substr(static_cast<std::size_t>(r.offset),
                                    static_cast<std::size_t>(r.length));
    }
    // Builds a framed reply as text: signature, a head for the file, its bytes, then a closing
    // head. The md5 is that of the whole version, while the length covers only the bytes sent:
    // ranges of 100 and 50 give 150.
    std::string text(core::FRAMES_SIGNATURE);
    text += core::frame_head(
        core::json_compact_ascii(core::Json{{"path", version.path},
                                            {"md5", version.md5},
                                            {"length", static_cast<std::int64_t>(bytes.size())}}));
    text += bytes;
    text += core::frame_head("{\"ok\": true}");
    // Clears what the reader held before, then feeds it the reply; the caller takes the bytes from
    // this reader, not from the returned JSON.
    reader.restart();
    reader.take(text.data(), text.size());
    return reply(reader.finish());
  }

  sync::TombstonesReply tombstones(const std::string&, const std::string&,
                                   const std::vector<std::string>&) override {
    note("tombstones");
    return sync::tombstones_reply_of(not_found());
  }
  sync::DeletionReply delete_files(const sync::CategoryHead&,
                                   const std::vector<sync::GonePath>&) override {
    note("files/delete");
    return sync::deletion_reply_of(not_found());
  }
  core::ApiResult options(const std::string&,
                          const std::optional<std::pair<std::string, bool>>&) override {
    note("options");
    return not_found();
  }
  core::ApiResult wait(const std::vector<std::pair<std::string, std::int64_t>>&, std::int64_t, int,
                       int) override {
    // Returns at once instead of holding the request open.
    note("wait");
    return not_found();
  }
  core::ApiResult history_versions(const std::string&, const std::string&,
                                   const std::string&) override {
    note("history/versions");
    return not_found();
  }
  core::ApiResult history_files(const std::string&, bool) override {
    note("history/files");
    return not_found();
  }
  core::ApiResult history_fetch(const std::string&, std::int64_t) override {
    note("history/fetch");
    return not_found();
  }

 private:
  static std::string key(const sync::CategoryHead& head) {
    // Must match the keys push(), push_blocks() and pull_page() build by hand, or they would use
    // different stores.
    return head.project + ":" + head.category;
  }
  // The stored file at the version's path while it has the version's digest.
  const Stored* find(const sync::CategoryHead& head, const sync::ServerVersion& version) {
    const auto& stored = files[key(head)];
    const auto it = stored.find(version.path);
    // The pointer leads into `files`, so callers hold `lock_` for as long as they use it.
    return it != stored.end() && it->second.md5 == version.md5 ? &it->second : nullptr;
  }
  void note(const std::string& name) {
    std::lock_guard guard(lock_);
    asked.push_back(name);
  }
  // Mutable so that the const asked_for() can lock it.
  mutable std::mutex lock_;
};

}  // namespace tavorin::test
