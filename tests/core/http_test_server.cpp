// A loopback HTTP server with fixed behaviours (echo, error statuses, redirects, stalls, a slow
// drip, large bodies), for testing a client that runs in another process: the Windows HTTP
// client under Wine, which cannot host a server of the test's own. Prints
// "listening on http://127.0.0.1:PORT" and serves until it is killed.
#include <httplib.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/json_text.h"

int main() {
  httplib::Server server;
  int port = 0;

  server.set_logger([](const httplib::Request&, const httplib::Response&) {});
  // One connection serves a whole test binary's requests, as the sync server's do (httplib
  // would close it after five), so that a client that kept it shows it.
  server.set_keep_alive_max_count(1000);
  // Every request to another path is answered 404.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    tavorin::core::Json reply = tavorin::core::Json::object();
    reply["method"] = req.method;
    reply["path"] = req.path;
    reply["body"] = req.body;
    reply["has_body"] = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    // The client's side of the connection: requests that share one show the same port.
    reply["remote_port"] = req.remote_port;
    for (const char* name : {"X-Sync-Key", "Content-Type", "User-Agent", "Accept-Encoding"})
      reply[name] = req.get_header_value(name);
    res.set_content(reply.dump(), "application/json");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content(R"({"refused": true})", "application/json");
  });
  auto redirect = [&](const char* path, int status, std::function<std::string()> to) {
    auto handler = [status, to](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", to());
    };
    server.Get(path, handler);
    server.Post(path, handler);
  };
  redirect("/found", 302, [] { return "/echo"; });
  redirect("/temporary", 307, [] { return "/echo"; });
  redirect("/absolute", 301, [&] { return "http://127.0.0.1:" + std::to_string(port) + "/echo"; });
  // The same server under another name is another origin: the key must not follow.
  redirect("/other-host", 302,
           [&] { return "http://localhost:" + std::to_string(port) + "/echo"; });
  redirect("/other-scheme", 302, [&] { return "ftp://127.0.0.1:" + std::to_string(port) + "/"; });
  redirect("/loop", 302, [] { return "/loop"; });

  server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      sink.write("{\"a\": ", 6);
      std::this_thread::sleep_for(std::chrono::seconds(4));
      sink.done();
      return true;
    });
  });
  // An answer that takes 3 s to begin: the wait for a reply's head.
  server.Get("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    res.set_content("{}", "application/json");
  });
  // Six pieces 400 ms apart: longer in all than a 1 s time-out, never idle for that long.
  server.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      for (const char* piece : {"[", "1,", "2,", "3,", "4", "]"}) {
        sink.write(piece, std::char_traits<char>::length(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
      sink.done();
      return true;
    });
  });
  server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.matches[1]);
    std::string body(n, '\0');
    for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    res.set_content(body, "application/octet-stream");
  });

  port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
