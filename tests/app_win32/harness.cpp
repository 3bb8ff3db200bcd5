// The in-process harness of the Windows front end.
#include "harness.h"

#include <commctrl.h>
#include <objbase.h>

#include <fstream>
#include <sstream>

#include "app_win32/control_ids.h"
#include "app_win32/controls.h"
#include "core/deployment.h"
#include "core/log.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "core/utf16_win.h"
#include "sync/project_sync.h"

namespace tavorin::test {

namespace {

// Runs the Windows application on a thread of its own inside the test process, while the test's
// thread operates it from outside. The constructor returns once the window is up and its status
// fields are being recorded; the UI thread then runs the application, destroys it and reports its
// end through a promise that the destructor waits for. Work that has to happen on the UI thread
// goes through its queue, and clicks are posted as messages. What the UI thread records for the
// test, such as status texts and folder prompts, is shared under one mutex.
constexpr UINT_PTR STATUS_RECORDER = 77;

// Carries the wanted class and title into the enumeration and the handle found back out.
struct WindowQuery {
  std::wstring window_class;
  std::wstring title;
  HWND found = nullptr;
};

// TRUE asks for the next window, FALSE ends the enumeration at the first match. Windows of other
// processes are passed over, so a box with the same class and title from a parallel run is not
// taken.
BOOL CALLBACK find_window(HWND hwnd, LPARAM lp) {
  auto* q = reinterpret_cast<WindowQuery*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  wchar_t cls[256] = L"";
  GetClassNameW(hwnd, cls, 256);
  if (q->window_class != cls) return TRUE;
  if (app_win32::window_text(hwnd) != q->title) return TRUE;
  q->found = hwnd;
  return FALSE;
}

HWND find(const std::wstring& window_class, const std::wstring& title) {
  WindowQuery q{window_class, title};
  // The return value is no use here: it is also FALSE when the callback stops at a match. The
  // result is in q.found.
  EnumWindows(find_window, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// Listens in on a control's messages and hands each one on, so the control behaves as before. It
// runs on the UI thread, and data points to the function that ui_thread allocated for this
// control.
LRESULT CALLBACK record_status(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                               DWORD_PTR data) {
  if (msg == WM_SETTEXT && lp) {
    auto* record = reinterpret_cast<std::function<void(std::string)>*>(data);
    (*record)(core::to_utf8(reinterpret_cast<const wchar_t*>(lp)));
  }
  // The last message a window gets, so this is the place to free the function; nothing uses data
  // afterwards.
  if (msg == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, record_status, STATUS_RECORDER);
    delete reinterpret_cast<std::function<void(std::string)>*>(data);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

// Only sleeps between checks and handles no messages, since the application has a UI thread of its
// own. The condition is tested before the deadline, so one that already holds succeeds even with a
// limit of zero.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

WinTestDirs::WinTestDirs() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Process, suite and test name together keep parallel runs apart, for example
  // tavorin-win-4321-Suite-Name. It needs a running test, as the test info is null otherwise.
  root_ = fs::temp_directory_path() / ("tavorin-win-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + info->test_suite_name() + "-" + info->name());
  std::error_code ec;
  fs::remove_all(root_, ec);
  fs::create_directories(settings());
  fs::create_directories(home() / "Desktop");
  fs::create_directories(work());
  // The app's home folder (Claude Code's data, the desktop) is the test's.
  SetEnvironmentVariableW(L"USERPROFILE", home().wstring().c_str());
  // The log lies in the settings folder, so that folder has to exist by now.
  core::log::open(settings() / "app.log");
}

WinTestDirs::~WinTestDirs() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void WinTestDirs::write_config(const core::Json& config) const {
  std::ofstream(settings() / "config.json", std::ios::binary) << config.dump(2);
}

// Gives an empty text when the log cannot be opened.
std::string WinTestDirs::log_text() const {
  std::ifstream in(settings() / "app.log", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

core::Json config_for(const LinuxServer& server, const core::Json& projects,
                      const std::string& pc_name) {
  core::Json c = core::Json::object();
  c["server"] = server.url();
  c["api_key"] = server.key();
  c["pc_name"] = pc_name;
  c["projects"] = projects;
  c["sync_interval"] = 3600;
  return c;
}

// With files = 2 it writes src/file0.txt and src/file1.txt, and with 0 it leaves src empty. Binary
// mode keeps each line end a single byte on Windows too.
fs::path make_project(const fs::path& parent, const std::string& name, int files) {
  const fs::path folder = parent / name;
  fs::create_directories(folder / "src");
  for (int i = 0; i < files; ++i)
    std::ofstream(folder / "src" / ("file" + std::to_string(i) + ".txt"), std::ios::binary)
        << name << " file " << i << "\n";
  return folder;
}

// Syncs in the calling thread, without any window. Each pc name gets a settings folder of its own,
// and the account for its key is derived from that folder, so several PCs can be played in one
// test.
void push_from_other_pc(const LinuxServer& server, const fs::path& scratch, const std::string& pc,
                        const std::string& name, const fs::path& folder) {
  const fs::path dir = scratch / ("pc-" + pc);
  fs::create_directories(dir);
  std::ofstream(dir / "config.json", std::ios::binary)
      << config_for(server, core::Json::object(), pc).dump();
  const core::SettingsFiles files = core::SettingsFiles::in(dir);
  core::Config cfg =
      core::load_config(files, core::Deployment{},
                        std::shared_ptr<core::SecretStore>(core::make_secret_store(
                            std::chrono::milliseconds(2000), core::access_key_account(dir))));
  sync::sync_project(cfg, name, folder);
}

AppHarness::AppHarness(const WinTestDirs& dirs, std::vector<std::string> args, bool first_run) {
  // Written before the thread starts, so the application finds it from the beginning; without the
  // file the start counts as a first run.
  if (!first_run) std::ofstream(dirs.settings() / ".installed", std::ios::binary) << "1";
  finished_ = std::make_shared<std::promise<void>>();
  finished_future_ = finished_->get_future().share();
  std::promise<void> ready;
  // Taken before the promise is moved into the thread, after which this side no longer has it.
  std::future<void> started = ready.get_future();
  appcore::AppOptions options{core::SettingsFiles::in(dirs.settings()), core::Deployment{}, nullptr,
                              std::move(args)};
  thread_ = std::thread([this, options = std::move(options), ready = std::move(ready)]() mutable {
    ui_thread(std::move(options), std::move(ready));
  });
  started.get();  // rethrows a failed start
}

void AppHarness::ui_thread(appcore::AppOptions options, std::promise<void> ready) {
  // COM is set up per thread, so the UI thread does it for itself and undoes it on both ways out.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ui_thread_id_ = GetCurrentThreadId();
  try {
    // The folder chooser is answered here and the desktop opens nothing; every other dialog is
    // the program's own.
    class Port : public app_win32::WinFrontEnd {
     public:
      Port(app_win32::WinApp* app, std::shared_ptr<app_win32::UiQueue> queue, AppHarness* h)
          : WinFrontEnd(app, std::move(queue)), h_(h) {}
      std::optional<std::string> choose_folder(const std::string& title,
                                               const std::string&) override {
        // Called on the UI thread, while the test sets the answer and reads the prompts from its
        // own.
        std::lock_guard<std::mutex> hold(h_->mutex_);
        h_->folder_prompts_.push_back(title);
        return h_->folder_answer_;
      }
      bool open_in_desktop(const std::string& path) override {
        std::lock_guard<std::mutex> hold(h_->mutex_);
        h_->opened_.push_back(path);
        return true;
      }

     private:
      AppHarness* h_;
    };
    app_ = std::make_unique<app_win32::WinApp>(
        std::move(options), std::make_shared<app_win32::UiQueue>(),
        [this](app_win32::WinApp* app, std::shared_ptr<app_win32::UiQueue> queue) {
          return std::make_shared<Port>(app, std::move(queue), this);
        });
    // Kept apart from the application, so the queue outlives app_ and can still be reached after
    // it is reset.
    queue_ = app_->queue();
    app_->start();
    main_ = app_->window()->hwnd();
    // Both fields of the status bar: the last outcome and the list's summary.
    for (int field : {app_win32::id::STATUS, app_win32::id::SUMMARY}) {
      // On the heap because it has to live as long as the control; record_status deletes it when
      // the control is destroyed.
      auto* record = new std::function<void(std::string)>([this](std::string text) {
        std::lock_guard<std::mutex> hold(mutex_);
        statuses_.push_back(std::move(text));
      });
      // A window can be subclassed only from its own thread, hence here and not in the test. Texts
      // set during start() came earlier and are not recorded.
      SetWindowSubclass(GetDlgItem(main_, field), record_status, STATUS_RECORDER,
                        reinterpret_cast<DWORD_PTR>(record));
    }
    // Only now may the constructor return: queue_, main_ and the recording are all in place.
    ready.set_value();
  } catch (...) {
    ready.set_exception(std::current_exception());
    app_.reset();
    finished_->set_value();
    CoUninitialize();
    return;
  }
  app_->run();
  // Destroyed on the thread that created it and before COM is closed.
  app_.reset();
  CoUninitialize();
  // Comes last, so once ended() is true the application is gone and join() has next to nothing
  // left to wait for.
  finished_->set_value();
}

// An application that is still running is asked to quit through its queue, since the core has to
// be called on the UI thread. The thread is joined only once it has reported its end, so a hang
// cannot block the whole test run.
AppHarness::~AppHarness() {
  if (!ended() && queue_) {
    // The app's own way out: the core's quit, as "Esci" does it.
    queue_->post([this] { app_->core().quit(); });
    wait_ended();
  }
  if (thread_.joinable()) {
    if (ended()) {
      thread_.join();
    } else {
      thread_.detach();  // a hung UI thread: the test has failed already
    }
  }
}

bool AppHarness::ended() const {
  // Waiting for zero seconds only asks for the state and does not block.
  return finished_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool AppHarness::wait_ended(std::chrono::milliseconds limit) {
  return finished_future_.wait_for(limit) == std::future_status::ready;
}

// Runs fn on the UI thread and waits for it. Both fn and the promise are held by the posted work
// itself, so they still exist if it runs after the 30 s are over. Calling it from the UI thread
// would make that thread wait for itself.
void AppHarness::on_ui(const std::function<void()>& fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> waited = done->get_future();
  queue_->post([fn, done] {
    fn();
    done->set_value();
  });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Posted and not sent, so the call returns at once even when the click opens a modal dialog.
void AppHarness::click(HWND parent, int id) {
  PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(parent, id)));
}

std::vector<std::string> AppHarness::statuses() {
  std::lock_guard<std::mutex> hold(mutex_);
  return statuses_;
}

// What the field shows right now, whereas statuses() holds the texts that passed through.
std::string AppHarness::status() {
  return core::to_utf8(app_win32::window_text(control(app_win32::id::STATUS)));
}

// Searches all the recorded texts, so a status that has already been replaced still counts. To
// wait for a second occurrence of the same text, call clear_statuses() first.
bool AppHarness::saw_status(const std::string& text, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        for (const std::string& s : statuses())
          if (s == text) return true;
        return false;
      },
      limit);
}

bool AppHarness::saw_status_starting(const std::string& prefix, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        for (const std::string& s : statuses())
          if (s.rfind(prefix, 0) == 0) return true;
        return false;
      },
      limit);
}

void AppHarness::clear_statuses() {
  std::lock_guard<std::mutex> hold(mutex_);
  statuses_.clear();
}

// The number of columns comes from the list's header, so the list needs one. The messages are sent
// across threads and answered by the UI thread, one cell at a time.
std::vector<std::vector<std::string>> AppHarness::rows(HWND list) {
  std::vector<std::vector<std::string>> out;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  const int columns =
      static_cast<int>(SendMessageW(ListView_GetHeader(list), HDM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < count; ++r) {
    std::vector<std::string>& row = out.emplace_back();
    for (int c = 0; c < columns; ++c)
      row.push_back(core::to_utf8(app_win32::list_cell(list, r, c)));
  }
  return out;
}

// The value attached to each row, in the order in which the rows are shown.
std::vector<LPARAM> AppHarness::row_tags(HWND list) {
  std::vector<LPARAM> tags;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < count; ++r) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = r;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    tags.push_back(item.lParam);
  }
  return tags;
}

void AppHarness::select_row(HWND list, int row, bool also) {
  on_ui([list, row, also] {
    // Index -1 addresses all rows at once: the old selection is cleared unless the row is to be
    // added to it.
    if (!also) ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  });
}

void AppHarness::answer_folder(std::optional<std::string> folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  folder_answer_ = std::move(folder);
}

std::vector<std::string> AppHarness::folder_prompts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return folder_prompts_;
}

std::vector<std::string> AppHarness::opened() {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_;
}

// Gives null when no such window appears within the limit, so callers have to check the handle.
HWND wait_window(const std::wstring& window_class, const std::wstring& title,
                 std::chrono::milliseconds limit) {
  HWND found = nullptr;
  // The assignment inside the condition keeps the handle of the successful search.
  wait_until([&] { return (found = find(window_class, title)) != nullptr; }, limit);
  return found;
}

bool window_exists(const std::wstring& window_class, const std::wstring& title) {
  return find(window_class, title) != nullptr;
}

std::string box_text(HWND box) {
  // A message box shows its text in the static control 0xFFFF.
  return core::to_utf8(app_win32::window_text(GetDlgItem(box, 0xFFFF)));
}

// Posted like a click in the application, so the caller does not wait for whatever closing the box
// sets off.
void press(HWND box, int button_id) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, button_id)));
}

std::string text_of(HWND hwnd) {
  return core::to_utf8(app_win32::window_text(hwnd));
}

// Binary mode leaves the line ends as they are on disk, so a changed line end shows in a
// comparison.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tavorin::test
