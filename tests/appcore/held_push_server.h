// A loopback sync server that holds a sync in the middle of its pushes: it lists what it
// stores, so a sync plans its files at once, and keeps the second push of files waiting until
// the test lets it go. A test then sees a job that has moved part of its plan, for as long as
// it looks, without depending on how fast the machine is.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "core/digest.h"
#include "core/json_text.h"
#include "scripted_server.h"

namespace tavorin::test {

class HeldPushServer {
 public:
  HeldPushServer() {
    held_ = released_.get_future().share();
    server_.on_route("/list", [this](const core::Json& request) -> std::optional<std::string> {
      core::Json files = core::Json::array();
      for (const auto& [path, content] :
           server_.stored(request.value("project", ""), request.value("category", "")))
        files.push_back(
            {{"path", path}, {"md5", core::md5_hex(content)}, {"size", content.size()}});
      return core::Json{{"files", files}, {"has_more", false}}.dump();
    });
    server_.on_push([held = held_](int index, const core::Json&) -> std::optional<std::string> {
      // Bounded, so that a test that fails before letting go still ends.
      if (index == 1) held.wait_for(std::chrono::seconds(30));
      return std::nullopt;
    });
  }
  ~HeldPushServer() { release(); }

  std::string url() const { return server_.url(); }
  // Lets the held push, and every later one, through.
  void release() {
    if (!released_once_) released_.set_value();
    released_once_ = true;
  }

 private:
  std::promise<void> released_;
  std::shared_future<void> held_;
  bool released_once_ = false;
  ScriptedServer server_;
};

}  // namespace tavorin::test
