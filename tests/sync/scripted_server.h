// A loopback sync server under the test's control: it stores pushed files in memory, pages them
// back on /pull, records what it received, and lets a test replace any reply.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace httplib {
class Server;
}

namespace tavorin::test {

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url() const;

  // One received /push request, without the file content.
  struct Push {
    std::string project, pc_name, category, source;
    std::vector<std::string> paths;
    std::size_t raw_bytes = 0;
  };
  std::vector<Push> pushes() const;
  std::vector<core::Json> pull_requests() const;

  // Replaces the reply to the n-th /push (counted from 0): the returned text is sent as the
  // body with status 200; no value keeps the normal handling.
  void on_push(std::function<std::optional<std::string>(int index, const core::Json& request)> f);
  // The same for /pull.
  void on_pull(std::function<std::optional<std::string>(int index, const core::Json& request)> f);

  // Scripts the reply to "/list", "/fetch" or "/push/append" (the text, sent with status 200);
  // without a
  // script, or when it gives no value, the route answers 404.
  void on_route(const std::string& path,
                std::function<std::optional<std::string>(const core::Json& request)> f);

  // Files per /pull page of the normal handling.
  void set_page_size(std::size_t n);

  // The stored files of a project's category, in first-push order: path -> content.
  std::vector<std::pair<std::string, std::string>> stored(const std::string& project,
                                                          const std::string& category) const;
  void store(const std::string& project, const std::string& category, const std::string& path,
             const std::string& content);

 private:
  std::string handle_push(const std::string& body);
  std::string handle_pull(const std::string& body);

  mutable std::mutex mutex_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::vector<Push> pushes_;
  std::vector<core::Json> pulls_;
  std::function<std::optional<std::string>(int, const core::Json&)> push_hook_, pull_hook_;
  std::map<std::string, std::function<std::optional<std::string>(const core::Json&)>> route_hooks_;
  std::size_t page_size_ = 100;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> files_;
};

}  // namespace tavorin::test
