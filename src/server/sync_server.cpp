// Routes of the sync and update service on cpp-httplib. Every reply is JSON except the
// download; every refusal is a 4xx with {"ok": false, "error": "..."} and changes nothing.
#include "server/sync_server.h"

#include <httplib.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "core/digest.h"
#include "core/json_text.h"
#include "core/log.h"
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

void reply_json(Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(json_compact_ascii(body), JSON_TYPE);
}

void reply_error(Response& res, int status, const std::string& error) {
  Json body = Json::object();
  body["ok"] = false;
  body["error"] = error;
  reply_json(res, body, status);
}

// Turns the exceptions of a handler into JSON errors; storage faults are logged, request
// faults only answered.
Handler guarded(Handler handler) {
  return [handler = std::move(handler)](const Request& req, Response& res) {
    try {
      handler(req, res);
    } catch (const BadRequest& e) {
      reply_error(res, 400, e.what());
    } catch (const SqliteError& e) {
      log::error("Storage error on " + req.path + ": " + e.what());
      if (e.busy()) {
        reply_error(res, 503, "the server is busy, try again");
      } else {
        reply_error(res, 500, "storage error");
      }
    } catch (const std::exception& e) {
      log::error("Error on " + req.path + ": " + e.what());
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
    out += json_compact_ascii(Json(f.path));
    out += ", \"content_b64\": \"";
    out += base64_encode(f.content);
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
  if (options_.tls()) {
    auto tls =
        std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(), options_.key_file.c_str());
    if (!tls->is_valid()) {
      throw std::runtime_error("cannot use the certificate " + options_.cert_file.string() +
                               " with the key " + options_.key_file.string());
    }
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  http_->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  http_->set_payload_max_length(options_.max_body_bytes);
  http_->set_read_timeout(std::chrono::seconds(60));
  http_->set_write_timeout(std::chrono::seconds(60));
  http_->set_keep_alive_max_count(1000);
  install_routes();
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
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host.c_str());
  } else {
    port_ = http_->bind_to_port(options_.host.c_str(), options_.port) ? options_.port : -1;
  }
  if (port_ < 0) {
    throw std::runtime_error("cannot listen on " + host_for_url(options_.host) + ":" +
                             std::to_string(options_.port));
  }
  return port_;
}

void SyncServer::run() {
  http_->listen_after_bind();
}

void SyncServer::start() {
  bind();
  thread_ = std::thread([this] { run(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http_->is_running()) {
    if (std::chrono::steady_clock::now() > until) {
      stop();
      throw std::runtime_error("the server did not start listening on " + base_url());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void SyncServer::stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<Release> SyncServer::published_release(Response& res) const {
  std::optional<Release> release;
  try {
    release = read_release(options_.effective_releases_dir());
  } catch (const ReleaseError& e) {
    log::error(std::string("Release folder unusable: ") + e.what());
    reply_error(res, 503, "no usable release");
    return std::nullopt;
  }
  if (!release) reply_error(res, 404, "no release published");
  return release;
}

void SyncServer::install_routes() {
  httplib::Server& http = *http_;

  // The key is checked before the body is read, so a caller without it cannot make the
  // server take in a large body. The update service is open: the client sends it no key.
  http.set_pre_routing_handler([this](const Request& req, Response& res) {
    if (req.path == "/update/check" || req.path == "/update/download") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (keys_.accepts(req.get_header_value(KEY_HEADER))) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    log::warning("Refused " + req.method + " " + req.path + " from " + req.remote_addr +
                 ": missing or wrong access key");
    reply_error(res, 401, "missing or wrong access key");
    // The unread body must not be taken for the next request on this connection.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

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

  http.Post(
      "/register", guarded([this](const Request& req, Response& res) {
        RegisterQuery q = read_register_request(req.body);
        store_.register_pc(q.pc_name, q.hostname);
        log::info("Registered " + q.pc_name + " (" + q.hostname + ") from " + req.remote_addr);
        Json body = Json::object();
        body["ok"] = true;
        reply_json(res, body);
      }));

  http.Get("/projects", guarded([this](const Request& req, Response& res) {
             Json list = Json::array();
             for (const ServerProject& p : store_.projects(wants_app_only(req))) {
               list.push_back(to_json(p));
             }
             Json body = Json::object();
             body["projects"] = std::move(list);
             reply_json(res, body);
           }));

  // /push/append takes the same batches, whose files may also be appends to the held copy;
  // a server without it answers 404, so a tail can never be stored as a whole file.
  for (const bool appends : {false, true}) {
    http.Post(appends ? "/push/append" : "/push",
              guarded([this, appends](const Request& req, Response& res) {
                PushBatch batch = read_push_request(req.body, appends);
                const PushReceipt receipt = store_.push(batch);
                log::info("Push " + batch.project + " " + batch.category + ": " +
                          std::to_string(receipt.saved) + " files from " + batch.pc_name);
                Json body = Json::object();
                body["ok"] = true;
                body["saved"] = receipt.saved;
                if (appends) {
                  Json refused = Json::array();
                  for (const RefusedFile& r : receipt.refused) {
                    log::warning("Append to " + batch.project + " " + r.path + " from " +
                                 batch.pc_name + " refused: " + r.reason);
                    refused.push_back({{"path", r.path}, {"reason", r.reason}});
                  }
                  body["refused"] = std::move(refused);
                }
                reply_json(res, body);
              }));
  }

  http.Post("/pull", guarded([this](const Request& req, Response& res) {
              PullQuery q = read_pull_request(req.body);
              PullPage page =
                  store_.pull(q.project, q.category, q.pc_name, q.offset, options_.page_bytes);
              res.set_content(pull_reply(page), JSON_TYPE);
            }));

  http.Post("/list", guarded([this](const Request& req, Response& res) {
              ListQuery q = read_list_request(req.body);
              ListPage page =
                  store_.list(q.project, q.category, q.pc_name, q.after, options_.list_page_files);
              res.set_content(list_reply(page), JSON_TYPE);
            }));

  http.Post("/fetch", guarded([this](const Request& req, Response& res) {
              FetchQuery q = read_fetch_request(req.body);
              FetchPage page =
                  store_.fetch(q.project, q.category, q.paths, q.held, options_.page_bytes);
              res.set_content(fetch_reply(page), JSON_TYPE);
            }));

  http.Post("/project/delete", guarded([this](const Request& req, Response& res) {
              std::string project = read_delete_request(req.body);
              Json body = Json::object();
              if (store_.delete_project(project)) {
                log::info("Deleted project " + project);
                body["ok"] = true;
              } else {
                body["ok"] = false;
                body["error"] = "no project named " + project;
              }
              reply_json(res, body);
            }));

  http.Get("/info", guarded([](const Request&, Response& res) {
             Json body = Json::object();
             body["status"] = "running";
             body["version"] = SERVER_VERSION;
             reply_json(res, body);
           }));

  http.Get("/update/check", guarded([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             std::string url = release->url;
             if (url.empty()) {
               url =
                   std::string(options_.tls() ? "https://" : "http://") +
                   reachable_host(req, host_for_url(options_.host) + ":" + std::to_string(port_)) +
                   "/update/download";
             }
             Json body = Json::object();
             body["version"] = release->version;
             body["url"] = url;
             body["changelog"] = release->changelog;
             reply_json(res, body);
           }));

  http.Get("/update/download", guarded([this](const Request& req, Response& res) {
             std::optional<Release> release = published_release(res);
             if (!release) return;
             auto in = std::make_shared<std::ifstream>(release->file, std::ios::binary);
             if (!*in) {
               reply_error(res, 503, "the release file cannot be read");
               return;
             }
             log::info("Download of " + release->version + " by " + req.remote_addr);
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
