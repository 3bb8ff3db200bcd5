// Comparing dotted versions and asking the update service whether a newer one exists.
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "core/constants.h"
#include "core/deployment.h"
#include "core/http.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "update/update.h"

namespace tavorin::update {
namespace {

constexpr std::chrono::seconds CHECK_TIMEOUT{10};

std::vector<std::string> split_version(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw std::invalid_argument("invalid version \"" + text + "\": \"" + part +
                                  "\" is not a whole number");
    // Leading zeros carry no value ("02" is 2); keep one digit for zero itself.
    std::size_t first = part.find_first_not_of('0');
    parts.push_back(first == std::string::npos ? "0" : part.substr(first));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// a - b for two digit strings without leading zeros, of any length; clamped into int.
int difference(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  bool a_larger = a.size() != b.size() ? a.size() > b.size() : a > b;
  // Numbers of up to 18 digits fit in a long long; beyond that only the sign is kept.
  if (a.size() <= 18 && b.size() <= 18) {
    long long d = std::stoll(a) - std::stoll(b);
    return static_cast<int>(std::clamp<long long>(d, -INT_MAX, INT_MAX));
  }
  return a_larger ? INT_MAX : -INT_MAX;
}

std::string_view trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

// A member that must be a text when present; null counts as absent.
std::optional<std::string> text_member(const core::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
  return it->get<std::string>();
}

}  // namespace

int _version_compare(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = split_version(a);
  std::vector<std::string> pb = split_version(b);
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = i < pa.size() ? pa[i] : "0";
    const std::string& y = i < pb.size() ? pb[i] : "0";
    if (int d = difference(x, y); d != 0) return d;
  }
  return 0;
}

std::string update_check_url(std::string_view update_base_url) {
  return std::string(trimmed_base(update_base_url)) + "/update/check";
}

std::string update_download_url(std::string_view update_base_url) {
  return std::string(trimmed_base(update_base_url)) + "/update/download";
}

std::optional<UpdateInfo> check_for_update(const std::string& update_base_url) {
  if (trimmed_base(update_base_url).empty()) return std::nullopt;
  try {
    core::HttpRequest request;
    request.method = "GET";
    request.url = update_check_url(update_base_url);
    request.headers = {{"User-Agent", std::string(core::USER_AGENT)}};
    request.timeout = CHECK_TIMEOUT;
    // What the service says decides what replaces the program: it is heard from its own origin
    // only, never through a redirect to another host.
    request.same_origin_redirects_only = true;
    core::HttpResponse response = core::http_send(request);

    core::Json body = core::parse_json(response.body);
    if (!body.is_object()) return std::nullopt;
    std::string version = text_member(body, "version").value_or("0.0.0");
    std::string url = text_member(body, "url").value_or("");
    std::string changelog = text_member(body, "changelog").value_or("");
    std::string cli_url = text_member(body, "cli_url").value_or("");
    if (_version_compare(version, std::string(core::VERSION)) <= 0) return std::nullopt;
    if (url.empty()) url = update_download_url(update_base_url);
    for (const std::string* address : {&url, &cli_url}) {
      if (address->empty() || core::same_origin(*address, std::string(update_base_url))) continue;
      core::log::error("Update " + core::printable_text(version) +
                       " refused: its download address is not on the update service " +
                       std::string(trimmed_base(update_base_url)));
      return std::nullopt;
    }
    return UpdateInfo{version, url, changelog, cli_url};
  } catch (const std::exception&) {
    // A failed check is silent: the next start asks again.
    return std::nullopt;
  }
}

std::optional<UpdateInfo> check_for_update() {
  try {
    return check_for_update(core::load_deployment().update_base_url);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tavorin::update
