// The in-process server fixture and raw-request helper.
#include "server_fixture.h"

#include <httplib.h>
#include <stdlib.h>

#include <random>

#include "core/digest.h"
#include "core/log.h"

namespace tavorin::server::testing {

std::unique_ptr<Config> client_config(const std::string& server_url, const std::string& key,
                                      const std::filesystem::path& settings_dir) {
  Json data = Json::object();
  data["server"] = server_url;
  data["api_key"] = key;
  data["pc_name"] = "PC-A";
  data["projects"] = Json::object();
  data["sync_interval"] = 30;
  return std::make_unique<Config>(SettingsFiles::in(settings_dir), data, nullptr);
}

RawReply raw_request(const std::string& base_url, const std::string& method,
                     const std::string& path, const std::string& body,
                     const std::optional<std::string>& key) {
  httplib::Client client(base_url);
  client.set_read_timeout(30, 0);
  httplib::Headers headers;
  if (key) headers.emplace("X-Sync-Key", *key);
  httplib::Result result = method == "GET" ? client.Get(path, headers)
                                           : client.Post(path, headers, body, "application/json");
  if (!result)
    throw std::runtime_error("raw request failed: " + httplib::to_string(result.error()));
  RawReply reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.json = Json::parse(reply.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  return reply;
}

std::string bytes_of_all_values() {
  std::string out;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  }
  std::mt19937 random(7);
  for (int i = 0; i < 10007; ++i) out.push_back(static_cast<char>(random() & 0xff));
  return out;
}

void ServerTest::SetUp() {
  log::set_stderr_copy(false);
  options_.data_dir = dir_.path() / "data";
  options_.releases_dir = dir_.path() / "releases";
  options_.port = 0;
  restart();
}

void ServerTest::restart() {
  server_.reset();
  server_ = std::make_unique<SyncServer>(options_, AccessKeys({"other-key", TEST_KEY}));
  server_->start();
  cfg_ = client_config(server_->base_url(), TEST_KEY, dir_.path() / "settings");
}

void ServerTest::TearDown() {
  server_.reset();
}

std::optional<Json> ServerTest::call(const std::string& endpoint, const Json& data) {
  return api_call(*cfg_, endpoint, data, std::nullopt, 0, 60);
}

Json ServerTest::push(const std::string& project, const std::string& category,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& pc_name, const std::string& source) {
  PushRequest request{project, pc_name, category, {}, source};
  for (const auto& [path, content] : files) {
    request.files.push_back(FilePayload{path, base64_encode(content)});
  }
  auto reply = call("/push", to_json(request));
  return reply ? *reply : Json();
}

std::vector<std::pair<std::string, std::string>> ServerTest::pull_all(const std::string& project,
                                                                      const std::string& category,
                                                                      const std::string& pc_name) {
  std::vector<std::pair<std::string, std::string>> out;
  std::int64_t offset = 0;
  for (int page = 0; page < 1000; ++page) {
    auto reply = call("/pull", to_json(PullRequest{project, pc_name, category, offset}));
    if (!reply) throw std::runtime_error("pull failed");
    for (const Json& f : (*reply)["files"]) {
      auto content = base64_decode_strict(f["content_b64"].get<std::string>());
      if (!content) throw std::runtime_error("pulled content is not Base64");
      out.emplace_back(f["path"].get<std::string>(), *content);
    }
    if (!counts_as_set(*reply, "has_more") || !counts_as_set(*reply, "next_offset")) break;
    offset = (*reply)["next_offset"].get<std::int64_t>();
  }
  return out;
}

std::vector<ServerProject> ServerTest::projects(bool app_only) {
  auto reply = call(app_only ? "/projects?app_only=true" : "/projects");
  if (!reply) throw std::runtime_error("listing failed");
  return server_projects_from(*reply);
}

}  // namespace tavorin::server::testing
