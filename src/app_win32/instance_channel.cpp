// The app lock and the named pipe of a settings directory.
#include "app_win32/instance_channel.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "appcore/instance_message.h"
#include "core/digest.h"
#include "core/lock_file.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/utf16_win.h"

namespace tavorin::app_win32 {

namespace {

constexpr DWORD IO_PATIENCE_MS = 2000;

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool valid() const { return h && h != INVALID_HANDLE_VALUE; }
};

// Waits for an overlapped operation on `pipe` started with `ov`; false on failure, time-out
// or `stop` being signalled (the operation is then cancelled).
bool finish(HANDLE pipe, OVERLAPPED& ov, BOOL started, DWORD timeout_ms, HANDLE stop,
            DWORD& transferred) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE waits[2] = {ov.hEvent, stop};
  const DWORD got = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
  if (got != WAIT_OBJECT_0) {
    CancelIo(pipe);
    GetOverlappedResult(pipe, &ov, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, &transferred, FALSE) != FALSE;
}

bool write_all(HANDLE pipe, const std::string& data, HANDLE stop) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.h;
  DWORD written = 0;
  const BOOL started = WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov);
  return finish(pipe, ov, started, IO_PATIENCE_MS, stop, written) && written == data.size();
}

// One line (with its line break), at most `limit` bytes; no value on failure or time-out.
std::optional<std::string> read_line(HANDLE pipe, std::size_t limit, DWORD timeout_ms,
                                     HANDLE stop) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string line;
  char buf[4096];
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (line.find('\n') == std::string::npos) {
    if (line.size() > limit) return std::nullopt;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return std::nullopt;
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    ResetEvent(event.h);
    DWORD got = 0;
    const BOOL started = ReadFile(pipe, buf, sizeof buf, nullptr, &ov);
    if (!finish(pipe, ov, started, static_cast<DWORD>(deadline - now), stop, got) || got == 0)
      return std::nullopt;
    line.append(buf, got);
  }
  return line;
}

}  // namespace

struct InstanceChannel::Shared {
  Shared(core::LockFile lock_file, Post post_fn)
      : lock(std::move(lock_file)), post(std::move(post_fn)) {}

  core::LockFile lock;
  Post post;
  std::wstring name;
  Handle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread listener;
  // UI thread only.
  Handler handler;
  std::vector<std::vector<std::string>> waiting;

  void deliver(std::vector<std::string> args) {
    if (handler) {
      handler(args);
    } else {
      waiting.push_back(std::move(args));
    }
  }
};

std::wstring InstanceChannel::pipe_name(const std::filesystem::path& settings_dir) {
  std::wstring key = core::absolute_path(settings_dir).wstring();
  CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  return L"\\\\.\\pipe\\tavorin-" + core::to_wide(core::md5_hex(core::to_utf8(key)).substr(0, 16));
}

InstanceChannel::InstanceChannel(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

InstanceChannel::~InstanceChannel() {
  SetEvent(shared_->stop.h);
  if (shared_->listener.joinable()) shared_->listener.join();
}

std::unique_ptr<InstanceChannel> InstanceChannel::try_claim(
    const std::filesystem::path& settings_dir, Post post) {
  std::optional<core::LockFile> lock =
      core::LockFile::try_acquire(settings_dir / core::APP_LOCK_FILE);
  if (!lock) return nullptr;
  auto shared = std::make_shared<Shared>(std::move(*lock), std::move(post));
  shared->name = pipe_name(settings_dir);

  // The first instance of the pipe is made here, before the claim returns, so that a later
  // start that finds the lock taken finds the pipe too (or waits for it to be free).
  auto make_pipe = [name = shared->name](bool first) {
    return CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  };
  HANDLE first = make_pipe(true);
  if (first == INVALID_HANDLE_VALUE) {
    core::log::warning("Single instance: cannot serve " + core::to_utf8(shared->name) + ": " +
                       core::system_error_text(GetLastError()));
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(shared));
  }

  // The closures the listener posts name the shared state: they run only while it lives.
  shared->post = [post = shared->post,
                  keep = std::weak_ptr<Shared>(shared)](std::function<void()> fn) {
    post([keep, fn = std::move(fn)] {
      if (auto alive = keep.lock()) fn();
    });
  };
  shared->listener = std::thread([state = shared.get(), first, make_pipe] {
    HANDLE pipe = first;
    Handle connected_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = connected_event.h;
      ResetEvent(connected_event.h);
      DWORD unused = 0;
      bool connected =
          ConnectNamedPipe(pipe, &ov) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
      if (!connected) connected = finish(pipe, ov, FALSE, INFINITE, state->stop.h, unused);
      if (WaitForSingleObject(state->stop.h, 0) == WAIT_OBJECT_0) {
        CloseHandle(pipe);
        return;
      }
      // The next instance stands before this one goes, so a start never finds no pipe.
      HANDLE next = make_pipe(false);
      if (connected && !appcore::second_starts_refused()) {
        std::optional<std::string> line =
            read_line(pipe, appcore::MAX_INSTANCE_MESSAGE, IO_PATIENCE_MS, state->stop.h);
        std::optional<std::vector<std::string>> args;
        if (line) args = appcore::parse_instance_message(*line);
        if (!args) {
          core::log::warning("Single instance: unreadable message");
        } else if (write_all(pipe, std::string(appcore::INSTANCE_ACK), state->stop.h)) {
          FlushFileBuffers(pipe);
          state->post(
              [state, args = std::move(*args)]() mutable { state->deliver(std::move(args)); });
        }
      }
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      if (next == INVALID_HANDLE_VALUE) {
        core::log::warning("Single instance: cannot serve the pipe again: " +
                           core::system_error_text(GetLastError()));
        return;
      }
      pipe = next;
    }
  });
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(shared));
}

void InstanceChannel::set_handler(Handler handler) {
  shared_->handler = std::move(handler);
  std::vector<std::vector<std::string>> waiting;
  waiting.swap(shared_->waiting);
  for (auto& args : waiting) shared_->handler(args);
}

bool InstanceChannel::forward(const std::filesystem::path& settings_dir,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds patience) {
  const std::wstring name = pipe_name(settings_dir);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(patience.count());
  Handle pipe;
  for (;;) {
    pipe.h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe.valid()) break;
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    // Busy: the holder is answering another start; any other error: nobody serves the pipe.
    if (error != ERROR_PIPE_BUSY || now >= deadline) return false;
    WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
  }
  const std::optional<std::string> line = appcore::instance_message(args);
  if (!line) return false;
  // The running app brings its window forward; Windows lets it only with this process's leave,
  // since this process is the one the user just started.
  ULONG server = 0;
  if (GetNamedPipeServerProcessId(pipe.h, &server)) AllowSetForegroundWindow(server);
  if (!write_all(pipe.h, *line, nullptr)) return false;
  const ULONGLONG now = GetTickCount64();
  const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  std::optional<std::string> answer = read_line(pipe.h, appcore::INSTANCE_ACK.size(),
                                                std::max<DWORD>(left, IO_PATIENCE_MS), nullptr);
  return answer && *answer == appcore::INSTANCE_ACK;
}

std::unique_ptr<InstanceChannel> InstanceChannel::claim_or_forward(
    const std::filesystem::path& settings_dir, const std::vector<std::string>& args,
    std::chrono::milliseconds patience, bool& forwarded, Post post) {
  forwarded = false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (auto channel = try_claim(settings_dir, post)) return channel;
    if (forward(settings_dir, args, std::chrono::milliseconds(IO_PATIENCE_MS))) {
      forwarded = true;
      return nullptr;
    }
    // The holder is starting (no pipe yet) or ending (the lock about to go): try again.
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavorin::app_win32
