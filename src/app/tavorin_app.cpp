// TavorinApp: start-up, the main window, the unified project list and its reload.
#include "app/tavorin_app.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/main_window.h"
#include "app/project_list_view.h"
#include "app/server_browser.h"
#include "app/styles.h"
#include "core/api.h"
#include "core/constants.h"
#include "core/log.h"
#include "core/platform.h"
#include "shell/context_menu_button.h"
#include "shell/integration.h"
#include "sync/progress.h"

namespace tavorin {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

constexpr const char* PLACEHOLDER = "Cerca progetto...";

// Calls `on_in` / `on_out` when the watched widget gains or loses the keyboard focus.
class FocusWatcher : public QObject {
 public:
  FocusWatcher(QObject* parent, std::function<void()> on_in, std::function<void()> on_out)
      : QObject(parent), on_in_(std::move(on_in)), on_out_(std::move(on_out)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A popup (the box's own edit menu) only borrows the focus: the box keeps what it holds,
    // so that a text pasted from that menu into the empty box is not replaced or cleared.
    const bool popup = (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
                       static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
    if (!popup && event->type() == QEvent::FocusIn) on_in_();
    if (!popup && event->type() == QEvent::FocusOut) on_out_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_in_;
  std::function<void()> on_out_;
};

// The search box's insertion cursor has its own colour, while Qt paints a line edit's cursor
// in the text colour: the box hides Qt's cursor (zero width) and draws its own, blinking at
// the desktop's rate.
class NoCursorStyle : public QProxyStyle {
 public:
  // The application's own style underneath, so that the box looks like every other widget.
  NoCursorStyle() : QProxyStyle(QApplication::style()->name()) {}
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

class SearchEntry : public QLineEdit {
 public:
  SearchEntry() {
    cursor_width_ = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    auto* no_cursor = new NoCursorStyle();
    no_cursor->setParent(this);
    setStyle(no_cursor);
    blink_.setInterval(std::max(1, QApplication::cursorFlashTime() / 2));
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
      cursor_on_ = !cursor_on_;
      update();
    });
    // The cursor shows at once wherever it moves to.
    QObject::connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restart_blink(); });
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { restart_blink(); });
  }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    restart_blink();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    blink_.stop();
    cursor_on_ = false;
    update();
  }
  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (!hasFocus() || !cursor_on_) return;
    // Qt's cursor rectangle reaches 5 pixels either side of the insertion point.
    const QRect around = cursorRect();
    QPainter painter(this);
    painter.fillRect(QRect(around.x() + 5, around.y(), cursor_width_, around.height() - 1),
                     QColor(colour::cursor));
  }

 private:
  void restart_blink() {
    cursor_on_ = true;
    if (hasFocus() && QApplication::cursorFlashTime() > 0) blink_.start();
    update();
  }

  QTimer blink_;
  bool cursor_on_ = false;
  int cursor_width_ = 1;
};

std::shared_ptr<SecretStore> secrets_or_platform(std::shared_ptr<SecretStore> secrets,
                                                 const SettingsFiles& files) {
  if (secrets) return secrets;
  return std::shared_ptr<SecretStore>(
      make_secret_store(std::chrono::milliseconds(2000), access_key_account(files.dir)));
}

}  // namespace

AppShared::AppShared(const AppOptions& options)
    : deployment(options.deployment),
      cfg(load_config(options.files, options.deployment,
                      secrets_or_platform(options.secrets, options.files))) {}

// Steps 1 and 2.
TavorinApp::TavorinApp(AppOptions options)
    : shared(std::make_shared<AppShared>(options)),
      cfg(shared->cfg),
      running(shared->running),
      args(std::move(options.args)) {
  shared->running = true;
  _all_projects.clear();
  shared->_server_online = true;
  shared->_offline_notified = false;
  start_minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();
  std::weak_ptr<UiQueue> ui = shared->ui;
  shared->post_status = [this, ui](const std::string& text) {
    if (auto queue = ui.lock()) queue->post([this, text] { set_status(text); });
  };
  dialogs.choose_directory = [this](const std::string& title,
                                    const std::string& start) -> std::optional<std::string> {
    const QString dir = QFileDialog::getExistingDirectory(root, qs(title), qs(start));
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
  };
  dialogs.info = [this](const std::string& title, const std::string& text) {
    QMessageBox::information(root, qs(title), qs(text));
  };
  dialogs.error = [this](const std::string& title, const std::string& text) {
    QMessageBox::critical(root, qs(title), qs(text));
  };
  dialogs.yes_no = [this](const std::string& title, const std::string& text) {
    return QMessageBox::question(root, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
}

TavorinApp::~TavorinApp() {
  // Deleting the window drops every closure still queued for it.
  delete root;
}

void TavorinApp::start() {
  // 3. A missing or empty pc_name.
  const bool named = cfg.read([](const Json& c) {
    return c.contains("pc_name") && c["pc_name"].is_string() &&
           !c["pc_name"].get<std::string>().empty();
  });
  if (!named) {
    cfg.change([](Json& c) { c["pc_name"] = default_pc_name(); });
    save_config(cfg);
  }
  // 4. First-run set-up, before any window exists.
  if (is_first_run(cfg.files().dir)) run_first_setup(cfg.files().dir);
  // 5. Registration in the background; the reply is not read.
  std::thread([state = shared] {
    const Json body = {{"pc_name", state->cfg.text("pc_name")}, {"hostname", host_name()}};
    api_call(state->cfg, "/register", body);
  }).detach();
  // 6 to 8.
  build_ui();
  root->show();
  refresh_all();
  handle_argv(args);
  // 9. Auto-sync.
  std::thread auto_sync([this, state = shared] { auto_sync_loop(state); });
  sync_thread = auto_sync.get_id();
  auto_sync.detach();
  // 10. Update check.
  std::thread([this, state = shared] { _check_update_bg(state); }).detach();
  // 11.
  if (start_minimized) post_to_ui_later(100, [this] { _minimize_to_tray(); });
  // 12.
  _cleanup_old_backup();
}

int TavorinApp::run() {
  if (root == nullptr) return 0;
  QApplication::exec();
  delete root;  // still here when it went under a message box (destroy_main_window)
  return 0;
}

QString TavorinApp::search_var() const {
  return search_entry != nullptr ? search_entry->text() : QString();
}

QString TavorinApp::status_var() const {
  return status_label != nullptr ? status_label->text() : QString();
}

void TavorinApp::post_to_ui(std::function<void()> fn) {
  shared->ui->post(std::move(fn));
}

void TavorinApp::post_status(const std::string& text) {
  shared->post_status(text);
}

void TavorinApp::destroy_main_window() {
  if (root == nullptr) return;
  if (QApplication::activeModalWidget() != nullptr ||
      QApplication::activePopupWidget() != nullptr) {
    // A message box or a menu of the window runs its own event loop inside the main one;
    // deleting the window there would delete the box under its loop. Every loop ends instead,
    // and run() deletes the window once they have all returned. (exit, not quit: quit would
    // first ask every window to close, and closing the main window hides it to the tray.)
    QApplication::exit(0);
    return;
  }
  root->deleteLater();
}

void TavorinApp::post_to_ui_later(int delay_ms, std::function<void()> fn) {
  QTimer::singleShot(delay_ms, root, std::move(fn));
}

void TavorinApp::build_ui() {
  root = new MainWindow();
  root->setWindowTitle(qs(std::string(APP_NAME) + " v" + std::string(VERSION)));
  root->resize(720, 620);
  root->setMinimumSize(600, 500);
  root->setStyleSheet(app_style_sheet());
  root->setFont(ui_font(10));
  root->setAutoFillBackground(true);
  root->on_close_request = [this] { on_close(); };
  root->on_minimized = [this] { on_minimize(); };
  // Quitting is the main window's destruction, never the last window being hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(root, &QObject::destroyed, qApp, [this] {
    root = nullptr;
    search_entry = nullptr;
    tree_local = nullptr;
    ctx_btn = nullptr;
    status_frame = nullptr;
    status_label = nullptr;
    progress_label = nullptr;
    QApplication::quit();
  });
  shared->ui->bind(root);

  auto* outer = new QVBoxLayout(root);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // 1. Header.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(15, 15, 15, 5);
  auto* title = new QLabel(QStringLiteral("Tavorin"));
  title->setObjectName("title");
  apply_style(title, "Title");
  auto* pc = new QLabel(QStringLiteral("PC: ") + qs(cfg.text("pc_name")));
  pc->setObjectName("pc_label");
  apply_style(pc, "Status");
  pc->setStyleSheet(QStringLiteral("background-color: #1a1a2e;"));
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(pc);
  outer->addLayout(header);

  // 2. Projects section.
  auto* section = new QVBoxLayout();
  section->setContentsMargins(15, 10, 15, 5);
  section->setSpacing(0);
  auto* section_title = new QLabel(QStringLiteral("I MIEI PROGETTI"));
  section_title->setObjectName("section_title");
  apply_style(section_title, "Section");
  section->addWidget(section_title, 0, Qt::AlignLeft);
  section->addSpacing(5);
  search_entry = new SearchEntry();
  search_entry->setObjectName("search");
  apply_style(search_entry, "Search");
  search_entry->setFrame(false);
  section->addWidget(search_entry);
  section->addSpacing(5);
  auto* card = new QFrame();
  card->setObjectName("list_card");
  apply_style(card, "Card");
  auto* card_layout = new QHBoxLayout(card);
  card_layout->setContentsMargins(0, 0, 0, 0);
  tree_local = new ProjectListView(
      {
          {"nome", "Progetto", 160, 100},
          {"stato", "Stato", 110, 80},
          {"dimensione", "Peso", 80, 60},
          {"ultima_sync", "Ultima sync", 120, 80},
          {"percorso", "Percorso", 230, 100},
      },
      12);
  tree_local->setObjectName("tree_local");
  card_layout->addWidget(tree_local);
  section->addWidget(card, 1);
  outer->addLayout(section, 1);

  // 3. Action row.
  auto* actions = new QHBoxLayout();
  actions->setContentsMargins(15, 5, 15, 2);
  actions->setSpacing(0);
  auto make_button = [](const QString& text, const QString& style, const char* name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    apply_style(b, style);
    b->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it is: clicking "Aggiorna lista" must not take it
    // from the search box (and put the placeholder back).
    b->setFocusPolicy(Qt::TabFocus);
    return b;
  };
  auto* add_btn = make_button("+ Aggiungi cartella", "Accent", "add_btn");
  auto* sync_btn = make_button("Sync ora", "Green", "sync_btn");
  auto* import_btn = make_button("Importa selezionato", "Accent", "import_btn");
  auto* remove_btn = make_button("Rimuovi", "", "remove_btn");
  actions->addWidget(add_btn);
  actions->addSpacing(10);
  actions->addWidget(sync_btn);
  actions->addSpacing(10);
  actions->addWidget(import_btn);
  actions->addSpacing(10);
  actions->addWidget(remove_btn);
  actions->addStretch(1);
  outer->addLayout(actions);

  // 4. Tool row.
  auto* tools = new QHBoxLayout();
  tools->setContentsMargins(15, 2, 15, 5);
  tools->setSpacing(0);
  auto* refresh_btn = make_button("Aggiorna lista", "Small", "refresh_btn");
  auto* browse_btn = make_button("Sfoglia tutti i progetti sul server", "Toggle", "browse_btn");
  ctx_btn = make_button(qs(context_menu_button_text()), "Small", "ctx_btn");
  tools->addWidget(refresh_btn);
  tools->addSpacing(10);
  tools->addWidget(browse_btn);
  tools->addStretch(1);
  tools->addWidget(ctx_btn);
  outer->addLayout(tools);

  // 5. Status bar.
  status_frame = new QFrame();
  status_frame->setObjectName("status_frame");
  apply_style(status_frame, "Card");
  auto* status_layout = new QHBoxLayout(status_frame);
  status_layout->setContentsMargins(10, 5, 10, 5);
  status_label = new QLabel(QStringLiteral("Caricamento..."));
  status_label->setObjectName("status_label");
  apply_style(status_label, "Status");
  status_layout->addWidget(status_label, 1);
  // While a sync job runs: files and bytes moved of those the listings said must move.
  progress_label = new QLabel();
  progress_label->setObjectName("progress_label");
  apply_style(progress_label, "Status");
  status_layout->addWidget(progress_label, 0);
  auto* progress_ticker = new QTimer(root);
  QObject::connect(progress_ticker, &QTimer::timeout, root,
                   [this, was_syncing = false, since = ProgressMark{}]() mutable {
                     const bool now = syncing();
                     if (now && !was_syncing) since = progress_mark();
                     was_syncing = now;
                     if (progress_label != nullptr)
                       progress_label->setText(now ? qs(progress_text(since)) : QString());
                   });
  progress_ticker->start(500);
  outer->addWidget(status_frame);

  QObject::connect(add_btn, &QPushButton::clicked, root, [this] { add_folder(); });
  QObject::connect(sync_btn, &QPushButton::clicked, root, [this] { sync_all_now(); });
  QObject::connect(import_btn, &QPushButton::clicked, root, [this] { import_selected(); });
  QObject::connect(remove_btn, &QPushButton::clicked, root, [this] { remove_project(); });
  QObject::connect(refresh_btn, &QPushButton::clicked, root, [this] { refresh_all(); });
  QObject::connect(browse_btn, &QPushButton::clicked, root, [this] { browse_server(); });
  QObject::connect(ctx_btn, &QPushButton::clicked, root, [this] { toggle_context_menu(); });

  // Search: the placeholder first, then the change notification.
  search_placeholder = true;
  search_entry->setText(QString::fromLatin1(PLACEHOLDER));
  set_search_colour(colour::placeholder);
  search_entry->installEventFilter(new FocusWatcher(
      search_entry, [this] { on_search_focus_in(); }, [this] { on_search_focus_out(); }));
  QObject::connect(search_entry, &QLineEdit::textChanged, root, [this] { filter_local(); });

  // Focus starts nowhere in particular, so that the placeholder stands until the user clicks.
  // The window takes no focus on a click, so a click on an empty part leaves it where it is.
  root->setFocus();
}

void TavorinApp::set_search_colour(const char* colour_name) {
  search_entry->setProperty("placeholderShown",
                            QString::fromLatin1(colour_name) == QLatin1String(colour::placeholder));
  QPalette palette = search_entry->palette();
  palette.setColor(QPalette::Text, QColor(colour_name));
  search_entry->setPalette(palette);
  search_entry->style()->unpolish(search_entry);
  search_entry->style()->polish(search_entry);
}

void TavorinApp::on_search_focus_in() {
  if (!search_placeholder) return;
  // The flag first: the text change below then shows all rows instead of filtering.
  search_placeholder = false;
  search_entry->clear();
  set_search_colour(colour::text);
}

void TavorinApp::on_search_focus_out() {
  if (!search_entry->text().isEmpty()) return;
  search_placeholder = true;
  search_entry->setText(QString::fromLatin1(PLACEHOLDER));
  set_search_colour(colour::placeholder);
}

void TavorinApp::set_status(const std::string& text) {
  if (status_label == nullptr) return;
  status_label->setText(qs(text));
  // Visible at once, even while the UI thread stays busy.
  status_label->repaint();
}

std::string TavorinApp::_format_size(std::int64_t size_bytes) {
  return format_size(size_bytes);
}

void TavorinApp::filter_local() {
  if (search_entry == nullptr) return;
  // Lower-cased first (the Unicode mapping), then stripped, as the user typed it.
  const QString query = search_var().toLower().trimmed();
  if (search_placeholder || query.isEmpty()) {
    _populate_tree(_all_projects);
    return;
  }
  std::vector<ProjectRow> shown;
  for (const ProjectRow& row : _all_projects) {
    if (qs(row.name).toLower().contains(query) || qs(row.path).toLower().contains(query))
      shown.push_back(row);
  }
  _populate_tree(shown);
}

void TavorinApp::refresh_all() {
  set_status("Aggiornamento lista...");
  std::thread([state = shared, this] {
    std::optional<Json> reply = api_call(state->cfg, "/projects?app_only=true");
    state->ui->post([this, reply = std::move(reply)] { _build_unified_list(reply); });
  }).detach();
}

void TavorinApp::_build_unified_list(const std::optional<Json>& server_data) {
  _all_projects.clear();
  const Json projects = cfg.read([](const Json& c) {
    return c.contains("projects") && c["projects"].is_object() ? c["projects"] : Json::object();
  });
  _all_projects = build_unified_list(projects, server_data);
  _populate_tree(_all_projects);
  set_status(summary_status(_all_projects));
}

void TavorinApp::_populate_tree(const std::vector<ProjectRow>& projects) {
  tree_local->clear();
  for (const ProjectRow& row : sorted_rows(projects)) {
    tree_local->add_row(
        {qs(row.name), qs(row.stato),
         row.size == 0 ? QStringLiteral("-") : qs(_format_size(row.size)),
         row.last_sync.empty() ? QStringLiteral("-") : qs(row.last_sync), qs(row.path)},
        qs(row.tag));
  }
}

void TavorinApp::browse_server() {
  ServerBrowser::open(shared, root);
}

void TavorinApp::handle_second_start(const std::vector<std::string>& argv) {
  if (argv.size() >= 2 && argv[0] == "--add") {
    handle_argv(argv);
    return;
  }
  if (std::find(argv.begin(), argv.end(), "--minimized") != argv.end()) return;
  show_window();
}

}  // namespace tavorin
