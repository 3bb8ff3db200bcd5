// Routes of the sync and update service on cpp-httplib. Every reply is JSON except the
// download; every refusal is a 4xx with {"ok": false, "error": "..."} and changes nothing.
#include "server/sync_server.h"

#include <httplib.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <system_error>

#include "core/body_coding.h"
#include "core/constants.h"
#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "server/change_wait.h"
#include "server/file_listing.h"
#include "server/http_front.h"
#include "server/releases.h"
#include "server/request_checks.h"
#include "server/sqlite.h"

namespace tavorin::server {

namespace {

using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request&, Response&)>;

constexpr const char* KEY_HEADER = "X-Sync-Key";
constexpr std::size_t DOWNLOAD_CHUNK = 64 * 1024;
constexpr std::size_t WORKER_THREADS = 16;
// How long a client is refused once it has had too many keys refused.
constexpr std::chrono::seconds KEY_HOLD{60};
// With the bare "application/json" cpp-httplib compresses every reply the client accepts
// compressed, with brotli at its top quality: about 1 MB/s, far below any network. The
// charset parameter keeps it out; compress_reply does it with a fast coding instead.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

void reply_json(Response& res, const core::Json& body, int status = 200) {
  res.status = status;
  res.set_content(core::json_compact_ascii(body), JSON_TYPE);
}

std::string error_text(const std::string& error) {
  core::Json body = core::Json::object();
  body["ok"] = false;
  body["error"] = error;
  return core::json_compact_ascii(body);
}

void reply_error(Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content(error_text(error), JSON_TYPE);
}

// Request bodies may come compressed with these, as a reply's Accept-Encoding says (the
// field's meaning in a reply: what the server takes).
constexpr const char* CODINGS_TAKEN = "zstd, gzip";

// Request bodies may come in these types (/push and /push/append take frames), as a reply's
// Accept-Post says.
constexpr const char* BODY_TYPES_TAKEN = "application/json, application/vnd.tavorin.frames";

// A JSON reply compressed when the request takes a coding and the reply shrinks with it.
void compress_reply(const Request& req, Response& res) {
  if (res.body.size() < core::MIN_CODED_BODY || res.has_header("Content-Encoding") ||
      res.get_header_value("Content-Type") != JSON_TYPE) {
    return;
  }
  std::optional<core::BodyCoding> coding =
      core::best_coding_in(req.get_header_value("Accept-Encoding"));
  if (!coding) return;
  std::optional<std::string> compressed = core::compress_body(res.body, *coding);
  if (!compressed) return;
  res.body = std::move(*compressed);
  res.set_header("Content-Encoding", std::string(core::coding_name(*coding)));
  res.set_header("Vary", "Accept-Encoding");
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Runs `body`, turning its exceptions into JSON errors; storage faults are logged, request
// faults only answered. Every reply says which codings and body types a request may come in.
void answer_guarded(const Request& req, Response& res, const std::function<void()>& body,
                    std::size_t max_body) {
  try {
    res.set_header("Accept-Encoding", CODINGS_TAKEN);
    res.set_header("Accept-Post", BODY_TYPES_TAKEN);
    body();
  } catch (const core::BodyCodingError& e) {
    if (e.too_large) {
      reply_error(
          res, 413,
          "request body larger than " + std::to_string(max_body) + " bytes once decompressed");
    } else {
      reply_error(res, 400, e.what());
    }
  } catch (const BadRequest& e) {
    reply_error(res, 400, e.what());
  } catch (const PathConflict& e) {
    reply_error(res, 400, e.what());
  } catch (const SqliteError& e) {
    core::log::error("Storage error on " + core::printable_text(req.path) + ": " + e.what());
    if (e.full()) {
      reply_error(res, 507, "the server's disk is full");
    } else if (e.busy()) {
      reply_error(res, 503, "the server is busy, try again");
    } else {
      reply_error(res, 500, "storage error");
    }
  } catch (const std::system_error& e) {
    core::log::error("Error on " + core::printable_text(req.path) + ": " + e.what());
    if (e.code() == std::errc::no_space_on_device) {
      reply_error(res, 507, "the server's disk is full");
    } else {
      reply_error(res, 500, "internal error");
    }
  } catch (const std::exception& e) {
    core::log::error("Error on " + core::printable_text(req.path) + ": " + e.what());
    reply_error(res, 500, "internal error");
  }
}

std::string larger_than(std::size_t max_body) {
  return "request body larger than " + std::to_string(max_body) + " bytes";
}

// A handler of a body read whole. A chunked body is only known to be too large once decoded:
// the front bounds what it reads, and this bounds what a handler sees.
// A compressed body is decoded under the same cap, its coded size having been bounded by the
// front; a reply goes compressed when the request said it takes a coding.
Handler guarded(Handler handler, std::size_t max_body) {
  return [handler = std::move(handler), max_body](const Request& req, Response& res) {
    answer_guarded(
        req, res,
        [&] {
          if (req.body.size() > max_body) {
            reply_error(res, 413, larger_than(max_body));
            return;
          }
          if (std::optional<core::BodyCoding> coding =
                  core::coding_named(req.get_header_value(BODY_CODING_FIELD))) {
            Request decoded = req;
            decoded.body =
                core::decode_body(req.body, *coding, static_cast<std::int64_t>(max_body));
            handler(decoded, res);
          } else {
            handler(req, res);
          }
          compress_reply(req, res);
        },
        max_body);
  };
}

// The address a client used to reach us, for the download URL of the update check. Only a
// host name or address with an optional port is taken; anything else falls back to `fallback`.
std::string reachable_host(const Request& req, const std::string& fallback) {
  std::string host = req.get_header_value("Host");
  if (host.empty() || host.size() > 255) return fallback;
  for (char c : host) {
    bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!fine) return fallback;
  }
  return host;
}

std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The pull reply is written by hand: its bulk is Base64, which needs no escaping, and the
// JSON library would copy and scan every byte of it once more.
std::string pull_reply(const PullPage& page) {
  std::size_t size = 64;
  for (const PulledFile& f : page.files) size += f.path.size() * 6 + f.content.size() / 3 * 4 + 48;
  std::string out;
  out.reserve(size);
  out += "{\"files\": [";
  bool first = true;
  for (const PulledFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    out += core::json_compact_ascii(core::Json(f.path));
    // Only for an executable file: a client that does not know the member passes it over.
    if (f.executable) out += ", \"exec\": true";
    if (!f.link.empty()) {
      out += ", \"link\": ";
      out += core::json_compact_ascii(core::Json(f.link));
    }
    put_mtime(out, f.mtime_ns);
    out += ", \"content_b64\": \"";
    out += core::base64_encode(f.content);
    out += "\"}";
  }
  out += "], \"has_more\": ";
  out += page.has_more ? "true" : "false";
  out += ", \"next_offset\": ";
  out += std::to_string(page.next_offset);
  out += "}";
  return out;
}

// Replies past this size are written piece by piece as they are sent; shorter ones whole.
constexpr std::size_t STREAMED_REPLY_BYTES = 1024 * 1024;
// What the trial of a streamed reply's coding compresses: the Base64 of this much content.
constexpr std::size_t TRIAL_CONTENT_BYTES = 48 * 1024;

// A /fetch reply. A large one is written as it is sent, the files' contents read from the
// database a piece at a time: the memory it costs is a piece and the coder's state, whatever
// the page holds. It goes compressed (and chunked) when the request takes a coding and a
// trial on the first file's content shrinks; otherwise with its length.
void stream_fetch_reply(const Request& req, Response& res, std::unique_ptr<FetchReader> page) {
  // A client that asks for frames names their type in Accept; any other gets JSON.
  const bool frames = req.get_header_value("Accept").find(core::FRAMES_TYPE) != std::string::npos;
  const char* type = frames ? core::FRAMES_TYPE : JSON_TYPE;
  auto writer = std::make_shared<FetchReplyWriter>(std::move(page), frames);
  if (writer->size() < STREAMED_REPLY_BYTES || req.has_header("Range")) {
    std::string body;
    body.reserve(writer->size());
    while (writer->next(body)) {
    }
    res.set_content(std::move(body), type);
    // compress_reply takes JSON only.
    if (frames) {
      if (std::optional<core::BodyCoding> coding =
              core::best_coding_in(req.get_header_value("Accept-Encoding"))) {
        if (std::optional<std::string> coded = core::compress_body(res.body, *coding)) {
          res.body = std::move(*coded);
          res.set_header("Content-Encoding", std::string(core::coding_name(*coding)));
          res.set_header("Vary", "Accept-Encoding");
        }
      }
    }
    return;
  }
  const std::optional<core::BodyCoding> offered =
      core::best_coding_in(req.get_header_value("Accept-Encoding"));
  const core::BodyCoding coding = offered.value_or(core::BodyCoding::gzip);
  const bool compressed =
      offered && core::compress_body(writer->sample(TRIAL_CONTENT_BYTES), coding).has_value();
  const std::string path = req.path;
  // A fault while the reply is under way can only cut it short: the client sees a body that
  // ends early (or a broken chunked stream) and tries again.
  auto cut_short = [path](const std::exception& e) {
    core::log::error("Reply to " + path + " cut short: " + e.what());
    return false;
  };
  if (!compressed) {
    auto written = std::make_shared<std::string>();
    auto sent = std::make_shared<std::size_t>(0);
    res.set_content_provider(writer->size(), type,
                             [writer, written, sent, cut_short](std::size_t offset, std::size_t,
                                                                httplib::DataSink& sink) {
                               // The reply is written once, from its start: a range of it (a Range
                               // field) is not served from here.
                               if (offset != *sent) return false;
                               try {
                                 written->clear();
                                 if (!writer->next(*written)) return true;
                                 *sent += written->size();
                                 return written->empty() ||
                                        sink.write(written->data(), written->size());
                               } catch (const std::exception& e) {
                                 return cut_short(e);
                               }
                             });
    return;
  }
  auto encoder = std::make_shared<core::BodyEncoder>(coding);
  auto plain = std::make_shared<std::string>();
  auto coded = std::make_shared<std::string>();
  res.set_header("Content-Encoding", std::string(core::coding_name(coding)));
  res.set_header("Vary", "Accept-Encoding");
  res.set_chunked_content_provider(
      type, [writer, encoder, plain, coded, cut_short](std::size_t, httplib::DataSink& sink) {
        try {
          plain->clear();
          coded->clear();
          const bool more = writer->next(*plain);
          encoder->put(*plain, !more, *coded);
          if (!coded->empty() && !sink.write(coded->data(), coded->size())) return false;
          if (!more) sink.done();
          return true;
        } catch (const std::exception& e) {
          return cut_short(e);
        }
      });
}

bool wants_app_only(const Request& req) {
  if (!req.has_param("app_only")) return false;
  std::string v = req.get_param_value("app_only");
  return v == "true" || v == "1" || v == "True" || v == "yes";
}

}  // namespace

SyncServer::SyncServer(ServerOptions options, AccessKeys keys)
    : options_(std::move(options)),
      keys_(std::make_shared<const AccessKeys>(std::move(keys))),
      key_guard_(options_.key_attempts, KEY_HOLD,
                 [](const std::string& line) { core::log::warning(line); }),
      store_(options_.data_dir) {
  FrontLimits limits;
  limits.head_deadline = options_.head_deadline;
  limits.workers = WORKER_THREADS;
  // Chunk framing costs a few bytes per chunk; a body in chunks of a kilobyte or more fits.
  limits.max_chunked_wire_bytes = options_.max_body_bytes + options_.max_body_bytes / 16 + 65536;
  limits.max_body_bytes = options_.max_body_bytes;
  // A file sent whole in pieces is a /push/blocks body of its size.
  limits.larger_bodies = {{"/push/blocks", blocks_body_limit()}};
  limits.body_too_large = Refusal{413, body_too_large(), {}};
  limits.max_per_client = options_.connections_per_address;
  limits.uncapped_address = options_.trusted_proxy;
  limits.large_body_slots = options_.large_bodies;
  std::optional<HttpFront::TlsFiles> tls;
  if (options_.tls()) tls = HttpFront::TlsFiles{options_.cert_file, options_.key_file};
  http_ = std::make_unique<HttpFront>(std::move(limits), std::move(tls),
                                      [this](const RequestHead& head) { return admit(head); });
  http_->on_tick([this] { key_guard_.flush(KeyGuard::Clock::now()); });
  store_.on_change([this](const std::string&) { http_->notify_waiters(); });
  // Each handler bounds its own body (guarded and the streamed pushes); the front bounded what
  // it let in.
  http_->set_payload_max_length(std::max(options_.max_body_bytes, blocks_body_limit()));
  http_->set_read_timeout(std::chrono::seconds(60));
  http_->set_write_timeout(std::chrono::seconds(60));
  http_->set_keep_alive_max_count(1000);
  http_->set_keep_alive_timeout(std::max<std::time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(options_.head_deadline).count()));
  install_routes();
}

std::string SyncServer::body_too_large() const {
  return error_text("request body larger than " + std::to_string(options_.max_body_bytes) +
                    " bytes");
}

namespace {

// A version as the history endpoints name it: `replaced_at` and `deleted_by` only once it has
// ended, `exec` and `link` only when set.
core::Json version_json(const FileVersion& v) {
  core::Json j = core::Json::object();
  j["id"] = v.id;
  j["category"] = v.category;
  j["path"] = v.path;
  j["md5"] = v.md5;
  j["size"] = v.size;
  if (v.executable) j["exec"] = true;
  if (!v.link.empty()) j["link"] = v.link;
  j["pc_name"] = v.pc_name;
  j["saved_at"] = v.saved_at;
  if (!v.current()) j["replaced_at"] = v.replaced_at;
  if (!v.deleted_by.empty()) j["deleted_by"] = v.deleted_by;
  return j;
}

struct Route {
  const char* path;
  const char* method;
  bool keyed;
  bool body;
};

// Every route: the update service is asked without a key and with no body.
constexpr Route ROUTES[] = {
    {"/register", "POST", true, true},
    {"/projects", "GET", true, false},
    {"/push", "POST", true, true},
    {"/push/append", "POST", true, true},
    {"/pull", "POST", true, true},
    {"/list", "POST", true, true},
    {"/fetch", "POST", true, true},
    {"/project/delete", "POST", true, true},
    {"/options", "POST", true, true},
    {"/wait", "POST", true, true},
    {"/files/delete", "POST", true, true},
    {"/tombstones", "POST", true, true},
    {"/push/copy", "POST", true, true},
    {"/blocks", "POST", true, true},
    {"/push/blocks", "POST", true, true},
    {"/fetch/ranges", "POST", true, true},
    {"/history/versions", "POST", true, true},
    {"/history/files", "POST", true, true},
    {"/history/fetch", "POST", true, true},
    {"/info", "GET", true, false},
    {"/update/check", "GET", false, false},
    {"/update/download", "GET", false, false},
};

const Route* route_of(std::string_view path) {
  for (const Route& r : ROUTES) {
    if (path == r.path) return &r;
  }
  return nullptr;
}

constexpr std::size_t FORM_BODY_BYTES = CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH;

std::string form_too_large() {
  return error_text("a form-encoded request body is taken up to " +
                    std::to_string(FORM_BODY_BYTES) + " bytes only; send application/json");
}

bool is_form_encoded(std::string_view type) {
  std::string_view media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return equal_ignoring_case(media, "application/x-www-form-urlencoded");
}

// How a streamed body ended.
enum class BodyRead { whole, cut_short, too_large };

// Reads a request's body from the socket as it arrives, decoded on the way when the request
// names a coding, each plain piece handed to `take`; at most `max_body` bytes on the wire and
// decoded. `cut_short`: the body did not arrive whole (cpp-httplib has set the status). Throws
// what `take` or the decoder threw, once the body has been read to its end.
BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& content,
                   std::size_t max_body, const std::function<void(std::string_view)>& take) {
  std::optional<core::BodyDecoder> decoder;
  if (std::optional<core::BodyCoding> coding =
          core::coding_named(req.get_header_value(BODY_CODING_FIELD))) {
    decoder.emplace(*coding, static_cast<std::int64_t>(max_body));
  }
  std::size_t wire = 0;
  std::exception_ptr failure;
  const bool read = content([&](const char* data, std::size_t n) {
    if (failure) return true;
    try {
      wire += n;
      if (wire > max_body) throw BadRequest(larger_than(max_body));
      if (decoder) {
        decoder->put(std::string_view(data, n), take);
      } else {
        take(std::string_view(data, n));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    return true;
  });
  if (!read) return BodyRead::cut_short;
  if (wire > max_body) return BodyRead::too_large;
  if (failure) std::rethrow_exception(failure);
  if (decoder) decoder->finish();
  return BodyRead::whole;
}

// Answers a body that did not come whole or was too large, as read_body said; false for one
// that came whole.
bool refused_body(BodyRead read, httplib::Response& res, std::size_t max_body) {
  switch (read) {
    case BodyRead::whole:
      return false;
    case BodyRead::cut_short:
      // The connection goes with cpp-httplib's own status.
      res.set_header("Connection", "close");
      return true;
    case BodyRead::too_large:
      reply_error(res, 413, larger_than(max_body));
      return true;
  }
  return true;
}

}  // namespace

// Through the trusted proxy, the address it appended to X-Forwarded-For (the one it saw).
std::string SyncServer::client_of(const RequestHead& head) const {
  if (options_.trusted_proxy.empty() || head.remote_addr != options_.trusted_proxy) {
    return head.client;
  }
  std::vector<std::string_view> forwarded = head.values("X-Forwarded-For");
  if (forwarded.empty()) return head.client;
  std::string_view last = forwarded.back();
  if (std::size_t comma = last.rfind(','); comma != std::string_view::npos) {
    last.remove_prefix(comma + 1);
  }
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  const bool address =
      !last.empty() && last.size() <= 45 && std::all_of(last.begin(), last.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':';
      });
  return address ? std::string(last) : head.client;
}

// Everything a request's head can tell is checked before a byte of its body is read: a
// refused request costs no memory, and its connection is closed.
std::optional<Refusal> SyncServer::admit(const RequestHead& head) {
  std::string_view path = head.path();
  const Route* route = route_of(path);
  if (!route || route->keyed) {
    const auto now = KeyGuard::Clock::now();
    const std::string client = client_of(head);
    if (auto wait = key_guard_.held_back(client, now); wait.count() > 0) {
      return Refusal{429,
                     error_text("too many wrong access keys from this address, try later"),
                     {{"Retry-After", std::to_string(wait.count())}}};
    }
    std::optional<std::string_view> key = head.value(KEY_HEADER);
    std::shared_ptr<const AccessKeys> keys = current_keys();
    const AccessKey* known = key ? keys->find(*key) : nullptr;
    if (known) note_key_use(*known);
    if (!known) {
      // Logged as the guard's summary per address and minute, not one line per refusal.
      key_guard_.refused(client, now);
      return Refusal{401, error_text("missing or wrong access key"), {}};
    }
  }
  if (!route) {
    return Refusal{404,
                   error_text("unknown endpoint " + core::printable_text(head.method, 16) + " " +
                              core::printable_text(path)),
                   {}};
  }
  const bool method_fits = head.method == route->method ||
                           (head.method == "HEAD" && std::string_view(route->method) == "GET");
  if (!method_fits) {
    return Refusal{405,
                   error_text(core::printable_text(head.method, 16) + " is not allowed on " +
                              std::string(path) + ", use " + route->method),
                   {{"Allow", route->method}}};
  }
  if (!route->body && head.body.kind != BodyFraming::Kind::none) {
    return Refusal{400, error_text(std::string(path) + " takes no request body"), {}};
  }
  // cpp-httplib takes a form-encoded body of 8 KiB at most, whatever the cap.
  if (std::optional<std::string_view> type = head.value("Content-Type");
      type && is_form_encoded(*type) && head.body.kind == BodyFraming::Kind::length &&
      head.body.length > FORM_BODY_BYTES) {
    return Refusal{413, form_too_large(), {}};
  }
  return std::nullopt;
}

SyncServer::~SyncServer() {
  stop();
}

SyncServer::FileStamp SyncServer::stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return FileStamp{true,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

void SyncServer::follow_key_file(std::filesystem::path file) {
  {
    std::lock_guard guard(keys_lock_);
    key_file_ = std::move(file);
    key_file_seen_ = {};
  }
  current_keys();
}

std::shared_ptr<const AccessKeys> SyncServer::current_keys(bool forced) {
  std::lock_guard guard(keys_lock_);
  if (key_file_.empty()) return keys_;
  FileStamp now = stamp_of(key_file_);
  if (!forced && now == key_file_seen_) return keys_;
  key_file_seen_ = now;
  try {
    // A file emptied by revoking its last key refuses every request, as it says.
    auto fresh = std::make_shared<const AccessKeys>(AccessKeys::from_file(key_file_, false));
    if (fresh->size() == 0) {
      core::log::warning("The access key file " + key_file_.string() +
                         " holds no key: every sync request is refused");
    }
    bool changed = fresh->keys().size() != keys_->keys().size() ||
                   !std::equal(fresh->keys().begin(), fresh->keys().end(), keys_->keys().begin(),
                               [](const AccessKey& a, const AccessKey& b) {
                                 return a.label == b.label && a.digest == b.digest;
                               });
    if (changed) {
      core::log::info("Access keys read from " + key_file_.string() + ": " +
                      std::to_string(fresh->size()) + " keys");
    }
    keys_ = std::move(fresh);
  } catch (const std::exception& e) {
    core::log::warning(std::string("Kept the access keys in use: ") + e.what());
  }
  return keys_;
}

std::string SyncServer::key_label(const Request& req) {
  if (!req.has_header(KEY_HEADER)) return "";
  const AccessKey* key = current_keys()->find(req.get_header_value(KEY_HEADER));
  return key ? " with key " + key->label : "";
}

void SyncServer::note_key_use(const AccessKey& key) {
  std::lock_guard guard(uses_lock_);
  pending_uses_[hex_of(key.digest)] = static_cast<std::int64_t>(std::time(nullptr));
}

void SyncServer::flush_key_uses() {
  std::unordered_map<std::string, std::int64_t> uses;
  {
    std::lock_guard guard(uses_lock_);
    uses.swap(pending_uses_);
  }
  if (uses.empty()) return;
  try {
    store_.record_key_uses(uses);
  } catch (const std::exception& e) {
    // Kept for the next round; a later time of the same key replaces it.
    std::lock_guard guard(uses_lock_);
    for (const auto& [digest, when] : uses) pending_uses_.try_emplace(digest, when);
  }
}

bool SyncServer::reload_tls() {
  if (!options_.tls()) return false;
  std::lock_guard guard(tls_lock_);
  cert_seen_ = stamp_of(options_.cert_file);
  cert_key_seen_ = stamp_of(options_.key_file);
  try {
    http_->replace_tls({options_.cert_file, options_.key_file});
    core::log::info("Serving the certificate " + options_.cert_file.string() +
                    " to new connections");
    return true;
  } catch (const std::exception& e) {
    core::log::warning(std::string("Kept the certificate in use: ") + e.what());
    return false;
  }
}

void SyncServer::reload() {
  current_keys(true);
  reload_tls();
}

// Every second: the key uses go to the store (every ten seconds at most), and a certificate
// or key file that changed is loaded once it has stayed the same for a second, so a renewal
// that writes the two files one after the other is taken as a pair.
void SyncServer::prune_history() {
  const std::int64_t cutoff = static_cast<std::int64_t>(std::time(nullptr)) -
                              static_cast<std::int64_t>(options_.history_days) * 86400;
  try {
    const std::int64_t pruned = store_.prune_history(cutoff);
    if (pruned > 0) {
      core::log::info("History: " + std::to_string(pruned) + " versions older than " +
                      std::to_string(options_.history_days) + " days pruned");
    }
  } catch (const std::exception& e) {
    core::log::warning(std::string("History prune failed: ") + e.what());
  }
}

void SyncServer::watch(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_flush = Clock::now();
  // The history is pruned when the server starts and every hour after.
  Clock::time_point last_prune = Clock::now();
  prune_history();
  FileStamp cert_pending, key_pending;
  bool changing = false;
  {
    std::lock_guard guard(tls_lock_);
    if (options_.tls()) {
      cert_seen_ = stamp_of(options_.cert_file);
      cert_key_seen_ = stamp_of(options_.key_file);
    }
  }
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(watch_lock_);
      watch_wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
    if (stop.stop_requested()) break;
    if (Clock::now() - last_flush >= std::chrono::seconds(10)) {
      flush_key_uses();
      last_flush = Clock::now();
    }
    if (Clock::now() - last_prune >= std::chrono::hours(1)) {
      prune_history();
      last_prune = Clock::now();
    }
    if (!options_.tls()) continue;
    FileStamp cert = stamp_of(options_.cert_file);
    FileStamp key = stamp_of(options_.key_file);
    bool differs;
    {
      std::lock_guard guard(tls_lock_);
      differs = !(cert == cert_seen_) || !(key == cert_key_seen_);
    }
    if (!differs) {
      changing = false;
    } else if (changing && cert == cert_pending && key == key_pending) {
      changing = false;
      reload_tls();
    } else {
      changing = true;
      cert_pending = cert;
      key_pending = key;
    }
  }
  flush_key_uses();
}

std::string SyncServer::base_url() const {
  return std::string(options_.tls() ? "https://" : "http://") + host_for_url(options_.host) + ":" +
         std::to_string(port_);
}

int SyncServer::bind() {
  std::signal(SIGPIPE, SIG_IGN);
  port_ = http_->bind_front(options_.host, options_.port);
  if (port_ < 0) {
    throw std::runtime_error("cannot listen on " + host_for_url(options_.host) + ":" +
                             std::to_string(options_.port));
  }
  if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token t) { watch(t); });
  return port_;
}

void SyncServer::run() {
  http_->run_front();
  key_guard_.flush_all();
  stop_watching();
}

void SyncServer::stop_watching() {
  std::lock_guard guard(stop_lock_);
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

void SyncServer::start() {
  bind();
  thread_ = std::thread([this] { run(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http_->front_running()) {
    if (std::chrono::steady_clock::now() > until) {
      stop();
      throw std::runtime_error("the server did not start listening on " + base_url());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void SyncServer::stop() {
  if (http_) http_->stop_front();
  if (thread_.joinable()) thread_.join();
  stop_watching();
}

std::optional<Release> SyncServer::published_release(Response& res) const {
  std::optional<Release> release;
  try {
    release = read_release(options_.effective_releases_dir());
  } catch (const ReleaseError& e) {
    core::log::error(std::string("Release folder unusable: ") + e.what());
    reply_error(res, 503, "no usable release");
    return std::nullopt;
  }
  if (!release) reply_error(res, 404, "no release published");
  return release;
}

// A /push or /push/append body, read from the socket as it arrives and decoded on the way: in
// frames each file's bytes go to a staging file beside the database, so the memory a push takes
// is a piece of it whatever its size; a JSON body is gathered whole, under the same caps. Both
// the coded and the decoded size are bounded. A body found bad part-way is still read to its
// end (the front has bounded it), but nothing more of it is kept, and nothing of it is stored.
void SyncServer::read_and_store_push(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& content, bool appends) {
  const std::size_t max_body = options_.max_body_bytes;
  const bool frames = req.get_header_value("Content-Type").rfind(core::FRAMES_TYPE, 0) == 0;
  const bool coded = core::coding_named(req.get_header_value(BODY_CODING_FIELD)).has_value();
  std::optional<StagingFile> staging;
  std::optional<PushFramesReader> reader;
  if (frames) {
    staging.emplace(options_.data_dir);
    // A file is no longer than the body, whose length is known when it comes uncoded.
    std::size_t longest = max_body;
    if (!coded && req.has_header("Content-Length")) {
      longest = std::min<std::size_t>(longest, std::stoull(req.get_header_value("Content-Length")));
    }
    reader.emplace(*staging, appends, static_cast<std::int64_t>(longest));
  }
  std::string body;
  auto plain = [&](std::string_view piece) {
    if (reader) {
      reader->take(piece);
    } else {
      if (body.size() + piece.size() > max_body) {
        throw core::BodyCodingError(larger_than(max_body), true);
      }
      body.append(piece);
    }
  };
  if (refused_body(read_body(req, content, max_body, plain), res, max_body)) return;
  store_push(req, res, frames ? reader->finish() : read_push_request(body, appends), appends,
             false);
  compress_reply(req, res);
}

void SyncServer::store_push(const httplib::Request& req, httplib::Response& res, PushBatch batch,
                            bool appends, bool copies) {
  batch.refusals_named = appends || copies ||
                         std::any_of(batch.files.begin(), batch.files.end(),
                                     [](const StoredFile& f) { return f.expect.has_value(); });
  const PushReceipt receipt = store_.push(batch);
  core::log::info("Push " + core::printable_text(batch.project) + " " + batch.category + ": " +
                  std::to_string(receipt.saved) +
                  (copies ? " files copied from held content from " : " files from ") +
                  core::printable_text(batch.pc_name) + key_label(req));
  core::Json body = core::Json::object();
  body["ok"] = true;
  body["saved"] = receipt.saved;
  // /push names what it refused only when it refused something, so that a client that never
  // sends `expect` sees the reply it always saw.
  if (appends || copies || !receipt.refused.empty()) {
    core::Json refused = core::Json::array();
    for (const RefusedFile& r : receipt.refused) {
      core::log::warning("Push to " + core::printable_text(batch.project) + " " +
                         core::printable_text(r.path) + " from " +
                         core::printable_text(batch.pc_name) + " refused: " + r.reason +
                         (r.detail.empty() ? "" : " (" + r.detail + ")"));
      core::Json item = {{"path", r.path}, {"reason", r.reason}};
      if (!r.detail.empty()) item["detail"] = r.detail;
      refused.push_back(std::move(item));
    }
    body["refused"] = std::move(refused);
  }
  reply_json(res, body);
}

std::size_t SyncServer::blocks_body_limit() const {
  return std::max<std::size_t>(options_.max_body_bytes,
                               static_cast<std::size_t>(options_.max_file_size) + (1 << 20));
}

namespace {

// Makes in `made` the file of `recipe` from its own bytes `own` and the runs of its base, read
// from the store in pieces; the whole file's digest, or no value when the store no longer holds
// the base. A run past the base's end throws BadRequest.
std::optional<std::string> make_from_blocks(SyncStore& store, const BlockRecipe& recipe,
                                            const StagedBytes& own, StagingFile& made) {
  core::Md5 digest;
  std::string buffer;
  std::int64_t own_at = 0;
  auto put = [&](std::string_view bytes) {
    made.append(bytes);
    digest.update(bytes.data(), bytes.size());
  };
  auto put_own = [&](std::int64_t length) {
    for (std::int64_t at = 0; at < length;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length - at, 1 << 20));
      buffer.resize(n);
      own.file->read(own.offset + own_at, buffer.data(), n);
      put(buffer);
      own_at += static_cast<std::int64_t>(n);
      at += static_cast<std::int64_t>(n);
    }
  };
  // The base's runs in order; the file's own runs go in between as each base run begins.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::vector<std::size_t> run_of;  // the recipe's run of each range
  for (std::size_t i = 0; i < recipe.blocks.size(); ++i) {
    if (recipe.blocks[i].base_offset < 0) continue;
    ranges.emplace_back(recipe.blocks[i].base_offset, recipe.blocks[i].length);
    run_of.push_back(i);
  }
  std::size_t next_run = 0;
  std::optional<std::size_t> in_range;
  auto own_runs_before = [&](std::size_t end) {
    for (; next_run < end; ++next_run) put_own(recipe.blocks[next_run].length);
  };
  if (!ranges.empty()) {
    try {
      const bool held = store.read_content_ranges(recipe.base_md5, ranges,
                                                  [&](std::size_t range, std::string_view bytes) {
                                                    if (in_range != range) {
                                                      own_runs_before(run_of[range]);
                                                      in_range = range;
                                                      next_run = run_of[range] + 1;
                                                    }
                                                    put(bytes);
                                                  });
      if (!held) return std::nullopt;
    } catch (const std::out_of_range& e) {
      throw BadRequest(std::string("a block names ") + e.what() + ", its base");
    }
  }
  own_runs_before(recipe.blocks.size());
  return digest.hex_digest();
}

}  // namespace

// A /push/blocks body, read from the socket as it arrives: each record is checked as its head
// comes, its own bytes go to a staging file, and once the body is whole each file is made in a
// second one from those bytes and its base's runs, read from the store in pieces. So a file of
// any size the server takes costs it a buffer in memory. Nothing is stored unless every record
// was sound; a file whose base is gone or whose digest differs is refused alone.
void SyncServer::read_and_store_blocks(const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& content) {
  const std::size_t max_body = blocks_body_limit();
  StagingFile staging(options_.data_dir);
  BlocksFramesReader reader(staging, options_.max_file_size);
  if (refused_body(
          read_body(req, content, max_body, [&](std::string_view piece) { reader.take(piece); }),
          res, max_body)) {
    return;
  }
  BlocksPush push = reader.finish();
  PushBatch& batch = push.batch;
  batch.refusals_named = true;
  std::vector<RefusedFile> refused;
  std::vector<StoredFile> made_files;
  StagingFile made(options_.data_dir);
  // Every file is made and checked before anything is stored: a block past its base refuses
  // the whole request.
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    StoredFile& f = batch.files[i];
    const BlockRecipe& recipe = push.recipes[i];
    const std::int64_t at = made.size();
    const std::optional<std::string> digest =
        recipe.base_md5.empty() ? std::nullopt : make_from_blocks(store_, recipe, *f.staged, made);
    if (!recipe.base_md5.empty() && !digest) {
      refused.push_back({f.path, "base"});
      continue;
    }
    std::string whole_md5;
    if (digest) {
      whole_md5 = *digest;
      f.staged = StagedBytes{&made, at, recipe.size};
    } else {
      // Sent whole: its own bytes are the file.
      core::Md5 md5;
      std::string buffer;
      for (std::int64_t done = 0; done < f.staged->size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(f.staged->size - done, 1 << 20));
        buffer.resize(n);
        f.staged->file->read(f.staged->offset + done, buffer.data(), n);
        md5.update(buffer.data(), n);
        done += static_cast<std::int64_t>(n);
      }
      whole_md5 = md5.hex_digest();
    }
    if (whole_md5 != f.md5) {
      refused.push_back({f.path, "digest"});
      continue;
    }
    made_files.push_back(std::move(f));
  }
  batch.files = std::move(made_files);
  PushReceipt receipt;
  if (!batch.files.empty()) receipt = store_.push(batch);
  refused.insert(refused.end(), receipt.refused.begin(), receipt.refused.end());
  core::log::info("Push " + core::printable_text(batch.project) + " " + batch.category + ": " +
                  std::to_string(receipt.saved) + " files by their changed blocks from " +
                  core::printable_text(batch.pc_name) + key_label(req));
  core::Json body = core::Json::object();
  body["ok"] = true;
  body["saved"] = receipt.saved;
  core::Json list = core::Json::array();
  for (const RefusedFile& r : refused) {
    core::log::warning("Push to " + core::printable_text(batch.project) + " " +
                       core::printable_text(r.path) + " from " +
                       core::printable_text(batch.pc_name) + " refused: " + r.reason);
    list.push_back({{"path", r.path}, {"reason", r.reason}});
  }
  body["refused"] = std::move(list);
  reply_json(res, body);
  compress_reply(req, res);
}

void SyncServer::install_routes() {
  HttpFront& http = *http_;
  auto guard = [this](Handler handler) {
    return guarded(std::move(handler), options_.max_body_bytes);
  };

  http.set_error_handler([this](const Request& req, Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        reply_error(res, 404, "unknown endpoint " + req.method + " " + req.path);
        break;
      case 413:
        res.status = 413;
        res.set_content(is_form_encoded(req.get_header_value("Content-Type")) ? form_too_large()
                                                                              : body_too_large(),
                        JSON_TYPE);
        res.set_header("Connection", "close");
        break;
      default:
        reply_error(res, res.status,
                    res.status == 400
                        ? std::string("malformed request")
                        : "request refused with status " + std::to_string(res.status));
    }
  });

  // Held in the event loop, not on a worker, until a counter moves.
  WaitRoute wait;
  wait.path = "/wait";
  wait.answer = [this](const RequestHead&, std::string_view body, bool last) {
    WaitRoute::Step step;
    try {
      WaitQuery query = read_wait_request(body);
      step.wait = query.timeout;
      auto now = [this](const std::string& name) { return store_.generation(name); };
      if (auto reply = wait_reply(query, now, last)) step.answer = {200, std::move(*reply)};
    } catch (const BadRequest& e) {
      step.answer = {400, error_text(e.what())};
    }
    return step;
  };
  http.add_wait_route(std::move(wait));

  http.Post("/register", guard([this](const Request& req, Response& res) {
              RegisterQuery q = read_register_request(req.body);
              store_.register_pc(q.pc_name, q.hostname);
              core::log::info("Registered " + core::printable_text(q.pc_name) + " (" +
                              core::printable_text(q.hostname) + ") from " + req.remote_addr +
                              key_label(req));
              core::Json body = core::Json::object();
              body["ok"] = true;
              reply_json(res, body);
            }));

  http.Get("/projects", guard([this](const Request& req, Response& res) {
             core::Json list = core::Json::array();
             for (const core::ServerProject& p : store_.projects(wants_app_only(req))) {
               core::Json item = core::to_json(p);
               item["generation"] = store_.generation(p.name);
               list.push_back(std::move(item));
             }
             core::Json body = core::Json::object();
             body["projects"] = std::move(list);
             reply_json(res, body);
           }));

  // /push/append takes the same batches, whose files may also be appends to the held copy;
  // a server without it answers 404, so a tail can never be stored as a whole file. /push/copy
  // takes files that name content the server holds instead of carrying it.
  for (const char* route : {"/push", "/push/append"}) {
    const bool appends = std::string_view(route) == "/push/append";
    http.Post(route, [this, appends](const Request& req, Response& res,
                                     const httplib::ContentReader& content) {
      answer_guarded(
          req, res, [&] { read_and_store_push(req, res, content, appends); },
          options_.max_body_bytes);
    });
  }
  http.Post("/push/copy", guard([this](const Request& req, Response& res) {
              store_push(req, res, read_push_request(req.body, false, true), false, true);
            }));

  // A file changed in its middle travels as its changed blocks: /blocks gives the chunks of the
  // copy held, /push/blocks takes the file as runs of that copy and the bytes it lacks. Only a
  // client that found `blocks` in /info asks either.
  http.Post("/blocks", guard([this](const Request& req, Response& res) {
              const BlocksQuery q = read_blocks_request(req.body);
              core::Json body = core::Json::object();
              const auto chunks = store_.held_chunks(q.project, q.category, q.path, q.md5, q.held);
              if (!chunks) {
                body["ok"] = false;
                body["error"] = "the server holds no such copy of " + q.path;
                reply_json(res, body);
                return;
              }
              if (chunks->grows) {
                body["ok"] = true;
                body["grows"] = true;
                reply_json(res, body);
                return;
              }
              core::Json list = core::Json::array();
              for (const core::ContentChunk& c : chunks->chunks) list.push_back({c.length, c.md5});
              body["ok"] = true;
              body["chunks"] = std::move(list);
              reply_json(res, body);
            }));

  // The pull's side: the bytes of a file this PC lacks, once /blocks told it which.
  http.Post("/fetch/ranges", guard([this](const Request& req, Response& res) {
              const RangesQuery q = read_ranges_request(req.body);
              std::optional<SyncStore::HeldRanges> held;
              try {
                held = store_.held_ranges(q.file.project, q.file.category, q.file.path, q.file.md5,
                                          q.ranges);
              } catch (const std::out_of_range& e) {
                throw BadRequest(std::string("a range past the file: ") + e.what());
              }
              if (!held) {
                core::Json body = core::Json::object();
                body["ok"] = false;
                body["error"] = "the server holds no such copy of " + q.file.path;
                reply_json(res, body);
                return;
              }
              std::string record =
                  "{\"path\": " + core::json_compact_ascii(core::Json(q.file.path)) +
                  ", \"md5\": \"" + q.file.md5 + "\"";
              if (held->executable) record += ", \"exec\": true";
              if (held->mtime_ns) record += ", \"mtime_ns\": " + std::to_string(*held->mtime_ns);
              record += ", \"length\": " + std::to_string(held->bytes.size()) + "}";
              std::string body(core::FRAMES_SIGNATURE);
              body += core::frame_head(record);
              body += held->bytes;
              body += core::frame_head("{\"ok\": true}");
              res.set_content(body, core::FRAMES_TYPE);
            }));

  http.Post("/push/blocks",
            [this](const Request& req, Response& res, const httplib::ContentReader& content) {
              answer_guarded(
                  req, res, [&] { read_and_store_blocks(req, res, content); }, blocks_body_limit());
            });

  http.Post("/pull", guard([this](const Request& req, Response& res) {
              PullQuery q = read_pull_request(req.body);
              PullPage page =
                  store_.pull(q.project, q.category, q.pc_name, q.offset, options_.page_bytes);
              res.set_content(pull_reply(page), JSON_TYPE);
            }));

  http.Post("/list", guard([this](const Request& req, Response& res) {
              ListQuery q = read_list_request(req.body);
              // Read before the files: a change made meanwhile leaves it behind, never ahead.
              const std::int64_t generation = store_.generation(q.project);
              // A file over the whole-file cap is listed only to a client that takes it in
              // pieces: any other would fetch it whole.
              ListPage page = store_.list(
                  q.project, q.category, q.pc_name, q.after, options_.list_page_files, q.folders,
                  q.large ? options_.max_file_size : core::WHOLE_FILE_MAX_SIZE);
              page.generation = generation;
              res.set_content(list_reply(page, q.folders), JSON_TYPE);
            }));

  http.Post("/fetch", guard([this](const Request& req, Response& res) {
              FetchQuery q = read_fetch_request(req.body);
              std::unique_ptr<FetchReader> page =
                  store_.fetch(q.project, q.category, q.paths, q.held, options_.page_bytes,
                               core::WHOLE_FILE_MAX_SIZE);
              stream_fetch_reply(req, res, std::move(page));
            }));

  // Deletes what a PC found gone, each file only while the server still holds the version that
  // PC last agreed on.
  http.Post("/files/delete", guard([this](const Request& req, Response& res) {
              const DeleteBatch batch = read_files_delete_request(req.body);
              const DeleteReceipt receipt = store_.delete_files(batch);
              core::Json refused = core::Json::array();
              for (const RefusedFile& r : receipt.refused) {
                refused.push_back({{"path", r.path}, {"reason", r.reason}});
              }
              if (receipt.deleted > 0) {
                core::log::info("Delete " + core::printable_text(batch.project) + " " +
                                batch.category + ": " + std::to_string(receipt.deleted) +
                                " files from " + core::printable_text(batch.pc_name) +
                                key_label(req));
              }
              core::Json body = core::Json::object();
              body["ok"] = true;
              body["deleted"] = receipt.deleted;
              body["refused"] = std::move(refused);
              reply_json(res, body);
            }));

  http.Post("/tombstones", guard([this](const Request& req, Response& res) {
              const TombstonesQuery q = read_tombstones_request(req.body);
              core::Json list = core::Json::array();
              for (const Tombstone& t : store_.tombstones(q.project, q.category, q.paths)) {
                list.push_back({{"path", t.path},
                                {"md5", t.md5},
                                {"size", t.size},
                                {"pc_name", t.pc_name},
                                {"deleted_at", t.deleted_at}});
              }
              core::Json body = core::Json::object();
              body["tombstones"] = std::move(list);
              reply_json(res, body);
            }));

  http.Post(
      "/project/delete", guard([this](const Request& req, Response& res) {
        std::string project = read_delete_request(req.body);
        core::Json body = core::Json::object();
        if (store_.delete_project(project)) {
          core::log::info("Deleted project " + core::printable_text(project) + key_label(req));
          body["ok"] = true;
        } else {
          body["ok"] = false;
          body["error"] = "no project named " + project;
        }
        reply_json(res, body);
      }));

  // Reads the project's options, after setting those named in `set`.
  http.Post("/options", guard([this](const Request& req, Response& res) {
              OptionsQuery q = read_options_request(req.body);
              core::Json body = core::Json::object();
              if (!q.set.empty()) {
                if (!store_.set_options(q.project, q.set)) {
                  body["ok"] = false;
                  body["error"] = "no project named " + q.project;
                  reply_json(res, body);
                  return;
                }
                for (const auto& [name, value] : q.set) {
                  core::log::info("Option " + name + " of " + core::printable_text(q.project) +
                                  (value ? " on" : " off") + key_label(req));
                }
              }
              core::Json options = core::Json::object();
              for (const auto& [name, value] : store_.options(q.project)) options[name] = value;
              body["ok"] = true;
              body["options"] = std::move(options);
              reply_json(res, body);
            }));

  // The history: a path's versions, the project's paths with something to restore, and one
  // version's content.
  http.Post("/history/versions", guard([this](const Request& req, Response& res) {
              HistoryQuery q = read_history_request(req.body);
              if (q.category.empty() || q.path.empty()) {
                reply_error(res, 400, "/history/versions needs `category` and `path`");
                return;
              }
              core::Json list = core::Json::array();
              for (const FileVersion& v : store_.versions(q.project, q.category, q.path)) {
                list.push_back(version_json(v));
              }
              core::Json body = core::Json::object();
              body["ok"] = true;
              body["versions"] = std::move(list);
              reply_json(res, body);
            }));

  http.Post("/history/files", guard([this](const Request& req, Response& res) {
              HistoryQuery q = read_history_request(req.body);
              core::Json list = core::Json::array();
              for (const HistoryFile& f : store_.history_files(q.project, q.deleted_only)) {
                core::Json item = core::Json::object();
                item["category"] = f.category;
                item["path"] = f.path;
                item["deleted"] = f.deleted;
                item["versions"] = f.versions;
                item["newest"] = version_json(f.newest);
                list.push_back(std::move(item));
              }
              core::Json body = core::Json::object();
              body["ok"] = true;
              body["files"] = std::move(list);
              reply_json(res, body);
            }));

  http.Post("/history/fetch", guard([this](const Request& req, Response& res) {
              HistoryQuery q = read_history_request(req.body);
              if (q.id == 0) {
                reply_error(res, 400, "/history/fetch needs `id`");
                return;
              }
              std::optional<VersionContent> found = store_.version_content(q.project, q.id);
              core::Json body = core::Json::object();
              if (!found) {
                body["ok"] = false;
                body["error"] = "no version " + std::to_string(q.id) + " in project " + q.project;
                reply_json(res, body);
                return;
              }
              body["ok"] = true;
              body["version"] = version_json(found->version);
              body["content_b64"] = core::base64_encode(found->content);
              reply_json(res, body);
            }));

  http.Get("/info", guard([this](const Request&, Response& res) {
             core::Json body = core::Json::object();
             body["status"] = "running";
             body["version"] = std::string(core::VERSION);
             // What a client may ask beyond the classic requests; one that does not know a
             // member passes it over.
             body["blocks"] = {{"max_file_size", options_.max_file_size}};
             body["push_frames"] = {{"max_files", MAX_FRAMES_BATCH_FILES}};
             reply_json(res, body);
           }));

  http.Get("/update/check", guard([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             const std::string own_download =
                 std::string(options_.tls() ? "https://" : "http://") +
                 reachable_host(req, host_for_url(options_.host) + ":" + std::to_string(port_)) +
                 "/update/download";
             core::Json body = core::Json::object();
             body["version"] = release->version;
             body["url"] = release->url.empty() ? own_download : release->url;
             body["changelog"] = release->changelog;
             if (!release->cli_file.empty()) body["cli_url"] = own_download + "?file=cli";
             reply_json(res, body);
           }));

  http.Get("/update/download", guard([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             const std::string part = req.get_param_value("file");
             if (!part.empty() && (part != "cli" || release->cli_file.empty())) {
               reply_error(res, 404, "the release has no such file");
               return;
             }
             const std::filesystem::path& file = part.empty() ? release->file : release->cli_file;
             const std::uintmax_t size = part.empty() ? release->size : release->cli_size;
             auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
             if (!*in) {
               reply_error(res, 503, "the release file cannot be read");
               return;
             }
             core::log::info("Download of " + core::printable_text(release->version) + " by " +
                             req.remote_addr);
             std::string name = file.filename().string();
             res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
             res.set_content_provider(
                 static_cast<std::size_t>(size), "application/octet-stream",
                 [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                   char buffer[DOWNLOAD_CHUNK];
                   in->seekg(static_cast<std::streamoff>(offset));
                   std::size_t want = std::min(length, sizeof buffer);
                   in->read(buffer, static_cast<std::streamsize>(want));
                   std::streamsize got = in->gcount();
                   // A file that shrank under us ends the reply: the client sees a short body.
                   if (got <= 0) return false;
                   return sink.write(buffer, static_cast<std::size_t>(got));
                 });
           }));
}

}  // namespace tavorin::server
