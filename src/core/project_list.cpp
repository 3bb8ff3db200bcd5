// Reading and editing the project list of the settings.
#include "core/project_list.h"

#include "core/json_text.h"
#include "core/local_time.h"
#include "core/settings.h"

namespace tavorin::core {
namespace {

constexpr const char* LIST = "projects";
constexpr const char* PATH = "path";
constexpr const char* IMPORTED = "imported";
constexpr const char* LAST_SYNC = "last_sync";
constexpr const char* LEFT_OVER = "left_over";

bool is_known_member(const std::string& key) {
  return key == PATH || key == IMPORTED || key == LAST_SYNC || key == LEFT_OVER;
}

[[noreturn]] void not_an_object(const Json& list) {
  throw ProjectListError(std::string("settings key projects is not an object but ") +
                         list.type_name());
}

// The list of `settings`; null when missing or null. Throws for any other value that is not
// an object.
const Json* list_of(const Json& settings) {
  const auto it = settings.find(LIST);
  if (it == settings.end() || it->is_null()) return nullptr;
  if (!it->is_object()) not_an_object(*it);
  return &*it;
}

// The list of `settings`, made empty when missing or null.
Json& list_to_change(Json& settings) {
  static_cast<void>(list_of(settings));  // throws before anything changes
  Json& list = settings[LIST];
  if (list.is_null()) list = Json::object();
  return list;
}

std::string text_member(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ProjectEntry entry_from(const std::string& name, const Json& value) {
  ProjectEntry e;
  e.name = name;
  if (!value.is_object()) return e;
  e.path = text_member(value, PATH);
  e.last_sync = text_member(value, LAST_SYNC);
  const auto imported = value.find(IMPORTED);
  e.imported = imported != value.end() && imported->is_boolean() && imported->get<bool>();
  const auto left = value.find(LEFT_OVER);
  if (left != value.end() && left->is_number_integer()) e.left_over = left->get<std::int64_t>();
  Json unknown = Json::object();
  for (const auto& [key, member] : value.items()) {
    if (!is_known_member(key)) unknown[key] = member;
  }
  if (!unknown.empty()) e.unknown = std::make_shared<const Json>(std::move(unknown));
  return e;
}

Json entry_value(const ProjectEntry& e) {
  Json value = Json::object();
  value[PATH] = e.path;
  if (e.imported) value[IMPORTED] = true;
  if (!e.last_sync.empty()) value[LAST_SYNC] = e.last_sync;
  if (e.left_over != 0) value[LEFT_OVER] = e.left_over;
  if (e.unknown && e.unknown->is_object()) {
    for (const auto& [key, member] : e.unknown->items()) {
      if (!is_known_member(key)) value[key] = member;
    }
  }
  return value;
}

}  // namespace

std::vector<ProjectEntry> project_entries(const Json& list) {
  std::vector<ProjectEntry> out;
  if (list.is_null()) return out;
  if (!list.is_object()) not_an_object(list);
  out.reserve(list.size());
  for (const auto& [name, value] : list.items()) out.push_back(entry_from(name, value));
  return out;
}

void check_project_list(const Json& settings) {
  static_cast<void>(list_of(settings));
}

void start_project_list(Json& settings) {
  settings[LIST] = Json::object();
}

std::vector<ProjectEntry> listed_projects(const Config& cfg) {
  return cfg.read([](const Json& d) {
    const Json* list = list_of(d);
    return list ? project_entries(*list) : std::vector<ProjectEntry>();
  });
}

std::optional<ProjectEntry> find_project(const Config& cfg, const std::string& name) {
  return cfg.read([&](const Json& d) -> std::optional<ProjectEntry> {
    const Json* list = list_of(d);
    if (!list) return std::nullopt;
    const auto it = list->find(name);
    if (it == list->end()) return std::nullopt;
    return entry_from(name, *it);
  });
}

std::string project_folder(const Config& cfg, const std::string& name) {
  const std::optional<ProjectEntry> e = find_project(cfg, name);
  return e ? e->path : std::string();
}

bool is_listed(const Config& cfg, const std::string& name) {
  return cfg.read([&](const Json& d) {
    const Json* list = list_of(d);
    return list && list->contains(name);
  });
}

void put_project(Config& cfg, const ProjectEntry& entry) {
  Json value = entry_value(entry);
  cfg.change([&](Json& d) { list_to_change(d)[entry.name] = std::move(value); });
}

bool remove_project(Config& cfg, const std::string& name) {
  return cfg.change([&](Json& d) {
    const Json* list = list_of(d);
    return list && list_to_change(d).erase(name) > 0;
  });
}

void stamp_last_sync(Config& cfg, const std::string& name, std::int64_t left_over) {
  const std::string now = local_time_text("%Y-%m-%d %H:%M");
  cfg.change([&](Json& d) {
    const Json* list = list_of(d);
    const auto it = list ? list->find(name) : Json::const_iterator();
    if (!list || it == list->end() || !it->is_object())
      throw ProjectListError("project '" + name + "' is no longer in the list");
    Json& entry = list_to_change(d)[name];
    entry[LAST_SYNC] = now;
    if (left_over > 0) {
      entry[LEFT_OVER] = left_over;
    } else {
      entry.erase(LEFT_OVER);
    }
  });
}

}  // namespace tavorin::core
