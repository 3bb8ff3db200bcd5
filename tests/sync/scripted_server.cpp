// The loopback sync server of the sync tests.
#include "scripted_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "core/digest.h"

namespace tavorin::test {

// Routes are set up first, then the port is bound, and then the thread starts to listen, so url()
// is valid once the constructor returns. The handlers capture `this` and run on the server's
// threads, which is why the state they share with the test is guarded by mutex_.
ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) {
  // 200 MiB. Base64 makes a /push body about a third larger than the files it carries.
  server_->set_payload_max_length(200u * 1024 * 1024);
  // A connection carries one request: none is left open for stop() to wait out.
  server_->set_keep_alive_max_count(1);
  server_->Post("/push", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(handle_push(req.body), "application/json");
  });
  server_->Post("/pull", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(handle_pull(req.body), "application/json");
  });
  // Like a server that predates them, it answers /list, /fetch, /push/append and /push/copy with
  // 404 unless a test scripts them.
  for (const char* path : {"/list", "/fetch", "/push/append", "/push/copy"}) {
    server_->Post(path, [this, path = std::string(path)](const httplib::Request& req,
                                                         httplib::Response& res) {
      // The script is copied under the lock and called after its release. It may therefore call
      // store(), stored() or on_route() on this server, which would deadlock on the non-recursive
      // mutex if it were still held.
      std::function<std::optional<std::string>(const core::Json&)> hook;
      {
        std::lock_guard lock(mutex_);
        if (auto it = route_hooks_.find(path); it != route_hooks_.end()) hook = it->second;
      }
      std::optional<std::string> reply;
      // The body is parsed just for a script; without one, any body gets the 404.
      if (hook) reply = hook(core::parse_json(req.body));
      if (!reply) {
        res.status = 404;
        res.set_content(R"({"ok": false, "error": "unknown endpoint"})", "application/json");
        return;
      }
      res.set_content(*reply, "application/json");
    });
  }
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for at most 500 * 2 ms, about one second, until the server runs, and then goes on either
  // way.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ScriptedServer::~ScriptedServer() {
  // stop() makes listen_after_bind() return, which lets the join end. The join must come before
  // the members are destroyed, since the handlers use them and a std::thread that is still
  // joinable ends the process in its destructor.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ScriptedServer::Push> ScriptedServer::pushes() const {
  // The copy is a snapshot taken under the lock; requests that arrive later do not change it.
  std::lock_guard lock(mutex_);
  return pushes_;
}

std::vector<core::Json> ScriptedServer::pull_requests() const {
  std::lock_guard lock(mutex_);
  return pulls_;
}

void ScriptedServer::on_push(std::function<std::optional<std::string>(int, const core::Json&)> f) {
  std::lock_guard lock(mutex_);
  // Takes effect from the next request that reads the hook; one that has already copied the old
  // hook finishes with it. An empty function brings back the normal handling.
  push_hook_ = std::move(f);
}

void ScriptedServer::on_pull(std::function<std::optional<std::string>(int, const core::Json&)> f) {
  std::lock_guard lock(mutex_);
  pull_hook_ = std::move(f);
}

void ScriptedServer::on_route(const std::string& path,
                              std::function<std::optional<std::string>(const core::Json&)> f) {
  std::lock_guard lock(mutex_);
  route_hooks_[path] = std::move(f);
}

void ScriptedServer::set_page_size(std::size_t n) {
  std::lock_guard lock(mutex_);
  // Must be at least 1: with 0 a page is empty and its next_offset equals the offset asked for, so
  // a client would not move on.
  page_size_ = n;
}

std::vector<std::pair<std::string, std::string>> ScriptedServer::stored(
    const std::string& project, const std::string& category) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(project + ":" + category);
  return it == files_.end() ? std::vector<std::pair<std::string, std::string>>{} : it->second;
}

void ScriptedServer::store(const std::string& project, const std::string& category,
                           const std::string& path, const std::string& content) {
  std::lock_guard lock(mutex_);
  auto& list = files_[project + ":" + category];
  for (auto& [p, c] : list) {
    if (p == path) {
      // A file pushed again is replaced where it stands, so its position, and with it the /pull
      // offsets of the others, stays the same.
      c = content;
      return;
    }
  }
  list.emplace_back(path, content);
}

std::string ScriptedServer::handle_push(const std::string& body) {
  const core::Json request = core::parse_json(body);
  Push push;
  push.project = request.value("project", "");
  push.pc_name = request.value("pc_name", "");
  push.category = request.value("category", "");
  push.source = request.value("source", "");
  std::vector<std::pair<std::string, std::string>> decoded;
  for (const core::Json& f : request.at("files")) {
    // Decoding comes before anything is recorded, and value() throws on text that is not strict
    // Base64, so such a push leaves neither a record nor a stored file.
    std::string content =
        core::base64_decode_strict(f.at("content_b64").get<std::string>()).value();
    push.paths.push_back(f.at("path").get<std::string>());
    push.raw_bytes += content.size();
    decoded.emplace_back(push.paths.back(), std::move(content));
  }
  std::function<std::optional<std::string>(int, const core::Json&)> hook;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    // The count before the push is added is its index, starting at 0. Both steps share one lock,
    // so two pushes at the same time get different indexes.
    index = static_cast<int>(pushes_.size());
    pushes_.push_back(push);
    hook = push_hook_;
  }
  if (hook) {
    // A scripted reply skips the storing below, but the push has already been recorded.
    if (auto reply = hook(index, request)) return *reply;
  }
  // store() takes the mutex itself, so the lock above must be released by now.
  for (auto& [path, content] : decoded) store(push.project, push.category, path, content);
  return core::Json{{"ok", true}, {"saved", decoded.size()}}.dump();
}

std::string ScriptedServer::handle_pull(const std::string& body) {
  const core::Json request = core::parse_json(body);
  std::function<std::optional<std::string>(int, const core::Json&)> hook;
  int index = 0;
  std::size_t page_size = 0;
  {
    std::lock_guard lock(mutex_);
    index = static_cast<int>(pulls_.size());
    pulls_.push_back(request);
    hook = pull_hook_;
    page_size = page_size_;
  }
  if (hook) {
    if (auto reply = hook(index, request)) return *reply;
  }
  const auto list = stored(request.value("project", ""), request.value("category", ""));
  const std::size_t offset = request.value("offset", std::size_t{0});
  core::Json files = core::Json::array();
  std::size_t i = offset;
  // With 250 files and pages of 100, offset 200 ends at i = 250: has_more is false and next_offset
  // is 0. An offset past the end gives an empty page.
  for (; i < list.size() && i < offset + page_size; ++i) {
    files.push_back(
        {{"path", list[i].first}, {"content_b64", core::base64_encode(list[i].second)}});
  }
  const bool more = i < list.size();
  return core::Json{{"files", files}, {"has_more", more}, {"next_offset", more ? i : 0}}.dump();
}

}  // namespace tavorin::test
