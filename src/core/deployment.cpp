// Reading deployment.json, installed beside the executable or under <prefix>/share/tavorin.
#include "core/deployment.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/platform.h"

namespace tavorin::core {
namespace {

// Finds a JSON settings file near the running executable and turns it into a Deployment.
// load_deployment passes the path from find_deployment_file to read_deployment, which parses the
// text and takes out each member through text_member or text_list. Those two give an empty value
// for an absent member and throw for one of the wrong type.
std::string text_member(const Json& obj, const char* key, const std::filesystem::path& file) {
  if (!obj.contains(key)) return {};
  if (!obj[key].is_string())
    throw std::runtime_error(file.string() + ": \"" + key + "\" must be a text");
  return obj[key].get<std::string>();
}

std::vector<std::string> text_list(const Json& obj, const char* key,
                                   const std::filesystem::path& file) {
  std::vector<std::string> out;
  if (!obj.contains(key)) return out;
  const Json& list = obj[key];
  if (!list.is_array())
    throw std::runtime_error(file.string() + ": \"" + key + "\" must be a list");
  for (const Json& item : list) {
    if (!item.is_string())
      throw std::runtime_error(file.string() + ": \"" + key + "\" must hold texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

Deployment read_deployment(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  Json obj;
  // Reading and parsing errors are caught together and thrown again so that the message names the
  // file.
  try {
    obj = parse_json(read_file(file));
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot read " + file.string() + ": " + e.what());
  }
  if (!obj.is_object()) throw std::runtime_error(file.string() + ": not a JSON object");
  Deployment d;
  d.default_server = text_member(obj, "default_server", file);
  d.default_api_key = text_member(obj, "default_api_key", file);
  d.update_base_url = text_member(obj, "update_base_url", file);
  d.old_servers = text_list(obj, "old_servers", file);
  for (std::string thumbprint : text_list(obj, "update_signer_sha256", file)) {
    // Separators and case are dropped so that one thumbprint has one spelling: "AB:CD:..." of 95
    // characters (32 pairs, 31 colons) becomes "abcd..." of 64.
    std::erase_if(thumbprint, [](char c) { return c == ' ' || c == ':'; });
    std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A SHA-256 digest is 32 bytes, so 64 hex digits. One bad entry rejects the whole file.
    if (thumbprint.size() != 64 ||
        thumbprint.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw std::runtime_error(file.string() +
                               ": \"update_signer_sha256\" must hold SHA-256 thumbprints in hex");
    d.update_signers.push_back(thumbprint);
  }
  return d;
}

std::optional<std::filesystem::path> find_deployment_file() {
  std::filesystem::path exe = program_path();
  // An empty path would make the next lookup relative to the working directory.
  if (exe.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path beside = exe.parent_path() / "deployment.json";
  if (std::filesystem::exists(beside, ec)) return beside;
#ifndef _WIN32
  // From /opt/x/bin/app, two steps up give /opt/x, hence /opt/x/share/tavorin/deployment.json.
  std::filesystem::path shared =
      exe.parent_path().parent_path() / "share" / "tavorin" / "deployment.json";
  if (std::filesystem::exists(shared, ec)) return shared;
#endif
  return std::nullopt;
}

Deployment load_deployment() {
  auto file = find_deployment_file();
  return file ? read_deployment(*file) : Deployment{};
}

}  // namespace tavorin::core
