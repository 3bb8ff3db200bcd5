// JSON forms of the sync server's protocol records.
#include "core/protocol.h"
#include "core/json_text.h"

#include <cstdint>

namespace tavorin::core {

bool counts_as_set(const Json& object, const std::string& key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>() != 0;
  if (it->is_number_float()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_array() || it->is_object()) return !it->empty();
  return true;
}

std::optional<std::int64_t> entry_mtime_ns(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("mtime_ns");
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return it->get<std::int64_t>();
}

Json to_json(const FilePayload& f) {
  Json j = Json::object();
  j["path"] = f.path;
  if (f.exec) j["exec"] = true;
  j["content_b64"] = f.content_b64;
  return j;
}

Json to_json(const PushRequest& r) {
  Json files = Json::array();
  for (const auto& f : r.files) files.push_back(to_json(f));
  Json j = Json::object();
  j["project"] = r.project;
  j["pc_name"] = r.pc_name;
  j["category"] = r.category;
  j["files"] = std::move(files);
  j["source"] = r.source;
  return j;
}

Json to_json(const PullRequest& r) {
  Json j = Json::object();
  j["project"] = r.project;
  j["pc_name"] = r.pc_name;
  j["category"] = r.category;
  j["offset"] = r.offset;
  return j;
}

Json to_json(const ServerProject& p) {
  Json j = Json::object();
  j["name"] = p.name;
  j["total_size"] = p.total_size;
  j["last_modified"] = p.last_modified;
  j["pcs"] = p.pcs;
  j["project_files"] = p.project_files;
  j["claude_files"] = p.claude_files;
  return j;
}

namespace {

std::int64_t integer_or(const Json& obj, const char* key, std::int64_t fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    // Converting a double outside the range of int64 is undefined: clamp first.
    const double d = it->get<double>();
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return fallback;
}

std::string text_or(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

PushResponse push_response_from(const Json& reply) {
  PushResponse r;
  r.ok = counts_as_set(reply, "ok");
  if (reply.is_object()) r.saved = integer_or(reply, "saved", 0);
  return r;
}

std::vector<ServerProject> server_projects_from(const Json& reply) {
  std::vector<ServerProject> out;
  if (!reply.is_object()) return out;
  auto list = reply.find("projects");
  if (list == reply.end() || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
    ServerProject p;
    p.name = e["name"].get<std::string>();
    p.total_size = integer_or(e, "total_size", 0);
    p.last_modified = text_or(e, "last_modified");
    if (auto pcs = e.find("pcs"); pcs != e.end() && pcs->is_array())
      for (const Json& pc : *pcs)
        if (pc.is_string()) p.pcs.push_back(pc.get<std::string>());
    p.project_files = integer_or(e, "project_files", 0);
    p.claude_files = integer_or(e, "claude_files", 0);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tavorin::core
