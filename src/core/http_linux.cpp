// One HTTP exchange on libcurl: one easy handle per thread, reset between requests, so that its
// connections (and over HTTPS the TLS session and the parsed CA bundle) serve every request of a
// sync; the system's CA bundle; a true inactivity time-out through the progress callback.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/body_coding.h"
#include "core/http.h"
#include "core/http_exchange.h"

namespace tavorin::core {
namespace {

std::mutex ca_lock;
std::string ca_bundle_for_tests;

// What each server (by scheme, host and port) said it takes as request bodies, from the
// Accept-Encoding of its last success reply: a server that stops saying it is sent plain bodies
// again. One that refused a compressed body after saying it takes it (a proxy in between may
// refuse what the server behind it takes) is sent none for the rest of the process.
std::mutex codings_lock;
std::unordered_map<std::string, BodyCoding> codings_taken;
std::unordered_set<std::string> codings_refused;

std::string origin_key(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme_end + 3));
}

std::optional<BodyCoding> coding_taken_by(const std::string& url) {
  std::lock_guard guard(codings_lock);
  auto it = codings_taken.find(origin_key(url));
  if (it == codings_taken.end()) return std::nullopt;
  return it->second;
}

void note_codings_taken(const std::string& url, std::optional<BodyCoding> coding) {
  std::lock_guard guard(codings_lock);
  const std::string origin = origin_key(url);
  if (coding && !codings_refused.contains(origin)) {
    codings_taken[origin] = *coding;
  } else {
    codings_taken.erase(origin);
  }
}

void note_codings_refused(const std::string& url) {
  std::lock_guard guard(codings_lock);
  const std::string origin = origin_key(url);
  codings_refused.insert(origin);
  codings_taken.erase(origin);
}

// The reply codings this libcurl can decode, the best first.
const char* reply_codings() {
  static const char* list =
      curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ZSTD ? "zstd, gzip" : "gzip";
  return list;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds timeout;
  Clock::time_point last_activity = Clock::now();
  Clock::time_point until;
  curl_off_t last_total = -1;
  std::int64_t max_body = 0;
  std::int64_t received = 0;  // of a success reply's body
  bool stalled = false;
  bool overdue = false;
  bool too_large = false;
  bool refused_status = false;  // a non-success status: the body is kept apart, never sunk
  std::string error_body;
  bool sink_aborted = false;
  // The Accept-Encoding of the reply, when it had one.
  std::optional<std::string> accepts;
  CURL* curl = nullptr;
  const std::function<bool(const char*, std::size_t)>* sink = nullptr;
  BodySource* source = nullptr;              // a streamed request body
  std::optional<std::string> source_failed;  // why it could not be read
};

std::size_t on_read(char* out, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  try {
    return t->source->read(out, size * n);
  } catch (const std::exception& e) {
    t->source_failed = e.what();
    return CURL_READFUNC_ABORT;
  }
}

// A streamed body compressed as it is read: its coded length is known only at its end, so it
// goes in chunks.
class CodedSource final : public BodySource {
 public:
  CodedSource(BodySource& plain, BodyCoding coding) : plain_(plain), coding_(coding) {}
  std::int64_t size() const override { return -1; }
  void rewind() override {
    plain_.rewind();
    encoder_ = std::make_unique<BodyEncoder>(coding_);
    coded_.clear();
    at_ = 0;
    ended_ = false;
  }
  std::size_t read(char* out, std::size_t n) override {
    while (coded_.size() - at_ < n && !ended_) {
      if (at_ > 0) {
        coded_.erase(0, at_);
        at_ = 0;
      }
      piece_.resize(256 * 1024);
      const std::size_t got = plain_.read(piece_.data(), piece_.size());
      ended_ = got == 0;
      encoder_->put(std::string_view(piece_.data(), got), ended_, coded_);
    }
    const std::size_t k = std::min(n, coded_.size() - at_);
    std::copy_n(coded_.data() + at_, k, out);
    at_ += k;
    return k;
  }

 private:
  BodySource& plain_;
  BodyCoding coding_;
  std::unique_ptr<BodyEncoder> encoder_;
  std::string piece_;
  std::string coded_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// Whether a streamed body is worth compressing: a trial on its first bytes, as compress_body
// makes one.
bool worth_coding(BodySource& source, BodyCoding coding) {
  source.rewind();
  std::string trial(64 * 1024, '\0');
  std::size_t got = 0;
  while (got < trial.size()) {
    const std::size_t n = source.read(trial.data() + got, trial.size() - got);
    if (n == 0) break;
    got += n;
  }
  trial.resize(got);
  return compress_body(trial, coding).has_value();
}

// libcurl rewinds a body it must send again (a connection it found closed when it reused it).
int on_seek(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    t->source->rewind();
    return CURL_SEEKFUNC_OK;
  } catch (const std::exception& e) {
    t->source_failed = e.what();
    return CURL_SEEKFUNC_FAIL;
  }
}

int on_progress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(p);
  auto now = Transfer::Clock::now();
  if (now >= t->until) {
    t->overdue = true;
    return 1;
  }
  if (dlnow + ulnow != t->last_total) {
    t->last_total = dlnow + ulnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    t->refused_status = true;
    if (t->error_body.size() + size * n > HTTP_ERROR_BODY_LIMIT) return 0;
    t->error_body.append(data, size * n);
    return size * n;
  }
  t->received += static_cast<std::int64_t>(size * n);
  if (t->received > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (!(*t->sink)(data, size * n)) {
    t->sink_aborted = true;
    return 0;
  }
  return size * n;
}

// The handle of this thread, kept for its connection cache: curl_easy_reset clears every
// option but keeps the open connections, the TLS sessions and the CA store of its own cache.
// A request made from inside a sink (the handle is then busy) gets a handle of its own.
class ThreadHandle {
 public:
  ThreadHandle() {
    if (!kept_.busy) {
      if (!kept_.curl) kept_.curl = curl_easy_init();
      kept_.busy = true;
      mine_ = kept_.curl;
      shared_ = true;
    } else {
      mine_ = curl_easy_init();
    }
  }
  // Reset at once: the options point into the finished request (its buffers, its headers).
  ~ThreadHandle() {
    if (shared_) {
      curl_easy_reset(mine_);
      kept_.busy = false;
    } else if (mine_) {
      curl_easy_cleanup(mine_);
    }
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  CURL* get() const { return mine_; }

 private:
  struct Kept {
    CURL* curl = nullptr;
    bool busy = false;
    ~Kept() {
      if (curl) curl_easy_cleanup(curl);
    }
  };
  static thread_local Kept kept_;
  CURL* mine_ = nullptr;
  bool shared_ = false;
};

thread_local ThreadHandle::Kept ThreadHandle::kept_;

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  constexpr std::string_view name = "accept-encoding:";
  if (line.rfind("HTTP/", 0) == 0) t->accepts.reset();  // a new reply begins
  if (line.size() > name.size() &&
      std::equal(name.begin(), name.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    t->accepts = std::string(value);
  }
  return size * n;
}

}  // namespace

namespace http_detail {

namespace {

// One exchange; `coded` names the coding of `body` when it was compressed. With `source`, the
// body is read from it as it goes instead.
ExchangeResult exchange_once(const HttpRequest& req, const std::string& url,
                             const std::string& method, const std::string* body,
                             std::optional<BodyCoding> coded, const Sink& sink,
                             Clock::time_point until, BodySource* source = nullptr) {
  ThreadHandle curl;
  if (!curl.get()) throw HttpError("cannot start an HTTP session");
  Transfer t;
  t.timeout = req.timeout;
  t.until = until;
  t.max_body = req.max_body;
  if (Clock::now() >= until) throw_overdue(req);
  t.curl = curl.get();
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
  // The progress callback ends an overdue exchange; libcurl's own total limit, a second later,
  // backs it up.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, left.count()) + 1000));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Replies compressed only when asked for: libcurl decodes them before on_body, which so
  // bounds what they grow to.
  if (req.compress) {
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, reply_codings());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  }
  {
    std::lock_guard guard(ca_lock);
    if (!ca_bundle_for_tests.empty())
      curl_easy_setopt(c, CURLOPT_CAINFO, ca_bundle_for_tests.c_str());
  }

  curl_slist* headers = nullptr;
  // libcurl drops a header whose value is empty unless it is written as "Name;".
  for (const auto& [name, value] : req.headers)
    headers =
        curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");
  if (!body && source && source->size() < 0)
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  if (coded)
    headers = curl_slist_append(headers,
                                ("Content-Encoding: " + std::string(coding_name(*coded))).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (source) {
    source->rewind();
    t.source = source;
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
    // A length known ahead goes as Content-Length; a coded body in chunks.
    if (source->size() >= 0) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source->size()));
    }
  }

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large) throw_too_large(req);
  if (t.overdue || (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() >= until)) throw_overdue(req);
  if (t.stalled)
    throw HttpError("timed out: no data for " + std::to_string(req.timeout.count()) + " ms");
  if (t.sink_aborted) throw HttpError("transfer aborted by the receiver");
  if (t.source_failed) throw HttpError("the request body could not be read: " + *t.source_failed);
  if (rc != CURLE_OK && !t.refused_status) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    throw HttpError(detail + " (curl " + std::to_string(static_cast<int>(rc)) + ")");
  }
  ExchangeResult result;
  result.status = status;
  result.error_body = std::move(t.error_body);
  curl_header* accept_post = nullptr;
  if (curl_easy_header(c, "Accept-Post", 0, CURLH_HEADER, -1, &accept_post) == CURLHE_OK)
    result.accept_post = accept_post->value;
  if (status >= 300 && status < 400) {
    char* loc = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
    if (loc) result.location = loc;
  }
  if (req.compress && status >= 200 && status < 300)
    note_codings_taken(url, t.accepts ? best_coding_in(*t.accepts) : std::nullopt);
  return result;
}

}  // namespace

ExchangeResult exchange(const HttpRequest& req, const std::string& url, const std::string& method,
                        const std::string* body, bool streamed, const Sink& sink,
                        Clock::time_point until) {
  global_init();
  if (streamed && !body && req.body_source) {
    BodySource& plain = *req.body_source;
    const std::optional<BodyCoding> coding =
        req.compress ? coding_taken_by(url) : std::optional<BodyCoding>();
    if (coding && worth_coding(plain, *coding)) {
      CodedSource coded(plain, *coding);
      ExchangeResult result = exchange_once(req, url, method, nullptr, coding, sink, until, &coded);
      if (result.status != 415) return result;
      note_codings_refused(url);
    }
    return exchange_once(req, url, method, nullptr, std::nullopt, sink, until, &plain);
  }
  std::optional<std::string> compressed;
  std::optional<BodyCoding> coding;
  if (req.compress && body) coding = coding_taken_by(url);
  if (coding) compressed = compress_body(*body, *coding);
  if (!compressed) return exchange_once(req, url, method, body, std::nullopt, sink, until);
  ExchangeResult result = exchange_once(req, url, method, &*compressed, coding, sink, until);
  if (result.status != 415) return result;
  // Refused after all: the body goes again as it is, and so do the next ones.
  note_codings_refused(url);
  return exchange_once(req, url, method, body, std::nullopt, sink, until);
}

}  // namespace http_detail

void set_http_ca_bundle_for_tests(const std::filesystem::path& bundle) {
  std::lock_guard guard(ca_lock);
  ca_bundle_for_tests = bundle.string();
}

}  // namespace tavorin::core
