// The /options requests.
#include "sync/project_options.h"

#include "core/api.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {
namespace {

// Reads and sets a project's options through one request helper, ask, and one reply parser,
// options_from. Reading is lenient: a server without the endpoint, or a reply of another shape,
// yields options that are all off. Setting is strict: it checks the name locally, asks what the
// server lists, and sends the change only when the name is there.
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
  // On only for a JSON true: a missing option, a 1 or a "true" in quotes reads as off.
  auto on = [&](const char* name) {
    const auto o = it->find(name);
    return o != it->end() && o->is_boolean() && o->get<bool>();
  };
  out.gitignore = on(core::OPTION_GITIGNORE);
  out.deletions = on(core::OPTION_DELETIONS);
  // Presence alone counts here: a listed false still means that the server offers the option.
  out.offers_deletions = it->contains(core::OPTION_DELETIONS);
  return out;
}

// The reply to /options with `body`; no value from a server without the endpoint.
std::optional<core::Json> ask(ServerClient& server, const std::string& project,
                              const std::optional<std::pair<std::string, bool>>& set) {
  core::ApiResult r = server.options(project, set);
  // Tested first, so that a 404 becomes an empty value, not a TransferError; reading turns it into
  // all off, setting into OptionsUnsupported.
  if (r.not_found()) return std::nullopt;
  if (!r) throw TransferError(r);
  return *r;
}

}  // namespace

bool option_value(const ProjectOptions& options, const std::string& name) {
  if (name == core::OPTION_GITIGNORE) return options.gitignore;
  if (name == core::OPTION_DELETIONS) return options.deletions;
  throw std::invalid_argument("unknown option '" + name + "'");
}

ProjectOptions read_project_options(const core::Config& cfg, const std::string& project) {
  HttpServerClient server(cfg);
  return read_project_options(server, project);
}

ProjectOptions read_project_options(ServerClient& server, const std::string& project) {
  const auto reply = ask(server, project, std::nullopt);
  return reply ? options_from(*reply) : ProjectOptions{};
}

ProjectOptions set_project_option(const core::Config& cfg, const std::string& project,
                                  const std::string& name, bool value) {
  HttpServerClient server(cfg);
  return set_project_option(server, project, name, value);
}

ProjectOptions set_project_option(ServerClient& server, const std::string& project,
                                  const std::string& name, bool value) {
  // Checked before any request, so a mistyped name fails without the network.
  if (!known(name)) throw std::invalid_argument("unknown option '" + name + "'");
  // A server that holds options of its own time lists them all: one it leaves out it does not
  // know, and would refuse the request that sets it.
  const auto now = ask(server, project, std::nullopt);
  if (!now) throw OptionsUnsupported();
  // A reply that is no object gives end() too, and so takes the same throw as a missing "options".
  const auto listed = now->is_object() ? now->find("options") : now->end();
  if (listed == now->end() || !listed->is_object() || !listed->contains(name)) {
    throw OptionsUnsupported();
  }
  const auto reply = ask(server, project, std::pair{name, value});
  if (!reply) throw OptionsUnsupported();
  // A reply without "ok" counts as accepted.
  if (reply->is_object() && reply->value("ok", true) == false) {
    const auto e = reply->find("error");
    throw std::runtime_error(e != reply->end() && e->is_string() ? e->get<std::string>()
                                                                 : "the server refused the option");
  }
  // Taken from the server's second reply, not from the value asked for.
  return options_from(*reply);
}

}  // namespace tavorin::sync
