// Option parsing by hand: a handful of options, each with one value.
#include "server/command_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace tavorin::server {

// Turns the program's arguments and an optional configuration file into one checked ServerOptions.
// parse_command_line takes the command word off the front and passes the rest to apply_options,
// which hands values to the read_ helpers. options_of_config rewrites the file's lines as
// arguments, so both sources go through the same parsing. Later settings overwrite earlier ones,
// so the file must be applied before the command line, and checks that involve several options
// wait until both are in. The two effective_ paths fall back to places under data_dir.
std::filesystem::path ServerOptions::effective_api_key_file() const {
  return api_key_file.empty() ? data_dir / "api-keys" : api_key_file;
}

std::filesystem::path ServerOptions::effective_releases_dir() const {
  return releases_dir.empty() ? data_dir / "releases" : releases_dir;
}

// The defaults and limits in this text are typed by hand, not built from the constants: 83886080
// stands for DEFAULT_MAX_BODY_BYTES (80 * 1024 * 1024) and 7850 for DEFAULT_PORT. Changing a
// default in ServerOptions, or a range in apply_options, means changing it here too.
std::string usage_text() {
  return "Usage: tavorin-server --data DIR [--listen HOST:PORT] [--cert FILE --key FILE]\n"
         "                      [--api-key-file FILE] [--releases DIR] [--insecure-plain-http]\n"
         "                      [--max-body BYTES] [--max-file-size BYTES]\n"
         "                      [--head-timeout SECONDS]\n"
         "                      [--connections-per-address N] [--key-attempts N]\n"
         "                      [--large-bodies N] [--trusted-proxy ADDRESS] [--history-days N]\n"
         "                      [--config FILE]\n"
         "       tavorin-server keys add LABEL | keys list | keys revoke LABEL\n"
         "                      (--data DIR | --api-key-file FILE | --config FILE)\n"
         "       tavorin-server backup --data DIR DEST\n"
         "       tavorin-server check --data DIR\n"
         "\n"
         "The Tavorin sync server and update service.\n"
         "\n"
         "  --data DIR             where the database (tavorin.db) lives; created when absent\n"
         "  --listen HOST:PORT     address to listen on (default 127.0.0.1:7850; port 0 picks\n"
         "                         a free one; IPv6 as [::1]:7850)\n"
         "  --cert FILE --key FILE serve HTTPS with this certificate chain and private key;\n"
         "                         reloaded on SIGHUP and when the files change\n"
         "  --api-key-file FILE    access keys, one per line (default DIR/api-keys, created\n"
         "                         with a new random key when absent); changes take effect\n"
         "                         at the next request\n"
         "  --releases DIR         the update service's release folder with release.json\n"
         "                         (default DIR/releases)\n"
         "  --insecure-plain-http  allow plain HTTP on an address other than loopback; access\n"
         "                         keys and files then travel in clear\n"
         "  --max-body BYTES       largest request body taken (default 83886080, 80 MiB)\n"
         "  --max-file-size BYTES  largest file synced by clients that move files in pieces\n"
         "                         (default 536870912, 512 MiB; 52428800 to 1000000000);\n"
         "                         older clients keep to 50 MiB\n"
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
         "  --trusted-proxy ADDRESS\n"
         "                         a reverse proxy in front (such as 127.0.0.1): its requests\n"
         "                         count by the last address of X-Forwarded-For, and it may\n"
         "                         hold any number of connections\n"
         "  --history-days N       days a replaced or deleted version of a file stays\n"
         "                         restorable (default 30; 0 keeps none past the next prune)\n"
         "  --config FILE          read options from FILE, \"name = value\" lines (default\n"
         "                         /etc/tavorin-server.conf when neither --config nor --data\n"
         "                         is given and it exists)\n"
         "  --help                 show this text\n"
         "\n"
         "Commands:\n"
         "  keys add LABEL         add a key for one PC and print it (the only time it shows)\n"
         "  keys list              the keys' labels and when each was last used\n"
         "  keys revoke LABEL      remove a key; the server refuses it from its next request\n"
         "  backup DEST            write a consistent copy of the database to DEST while the\n"
         "                         server runs\n"
         "  check                  check the database and every stored file's digest\n";
}

// Judges the text alone and resolves no names, so a host name other than "localhost" counts as not
// loopback. IPv6 addresses must come without brackets, as read_listen stores them, because
// inet_pton does not accept brackets.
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
    // For "[::1]:7850" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6. "[::1]" alone fails, as no colon follows the bracket.
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    // Exactly one colon may occur outside brackets. An unbracketed "::1:7850" has several, and it
    // would be unclear where the address ends, so it is refused.
    if (colon == std::string::npos || text.find(':') != colon) {
      throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing `end` with the end of the text refuses trailing characters such as "80x". from_chars
  // reads a minus sign into an int, hence the test for negative values, and reports a number too
  // large for int through `ec`.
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
    // `text` must not be empty. Zero can then never equal its size, so a failed conversion ends in
    // the same UsageError as trailing characters do.
    used = 0;
  }
  // stoull accepts a minus sign and wraps the value round to a huge number, so "-1" would pass the
  // lower limit without the test of the first character.
  if (used != text.size() || text.front() == '-' || bytes < 1024) {
    throw UsageError("--max-body wants a number of bytes, 1024 or more, got \"" + text + "\"");
  }
  return static_cast<std::size_t>(bytes);
}

std::int64_t read_max_file_size(const std::string& text) {
  std::size_t used = 0;
  long long bytes = 0;
  try {
    bytes = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Both limits are allowed values. Units are not understood: for "512M" stoll stops after 3 of
  // the 4 characters, and the mismatch is refused.
  if (used != text.size() || bytes < MAX_FILE_SIZE_FLOOR || bytes > MAX_FILE_SIZE_CAP) {
    throw UsageError("--max-file-size wants a number of bytes from " +
                     std::to_string(MAX_FILE_SIZE_FLOOR) + " to " +
                     std::to_string(MAX_FILE_SIZE_CAP) + ", got \"" + text + "\"");
  }
  return bytes;
}

// Reads a whole number within min and max, both included. from_chars takes no sign or leading
// blank for an unsigned type, so "-1" and " 5" are refused instead of being converted. `name`
// serves the error text only.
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

// An IPv4 or IPv6 address, as the server writes it.
std::string read_address(const std::string& text) {
  in6_addr v6{};
  char canonical[INET6_ADDRSTRLEN] = "";
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // One IPv6 address can be written in many ways, so it is put back into text in a single form:
    // "0:0:0:0:0:0:0:1" becomes "::1". A dotted IPv4 address is returned as given.
    inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
    return canonical;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  throw UsageError("--trusted-proxy wants an IPv4 or IPv6 address, got \"" + text + "\"");
}

std::chrono::milliseconds read_head_timeout(const std::string& text) {
  std::size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The range is written as a negated "inside" test because stod accepts "nan": each comparison
  // with it is false, so the negation refuses it, where a test for too small or too large would
  // let it through.
  if (used != text.size() || !(seconds >= 0.05 && seconds <= 3600)) {
    throw UsageError("--head-timeout wants seconds from 0.05 to 3600, got \"" + text + "\"");
  }
  // Fractions of a second count down to the millisecond: 2.5 gives 2500 ms and the lower limit
  // 0.05 gives 50 ms.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace

namespace {

// The options that need a value, for the command line and the configuration file alike. A name
// added here also needs its line in apply_options; without one the option would be accepted and
// its value dropped.
constexpr const char* const WITH_VALUE[] = {"--data",          "--listen",
                                            "--cert",          "--key",
                                            "--api-key-file",  "--releases",
                                            "--max-body",      "--head-timeout",
                                            "--config",        "--connections-per-address",
                                            "--key-attempts",  "--large-bodies",
                                            "--trusted-proxy", "--history-days",
                                            "--max-file-size"};

bool takes_value(const std::string& name) {
  for (const char* option : WITH_VALUE) {
    if (name == option) return true;
  }
  return false;
}

// Strips blanks, tabs and carriage returns from both ends, so a file with CRLF line ends reads the
// same. Text of nothing else gives an empty string, which has to be handled before the second
// search is used in the length.
std::string trimmed(const std::string& s) {
  std::size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  return s.substr(start, s.find_last_not_of(" \t\r") - start + 1);
}

// The file's options as "--name=value" arguments, in the file's order.
std::vector<std::string> options_of_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw UsageError("cannot read the configuration file " + file.string());
  std::vector<std::string> args;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trimmed(line);
    // "#" starts a comment only as the first character of the trimmed line; later in a line it
    // belongs to the value.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = file.string() + " line " + std::to_string(number);
    // The first "=" divides the line, so a value may contain more of them. apply_options also
    // splits at the first one, which keeps such a value whole on its second passage.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) throw UsageError(where + ": wants name = value");
    std::string name = "--" + trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    // One pair of surrounding quotes is removed after trimming, so quotes preserve blanks at the
    // ends of a value. The size test keeps a lone quote character from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // This option takes no value on the command line, so a true setting becomes the bare flag and
    // a false one adds nothing. As the flag can only switch on, the command line cannot undo a
    // true in the file.
    if (name == "--insecure-plain-http") {
      if (value == "true" || value == "yes" || value == "1")
        args.push_back(name);
      else if (value != "false" && value != "no" && value != "0") {
        throw UsageError(where + ": insecure-plain-http wants true or false");
      }
      continue;
    }
    // "config" is refused inside a file although it takes a value, so one configuration file
    // cannot lead to another.
    if (name == "--config" || !takes_value(name)) {
      throw UsageError(where + ": unknown option \"" + name.substr(2) + "\"");
    }
    if (value.empty()) throw UsageError(where + ": " + name.substr(2) + " needs a value");
    args.push_back(name + "=" + value);
  }
  return args;
}

// The command word(s) at the front of `args`, taken off; the positional arguments they need
// are collected from what remains.
Command take_command(std::vector<std::string>& args) {
  // The command word counts only as the very first argument. An empty list or a leading option
  // means serve, and `args` is then left as it was.
  if (args.empty() || args.front().rfind("-", 0) == 0) return Command::serve;
  std::string word = args.front();
  args.erase(args.begin());
  if (word == "backup") return Command::backup;
  if (word == "check") return Command::check;
  if (word != "keys") throw UsageError("unknown command \"" + word + "\"");
  if (args.empty() || args.front().rfind("-", 0) == 0) {
    throw UsageError("keys wants add LABEL, list or revoke LABEL");
  }
  std::string verb = args.front();
  args.erase(args.begin());
  if (verb == "add") return Command::keys_add;
  if (verb == "list") return Command::keys_list;
  if (verb == "revoke") return Command::keys_revoke;
  throw UsageError("keys wants add LABEL, list or revoke LABEL, got \"" + verb + "\"");
}

// Goes through `args` from left to right and stores each value at once, so a repeated option keeps
// its last value. Fields that are not named keep what they held, which is what lets the command
// line be laid over the file. Words without a leading dash go to `positional` in order, wherever
// they stand: "--data", "d", "pc1" sets data_dir to d and collects pc1.
void apply_options(const std::vector<std::string>& args, ServerOptions& options,
                   std::vector<std::string>& positional) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return;
    }
    if (arg == "--insecure-plain-http") {
      options.plain_http_off_loopback = true;
      continue;
    }
    if (arg.rfind("-", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    // Only arguments starting with two dashes are split, at the first "=": "--data=/srv/a=b" gives
    // the name "--data" and the value "/srv/a=b".
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (!takes_value(name)) throw UsageError("unknown option \"" + arg + "\"");
    if (!has_value) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      // Advancing `i` consumes the value, so the loop does not read it again as an option or a
      // positional word.
      value = args[++i];
    }
    // Covers both "--data=" and an empty following argument. The read_ helpers below rely on it,
    // since read_max_body looks at the first character of its text.
    if (value.empty()) throw UsageError(name + " needs a value");
    if (name == "--data") options.data_dir = value;
    if (name == "--listen") read_listen(value, options);
    if (name == "--cert") options.cert_file = value;
    if (name == "--key") options.key_file = value;
    if (name == "--api-key-file") options.api_key_file = value;
    if (name == "--releases") options.releases_dir = value;
    if (name == "--max-body") options.max_body_bytes = read_max_body(value);
    if (name == "--max-file-size") options.max_file_size = read_max_file_size(value);
    if (name == "--head-timeout") options.head_deadline = read_head_timeout(value);
    if (name == "--connections-per-address") {
      options.connections_per_address = read_count(name, value, 1, 512);
    }
    if (name == "--key-attempts") options.key_attempts = read_count(name, value, 0, 1000000);
    if (name == "--large-bodies") options.large_bodies = read_count(name, value, 1, 16);
    if (name == "--trusted-proxy") options.trusted_proxy = read_address(value);
    if (name == "--history-days") {
      options.history_days = static_cast<int>(read_count(name, value, 0, 36500));
    }
    if (name == "--config") options.config_file = value;
  }
}

}  // namespace

ServerOptions parse_command_line(const std::vector<std::string>& given,
                                 const std::filesystem::path& default_config) {
  std::vector<std::string> args = given;
  ServerOptions options;
  // Help is looked for before anything is parsed, so it is answered even beside an unknown
  // command, a bad value or a missing --data.
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    options.help = true;
    return options;
  }
  options.command = take_command(args);

  // The command line is read once to find --config and --data, then the file's options are
  // applied, then the command line's again over them.
  ServerOptions first;
  // `first` is used for its config_file and data_dir alone and then discarded. This pass already
  // throws for a bad command line, before a configuration file is opened.
  std::vector<std::string> positional;
  apply_options(args, first, positional);
  std::filesystem::path config = first.config_file;
  std::error_code ec;
  // The default file is tried only when neither --config nor --data was given, and its absence is
  // no error. A file named with --config must be readable, as options_of_config throws otherwise.
  // An empty default_config switches the default off.
  if (config.empty() && first.data_dir.empty() && !default_config.empty() &&
      std::filesystem::is_regular_file(default_config, ec)) {
    config = default_config;
  }
  if (!config.empty()) {
    std::vector<std::string> ignored;
    // Each argument made from the file starts with "--" and carries its value after "=", so no
    // positional words can come out of this pass.
    apply_options(options_of_config(config), options, ignored);
    options.config_file = config;
  }
  // The first pass collected the same words. Without clearing, the one LABEL of `keys add` would
  // be counted twice and refused as unexpected.
  positional.clear();
  apply_options(args, options, positional);
  if (options.config_file.empty()) options.config_file = config;

  std::size_t wanted = 0;
  if (options.command == Command::keys_add || options.command == Command::keys_revoke) {
    wanted = 1;
    if (!positional.empty()) options.label = positional.front();
  }
  if (options.command == Command::backup) {
    wanted = 1;
    if (!positional.empty()) options.backup_file = positional.front();
  }
  // `wanted` stays 0 for serve, `keys list` and check, so any stray word is refused there. With
  // too many words, positional[wanted] is the first surplus one and the one named in the message.
  if (positional.size() != wanted) {
    if (positional.size() > wanted) {
      throw UsageError("unexpected argument \"" + positional[wanted] + "\"");
    }
    throw UsageError(options.command == Command::backup ? "backup wants DEST, the file to write"
                                                        : "keys add and revoke want a LABEL");
  }
  bool key_command = options.command == Command::keys_add ||
                     options.command == Command::keys_list ||
                     options.command == Command::keys_revoke;
  // Holds for the merged options, so a data folder set in the file is enough. The check also
  // ensures that effective_api_key_file never joins "api-keys" to an empty folder, which would
  // mean the working directory.
  if (options.data_dir.empty() && !(key_command && !options.api_key_file.empty())) {
    throw UsageError(key_command ? "--data DIR or --api-key-file FILE is required"
                                 : "--data DIR is required");
  }
  // tls() looks at cert_file alone; this check is what makes it imply a private key as well.
  if (options.cert_file.empty() != options.key_file.empty()) {
    throw UsageError("--cert and --key go together");
  }
  // Only serving listens on an address, so the other commands pass even when a shared
  // configuration file names a host off loopback.
  if (options.command == Command::serve && !options.tls() && !is_loopback_host(options.host) &&
      !options.plain_http_off_loopback) {
    throw UsageError(
        "without --cert and --key the server speaks plain HTTP and listens on "
        "loopback only; give a certificate, or --insecure-plain-http to listen on " +
        options.host + " anyway");
  }
  return options;
}

}  // namespace tavorin::server
