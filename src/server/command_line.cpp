// Option parsing by hand: a handful of options, each with one value.
#include "server/command_line.h"

#include <arpa/inet.h>

#include <charconv>

namespace tavorin::server {

std::filesystem::path ServerOptions::effective_api_key_file() const {
  return api_key_file.empty() ? data_dir / "api-keys" : api_key_file;
}

std::filesystem::path ServerOptions::effective_releases_dir() const {
  return releases_dir.empty() ? data_dir / "releases" : releases_dir;
}

std::string usage_text() {
  return "Usage: tavorin-server --data DIR [--listen HOST:PORT] [--cert FILE --key FILE]\n"
         "                      [--api-key-file FILE] [--releases DIR] [--insecure-plain-http]\n"
         "                      [--max-body BYTES] [--head-timeout SECONDS]\n"
         "                      [--connections-per-address N] [--key-attempts N]\n"
         "                      [--large-bodies N]\n"
         "\n"
         "The Tavorin sync server and update service.\n"
         "\n"
         "  --data DIR             where the database (tavorin.db) lives; created when absent\n"
         "  --listen HOST:PORT     address to listen on (default 127.0.0.1:7850; port 0 picks\n"
         "                         a free one; IPv6 as [::1]:7850)\n"
         "  --cert FILE --key FILE serve HTTPS with this certificate chain and private key\n"
         "  --api-key-file FILE    access keys, one per line (default DIR/api-keys, created\n"
         "                         with a new random key when absent)\n"
         "  --releases DIR         the update service's release folder with release.json\n"
         "                         (default DIR/releases)\n"
         "  --insecure-plain-http  allow plain HTTP on an address other than loopback; access\n"
         "                         keys and files then travel in clear\n"
         "  --max-body BYTES       largest request body taken (default 83886080, 80 MiB)\n"
         "  --head-timeout SECONDS time a connection has for its TLS handshake and each\n"
         "                         request head (default 10)\n"
         "  --connections-per-address N\n"
         "                         connections one address (IPv6: one /64) may hold open\n"
         "                         (default 32; 512 in all)\n"
         "  --key-attempts N       missing or wrong keys an address may send in a minute\n"
         "                         before it is refused with 429 for a minute (default 10;\n"
         "                         0 never refuses)\n"
         "  --large-bodies N       requests with a body over 8 MiB read at once; the others\n"
         "                         wait for their turn (default 2)\n"
         "  --help                 show this text\n";
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

namespace {

void read_listen(const std::string& text, ServerOptions& options) {
  std::string host;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
      value < 0 || value > 65535) {
    throw UsageError("--listen wants HOST:PORT with a port from 0 to 65535, got \"" + text + "\"");
  }
  options.host = host;
  options.port = value;
}

std::size_t read_max_body(const std::string& text) {
  std::size_t used = 0;
  unsigned long long bytes = 0;
  try {
    bytes = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.front() == '-' || bytes < 1024) {
    throw UsageError("--max-body wants a number of bytes, 1024 or more, got \"" + text + "\"");
  }
  return static_cast<std::size_t>(bytes);
}

std::size_t read_count(const std::string& name, const std::string& text, std::size_t min,
                       std::size_t max) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(name + " wants a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got \"" + text + "\"");
  }
  return value;
}

std::chrono::milliseconds read_head_timeout(const std::string& text) {
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(seconds >= 0.05 && seconds <= 3600)) {
    throw UsageError("--head-timeout wants seconds from 0.05 to 3600, got \"" + text + "\"");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

ServerOptions parse_command_line(const std::vector<std::string>& args) {
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--insecure-plain-http") {
      options.plain_http_off_loopback = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    static const char* const with_value[] = {
        "--data",         "--listen",       "--cert",
        "--key",          "--api-key-file", "--releases",
        "--max-body",     "--head-timeout", "--connections-per-address",
        "--key-attempts", "--large-bodies"};
    bool known = false;
    for (const char* option : with_value) known = known || name == option;
    if (!known) throw UsageError("unknown option \"" + arg + "\"");
    if (!has_value) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      value = args[++i];
    }
    if (value.empty()) throw UsageError(name + " needs a value");
    if (name == "--data") options.data_dir = value;
    if (name == "--listen") read_listen(value, options);
    if (name == "--cert") options.cert_file = value;
    if (name == "--key") options.key_file = value;
    if (name == "--api-key-file") options.api_key_file = value;
    if (name == "--releases") options.releases_dir = value;
    if (name == "--max-body") options.max_body_bytes = read_max_body(value);
    if (name == "--head-timeout") options.head_deadline = read_head_timeout(value);
    if (name == "--connections-per-address") {
      options.connections_per_address = read_count(name, value, 1, 512);
    }
    if (name == "--key-attempts") options.key_attempts = read_count(name, value, 0, 1000000);
    if (name == "--large-bodies") options.large_bodies = read_count(name, value, 1, 16);
  }
  if (options.data_dir.empty()) throw UsageError("--data DIR is required");
  if (options.cert_file.empty() != options.key_file.empty()) {
    throw UsageError("--cert and --key go together");
  }
  if (!options.tls() && !is_loopback_host(options.host) && !options.plain_http_off_loopback) {
    throw UsageError(
        "without --cert and --key the server speaks plain HTTP and listens on "
        "loopback only; give a certificate, or --insecure-plain-http to listen on " +
        options.host + " anyway");
  }
  return options;
}

}  // namespace tavorin::server
