// The real Claude Code CLI (TAVORIN_CLAUDE_CLI, else `claude` on the PATH; skipped without one)
// against a fake Anthropic API on loopback, two simulated PCs and a real tavorin-server: A's turn,
// a later turn on B, synced both ways in either order, and `claude --continue` on A and on B goes
// on from B's turn.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../support/loopback_server.h"
#include "claude/session_dir.h"
#include "core/json_text.h"
#include "core/settings.h"
#include "server/sync_server.h"
#include "sync/project_sync.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

namespace {

// A fake Anthropic API on loopback: every /v1/messages gets one short text, streamed when the
// request asks for a stream, and anything else an empty object.
void serve_fake_api(httplib::Server& api) {
  api.Post(R"(/v1/messages.*)", [](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find("count_tokens") != std::string::npos) {
      res.set_content(R"({"input_tokens": 1})", "application/json");
      return;
    }
    const core::Json body = core::Json::parse(req.body, nullptr, false);
    core::Json message = {{"id", "msg_fake"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"model", body.is_object() ? body.value("model", "m") : "m"},
                          {"content", core::Json::array()},
                          {"stop_reason", nullptr},
                          {"stop_sequence", nullptr},
                          {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
    if (!body.is_object() || !body.value("stream", false)) {
      message["content"] = core::Json::array({{{"type", "text"}, {"text", "ok"}}});
      message["stop_reason"] = "end_turn";
      res.set_content(message.dump(), "application/json");
      return;
    }
    std::string events;
    auto event = [&](const char* type, const core::Json& data) {
      events += std::string("event: ") + type + "\ndata: " + data.dump() + "\n\n";
    };
    event("message_start", {{"type", "message_start"}, {"message", message}});
    event("content_block_start", {{"type", "content_block_start"},
                                  {"index", 0},
                                  {"content_block", {{"type", "text"}, {"text", ""}}}});
    event("content_block_delta", {{"type", "content_block_delta"},
                                  {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", "ok"}}}});
    event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    event("message_delta", {{"type", "message_delta"},
                            {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", 1}}}});
    event("message_stop", {{"type", "message_stop"}});
    res.set_content(events, "text/event-stream");
  });
  api.Get(R"(.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
}

// The Claude Code binary the test runs: TAVORIN_CLAUDE_CLI, else `claude` on the PATH; empty
// when there is neither.
std::string claude_cli() {
  if (const char* named = std::getenv("TAVORIN_CLAUDE_CLI"); named && *named) return named;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "claude";
    std::error_code ec;
    if (end > start && fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    start = end + 1;
  }
  return {};
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One simulated PC: a home of its own (Claude Code's data under it) holding the project folder.
struct ClaudePc {
  ClaudePc(const fs::path& root, const std::string& server_url, const std::string& project,
           const std::string& name)
      : project(project),
        home(root / name / "home"),
        folder(home / project),
        cfg(make_config(root / name / "settings", server_url, name)) {
    fs::create_directories(home);
  }
  void use() const { ::setenv("HOME", home.c_str(), 1); }
  void sync() {
    use();
    const SyncResult r = sync_project(cfg, project, folder);
    EXPECT_EQ(r.left_over, 0) << cfg.text("pc_name");
  }
  // One turn of the real CLI in this PC's project folder, a new conversation or `--continue`.
  void claude(const std::string& cli, const std::string& api_url, const std::string& prompt,
              bool continuing) const {
    const std::string command =
        "cd " + quoted(folder.string()) + " && env HOME=" + quoted(home.string()) +
        " ANTHROPIC_BASE_URL=" + api_url +
        " ANTHROPIC_API_KEY=sk-ant-test CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"
        " DISABLE_AUTOUPDATER=1 timeout 120 " +
        quoted(cli) + " -p " + (continuing ? "--continue " : "") + quoted(prompt) + " > " +
        quoted((home / "claude.out").string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << read_text(home / "claude.out");
  }
  // The session files (names) of this PC's project that hold `text`.
  std::vector<std::string> sessions_with(const std::string& text) const {
    use();
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(claude::find_claude_dir(folder).first)) {
      if (e.path().extension() != ".jsonl") continue;
      if (read_text(e.path()).find(text) != std::string::npos)
        found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string project;
  fs::path home;
  fs::path folder;
  core::Config cfg;
};

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A's turn, then a later one on B, synced both ways with either PC first: on both PCs
// `claude --continue` goes on from B's turn, the latest the user made, and never from A's.
TEST(ClaudeContinue, OpensTheLatestTurnOnEveryPcWhicheverSyncsFirst) {
  const std::string cli = claude_cli();
  if (cli.empty()) {
    GTEST_SKIP() << "no Claude Code CLI here: set TAVORIN_CLAUDE_CLI to its binary or put "
                    "`claude` on the PATH (npm install @anthropic-ai/claude-code)";
  }
  TempDir dir;
  capture_log(dir.path());
  server::ServerOptions options;
  options.data_dir = dir / "server-data";
  options.port = 0;
  fs::create_directories(options.data_dir);
  server::SyncServer server(options, server::AccessKeys({"test-key"}));
  server.start();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
  LoopbackServer api;
  serve_fake_api(api.routes());
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A syncs first" : "B syncs first");
    const std::string project = a_first ? "diario" : "ricette";
    const fs::path root = dir / project;
    ClaudePc a(root, url, project, "PC-Casa");
    ClaudePc b(root, url, project, "PC-Ufficio");
    fs::create_directories(a.folder);
    a.claude(cli, api.url(), "primo messaggio", false);
    a.sync();
    b.use();
    ASSERT_EQ(import_project(b.cfg, project, b.home).destination, b.folder);
    const auto started = b.sessions_with("primo messaggio");
    ASSERT_EQ(started.size(), 1u);

    // The same conversation goes on on both PCs, B's turn the later.
    a.claude(cli, api.url(), "turno su A", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    b.claude(cli, api.url(), "turno su B", true);
    ASSERT_EQ(b.sessions_with("turno su B"), started);
    ClaudePc& first = a_first ? a : b;
    ClaudePc& second = a_first ? b : a;
    first.sync();
    second.sync();
    first.sync();

    for (const ClaudePc* pc : {&a, &b}) {
      SCOPED_TRACE(pc->cfg.text("pc_name"));
      const auto b_turn = pc->sessions_with("turno su B");
      const auto a_turn = pc->sessions_with("turno su A");
      ASSERT_EQ(pc->sessions_with("primo messaggio").size(), 2u);
      ASSERT_EQ(b_turn.size(), 1u);
      ASSERT_EQ(a_turn.size(), 1u);
      ASSERT_NE(a_turn, b_turn);
      pc->claude(cli, api.url(), "e adesso", true);
      const auto continued = pc->sessions_with("e adesso");
      ASSERT_EQ(continued.size(), 1u);
      EXPECT_TRUE(holds(b_turn, continued[0])) << continued[0] << " is not B's branch";
      EXPECT_FALSE(holds(a_turn, continued[0])) << continued[0] << " is A's branch";
    }
  }
}

}  // namespace
}  // namespace tavorin::sync
