// Starting Linux programs from a test under Wine.
#include "linux_side.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/utf16_win.h"

namespace tavorin::test {

namespace {

// A file that does not exist yet reads as an empty string, so the polling loops below can look
// before the other side has written anything.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lookup happens at run time because these exports exist only in Wine's kernel32. On real
// Windows the result is null, which the callers turn into an exception.
template <typename F>
F wine_function(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Starts a Linux program; Wine gives no handle to wait on, so completion is signalled through
// a file the script writes last.
bool spawn_linux(const std::wstring& command_line) {
  // CreateProcessW may write into its command line, so it gets a copy that can be changed.
  std::wstring cmd = command_line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

// Between single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The process id keeps test programs running side by side apart, the counter the calls within one
// process. The counter has no lock, so calls must come from one thread at a time.
fs::path scratch_file(const std::string& stem) {
  static int counter = 0;
  return fs::temp_directory_path() / ("tavorin-linux-" + std::to_string(GetCurrentProcessId()) +
                                      "-" + std::to_string(++counter) + "-" + stem);
}

}  // namespace

std::string unix_path(const fs::path& windows_path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto to_unix = wine_function<ToUnix>("wine_get_unix_file_name");
  if (!to_unix) throw std::runtime_error("not running under Wine");
  char* path = to_unix(fs::absolute(windows_path).wstring().c_str());
  if (!path) throw std::runtime_error("no Linux path for " + windows_path.string());
  std::string out(path);
  // Wine allocates the result on the process heap, so it is copied first and then given back with
  // HeapFree, not free.
  HeapFree(GetProcessHeap(), 0, path);
  return out;
}

fs::path windows_path(const std::string& unix) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  static const auto to_dos = wine_function<ToDos>("wine_get_dos_file_name");
  if (!to_dos) throw std::runtime_error("not running under Wine");
  wchar_t* path = to_dos(unix.c_str());
  if (!path) throw std::runtime_error("no Windows path for " + unix);
  fs::path out(path);
  HeapFree(GetProcessHeap(), 0, path);
  return out;
}

bool run_linux_script(const std::string& script, DWORD limit_ms) {
  const fs::path body = scratch_file("script.sh");
  const fs::path status = scratch_file("status");
  // The parentheses make a subshell, so an exit inside the script still lets the last line write
  // the status. Binary mode keeps carriage returns out of the shell's input, and the temporary
  // stream closes the file before the shell starts.
  std::ofstream(body, std::ios::binary)
      << "(\n"
      << script << "\n) </dev/null\necho $? > " << shell_quote(unix_path(status)) << "\n";
  if (!spawn_linux(L"/bin/sh " + core::to_wide(unix_path(body)))) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::string code;
  while (std::chrono::steady_clock::now() < deadline) {
    code = read_all(status);
    // The newline marks a finished write; a status file that is still missing or empty is read
    // again.
    if (!code.empty() && code.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With an error code, removing a status file that never appeared does not throw.
  std::error_code ec;
  fs::remove(body, ec);
  fs::remove(status, ec);
  // After a timeout the code is normally still empty and this is false, but the script itself is
  // not stopped.
  return code == "0\n";
}

std::optional<std::string> LinuxServer::program() {
  const char* path = std::getenv("TAVORIN_HOST_SERVER");
  if (!path || !*path) return std::nullopt;
  return std::string(path);
}

LinuxServer::LinuxServer(const fs::path& scratch) : scratch_(scratch) {
  const std::optional<std::string> server = program();
  if (!server) throw std::runtime_error("TAVORIN_HOST_SERVER is not set");
  fs::create_directories(scratch_ / "data");
  key_ = "wine-test-key-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
  std::ofstream(scratch_ / "keys", std::ios::binary) << key_ << "\n";
  // The script changes into this folder, so its relative names all lie under scratch_. Its braces
  // keep the cd outside the background job; otherwise server.pid would be written to the shell's
  // starting folder.
  const std::string dir = unix_path(scratch_);
  // In the background: the script returns once the server has been started.
  const std::string script = "cd " + shell_quote(dir) + " && { " + shell_quote(*server) +
                             " --data data --listen 127.0.0.1:0 --api-key-file keys " +
                             ">server.out 2>&1 & echo $! > server.pid; }";
  if (!run_linux_script(script)) throw std::runtime_error("cannot start tavorin-server");
  // Port 0 lets the system choose a free port, so the real address is known only from what the
  // server prints.
  const std::regex listening("http://127\\.0\\.0\\.1:[0-9]+");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    const std::string out = read_all(scratch_ / "server.out");
    if (std::regex_search(out, m, listening)) {
      url_ = m.str();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("tavorin-server did not start: " + read_all(scratch_ / "server.out"));
}

// The closing true gives status 0 even if the server has already gone. The kill only asks it to
// end; nothing here waits for that.
LinuxServer::~LinuxServer() {
  run_linux_script("cd " + shell_quote(unix_path(scratch_)) +
                   " && kill $(cat server.pid) 2>/dev/null; true");
}

}  // namespace tavorin::test
