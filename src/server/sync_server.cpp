// Routes of the sync and update service on cpp-httplib. Every reply is JSON except the
// download; every refusal is a 4xx with {"ok": false, "error": "..."} and changes nothing.
#include "server/sync_server.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "core/protocol.h"
#include "server/file_listing.h"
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
// With the bare "application/json" cpp-httplib compresses every reply the client accepts
// compressed, with brotli at its top quality: about 1 MB/s, far below any network. The
// charset parameter keeps replies uncompressed; the bulk is Base64 of file content, which
// gains little anyway.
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

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Turns the exceptions of a handler into JSON errors; storage faults are logged, request
// faults only answered.
// A chunked body is only known to be too large once decoded: the front bounds what it reads,
// and this bounds what a handler sees.
Handler guarded(Handler handler, std::size_t max_body) {
  return [handler = std::move(handler), max_body](const Request& req, Response& res) {
    try {
      if (req.body.size() > max_body) {
        reply_error(res, 413, "request body larger than " + std::to_string(max_body) + " bytes");
        return;
      }
      handler(req, res);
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
    } catch (const std::exception& e) {
      core::log::error("Error on " + core::printable_text(req.path) + ": " + e.what());
      reply_error(res, 500, "internal error");
    }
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

bool wants_app_only(const Request& req) {
  if (!req.has_param("app_only")) return false;
  std::string v = req.get_param_value("app_only");
  return v == "true" || v == "1" || v == "True" || v == "yes";
}

}  // namespace

SyncServer::SyncServer(ServerOptions options, AccessKeys keys)
    : options_(std::move(options)), keys_(std::move(keys)), store_(options_.data_dir) {
  FrontLimits limits;
  limits.head_deadline = options_.head_deadline;
  limits.workers = WORKER_THREADS;
  // Chunk framing costs a few bytes per chunk; a body in chunks of a kilobyte or more fits.
  limits.max_chunked_wire_bytes = options_.max_body_bytes + options_.max_body_bytes / 16 + 65536;
  limits.chunked_too_large = Refusal{413, body_too_large()};
  std::optional<HttpFront::TlsFiles> tls;
  if (options_.tls()) tls = HttpFront::TlsFiles{options_.cert_file, options_.key_file};
  http_ = std::make_unique<HttpFront>(std::move(limits), std::move(tls),
                                      [this](const RequestHead& head) { return admit(head); });
  http_->set_payload_max_length(options_.max_body_bytes);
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

// Everything a request's head can tell is checked before a byte of its body is read: a
// refused request costs no memory, and its connection is closed.
std::optional<Refusal> SyncServer::admit(const RequestHead& head) const {
  std::string_view path = head.path();
  bool open = path == "/update/check" || path == "/update/download";
  if (!open) {
    std::optional<std::string_view> key = head.value(KEY_HEADER);
    if (!key || !keys_.accepts(std::string(*key))) {
      core::log::warning("Refused " + core::printable_text(head.method, 16) + " " +
                         core::printable_text(path) + " from " + head.remote_addr +
                         ": missing or wrong access key");
      return Refusal{401, error_text("missing or wrong access key")};
    }
  }
  std::vector<std::string_view> coding = head.values("Transfer-Encoding");
  std::vector<std::string_view> length = head.values("Content-Length");
  if (!coding.empty()) {
    if (coding.size() != 1 || !equal_ignoring_case(coding.front(), "chunked")) {
      return Refusal{501, error_text("only the chunked transfer coding is understood")};
    }
    if (!length.empty()) {
      return Refusal{400, error_text("Content-Length and Transfer-Encoding together")};
    }
  }
  if (!length.empty()) {
    std::string_view text = length.front();
    bool digits =
        !text.empty() && text.size() <= 18 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (std::string_view other : length) digits = digits && other == text;
    if (!digits) return Refusal{400, error_text("malformed Content-Length")};
    if (std::stoull(std::string(text)) > options_.max_body_bytes) {
      return Refusal{413, body_too_large()};
    }
  }
  // A compressed body would grow past the cap only once inflated.
  for (std::string_view encoding : head.values("Content-Encoding")) {
    if (!equal_ignoring_case(encoding, "identity")) {
      return Refusal{415, error_text("request bodies are not taken compressed")};
    }
  }
  return std::nullopt;
}

SyncServer::~SyncServer() {
  stop();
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
  return port_;
}

void SyncServer::run() {
  http_->run_front();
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
        reply_error(
            res, 413,
            "request body larger than " + std::to_string(options_.max_body_bytes) + " bytes");
        res.set_header("Connection", "close");
        break;
      default:
        reply_error(res, res.status,
                    res.status == 400
                        ? std::string("malformed request")
                        : "request refused with status " + std::to_string(res.status));
    }
  });

  http.Post("/register", guard([this](const Request& req, Response& res) {
              RegisterQuery q = read_register_request(req.body);
              store_.register_pc(q.pc_name, q.hostname);
              core::log::info("Registered " + core::printable_text(q.pc_name) + " (" +
                              core::printable_text(q.hostname) + ") from " + req.remote_addr);
              core::Json body = core::Json::object();
              body["ok"] = true;
              reply_json(res, body);
            }));

  http.Get("/projects", guard([this](const Request& req, Response& res) {
             core::Json list = core::Json::array();
             for (const core::ServerProject& p : store_.projects(wants_app_only(req))) {
               list.push_back(core::to_json(p));
             }
             core::Json body = core::Json::object();
             body["projects"] = std::move(list);
             reply_json(res, body);
           }));

  // /push/append takes the same batches, whose files may also be appends to the held copy;
  // a server without it answers 404, so a tail can never be stored as a whole file.
  for (const bool appends : {false, true}) {
    http.Post(
        appends ? "/push/append" : "/push",
        guard([this, appends](const Request& req, Response& res) {
          PushBatch batch = read_push_request(req.body, appends);
          batch.refusals_named =
              appends || std::any_of(batch.files.begin(), batch.files.end(),
                                     [](const StoredFile& f) { return f.expect.has_value(); });
          const PushReceipt receipt = store_.push(batch);
          core::log::info("Push " + core::printable_text(batch.project) + " " + batch.category +
                          ": " + std::to_string(receipt.saved) + " files from " +
                          core::printable_text(batch.pc_name));
          core::Json body = core::Json::object();
          body["ok"] = true;
          body["saved"] = receipt.saved;
          // /push names what it refused only when it refused something, so that a
          // client that never sends `expect` sees the reply it always saw.
          if (appends || !receipt.refused.empty()) {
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
        }));
  }

  http.Post("/pull", guard([this](const Request& req, Response& res) {
              PullQuery q = read_pull_request(req.body);
              PullPage page =
                  store_.pull(q.project, q.category, q.pc_name, q.offset, options_.page_bytes);
              res.set_content(pull_reply(page), JSON_TYPE);
            }));

  http.Post("/list", guard([this](const Request& req, Response& res) {
              ListQuery q = read_list_request(req.body);
              ListPage page =
                  store_.list(q.project, q.category, q.pc_name, q.after, options_.list_page_files);
              res.set_content(list_reply(page), JSON_TYPE);
            }));

  http.Post("/fetch", guard([this](const Request& req, Response& res) {
              FetchQuery q = read_fetch_request(req.body);
              FetchPage page =
                  store_.fetch(q.project, q.category, q.paths, q.held, options_.page_bytes);
              res.set_content(fetch_reply(page), JSON_TYPE);
            }));

  http.Post("/project/delete", guard([this](const Request& req, Response& res) {
              std::string project = read_delete_request(req.body);
              core::Json body = core::Json::object();
              if (store_.delete_project(project)) {
                core::log::info("Deleted project " + core::printable_text(project));
                body["ok"] = true;
              } else {
                body["ok"] = false;
                body["error"] = "no project named " + project;
              }
              reply_json(res, body);
            }));

  http.Get("/info", guard([](const Request&, Response& res) {
             core::Json body = core::Json::object();
             body["status"] = "running";
             body["version"] = SERVER_VERSION;
             reply_json(res, body);
           }));

  http.Get("/update/check", guard([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             std::string url = release->url;
             if (url.empty()) {
               url =
                   std::string(options_.tls() ? "https://" : "http://") +
                   reachable_host(req, host_for_url(options_.host) + ":" + std::to_string(port_)) +
                   "/update/download";
             }
             core::Json body = core::Json::object();
             body["version"] = release->version;
             body["url"] = url;
             body["changelog"] = release->changelog;
             reply_json(res, body);
           }));

  http.Get("/update/download", guard([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             auto in = std::make_shared<std::ifstream>(release->file, std::ios::binary);
             if (!*in) {
               reply_error(res, 503, "the release file cannot be read");
               return;
             }
             core::log::info("Download of " + core::printable_text(release->version) + " by " +
                             req.remote_addr);
             std::string name = release->file.filename().string();
             res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
             res.set_content_provider(
                 static_cast<std::size_t>(release->size), "application/octet-stream",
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

  // The right path with the wrong method is named as such, not as an unknown endpoint.
  auto wrong_method = [](const char* allowed) {
    return [allowed](const Request& req, Response& res) {
      reply_error(res, 405, req.method + " is not allowed on " + req.path + ", use " + allowed);
      res.set_header("Allow", allowed);
    };
  };
  for (const char* path :
       {"/register", "/push", "/push/append", "/pull", "/list", "/fetch", "/project/delete"}) {
    http.Get(path, wrong_method("POST"));
  }
  for (const char* path : {"/projects", "/info", "/update/check", "/update/download"}) {
    http.Post(path, wrong_method("GET"));
  }
}

}  // namespace tavorin::server
