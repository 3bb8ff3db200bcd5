// The /options requests.
#include "sync/project_options.h"

#include "core/api.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {
namespace {

bool known(const std::string& name) {
  for (const char* o : core::PROJECT_OPTIONS) {
    if (name == o) return true;
  }
  return false;
}

ProjectOptions options_from(const core::Json& reply) {
  ProjectOptions out;
  if (!reply.is_object()) return out;
  const auto it = reply.find("options");
  if (it == reply.end() || !it->is_object()) return out;
  const auto g = it->find(core::OPTION_GITIGNORE);
  out.gitignore = g != it->end() && g->is_boolean() && g->get<bool>();
  return out;
}

// The reply to /options with `body`; no value from a server without the endpoint.
std::optional<core::Json> ask(const core::Config& cfg, const core::Json& body) {
  core::ApiResult r = core::api_call_text(cfg, "/options", core::json_compact_ascii(body));
  if (r.not_found()) return std::nullopt;
  if (!r) throw TransferError(r);
  return *r;
}

}  // namespace

bool option_value(const ProjectOptions& options, const std::string& name) {
  if (name == core::OPTION_GITIGNORE) return options.gitignore;
  throw std::invalid_argument("unknown option '" + name + "'");
}

ProjectOptions read_project_options(const core::Config& cfg, const std::string& project) {
  const auto reply = ask(cfg, core::Json{{"project", project}});
  return reply ? options_from(*reply) : ProjectOptions{};
}

ProjectOptions set_project_option(const core::Config& cfg, const std::string& project,
                                  const std::string& name, bool value) {
  if (!known(name)) throw std::invalid_argument("unknown option '" + name + "'");
  core::Json body{{"project", project}, {"set", core::Json{{name, value}}}};
  const auto reply = ask(cfg, body);
  if (!reply) throw OptionsUnsupported();
  if (reply->is_object() && reply->value("ok", true) == false) {
    const auto e = reply->find("error");
    throw std::runtime_error(e != reply->end() && e->is_string() ? e->get<std::string>()
                                                                 : "the server refused the option");
  }
  return options_from(*reply);
}

}  // namespace tavorin::sync
