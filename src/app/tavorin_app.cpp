// The main window, its widgets and the port through which the core drives them.
#include "app/tavorin_app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/history_dialog.h"
#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app/project_list_view.h"
#include "app/qt_front_end.h"
#include "app/qt_text.h"
#include "app/removal_dialog.h"
#include "app/server_browser.h"
#include "app/settings_dialog.h"
#include "app/styles.h"
#include "app/ui_queue.h"
#include "appcore/texts.h"
#include "shell/context_menu_button.h"

namespace tavorin::app {

namespace {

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

// A label that shows as much of its text as fits, ending in "...", the whole in its tooltip: a
// long error must not widen the window, nor stop in the middle of a word without a sign.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

}  // namespace

void fit_into_work_area(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  auto box = [](const QRect& r) { return appcore::look::Box{r.x(), r.y(), r.width(), r.height()}; };
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  const appcore::look::Box fitted =
      appcore::look::fitted_into(box(frame), box(screen->availableGeometry()));
  if (fitted == box(frame)) return;
  // Until the window manager has framed the window, frame and inner are one.
  const QMargins frame_margins(inner.left() - frame.left(), inner.top() - frame.top(),
                               frame.right() - inner.right(), frame.bottom() - inner.bottom());
  window->setGeometry(
      QRect(fitted.left, fitted.top, fitted.width, fitted.height).marginsRemoved(frame_margins));
}

void QtFrontEnd::show_rows(const std::vector<appcore::ListRow>& rows) {
  app_->show_rows(rows);
}

void QtFrontEnd::set_status(const std::string& text) {
  app_->set_status(text);
}

void QtFrontEnd::set_summary(const std::string& text) {
  app_->set_summary(text);
}

void QtFrontEnd::set_progress(const std::optional<appcore::SyncProgress>& progress) {
  app_->set_progress(progress);
}

void QtFrontEnd::info(const std::string& title, const std::string& text) {
  QMessageBox::information(app_->root, qs(title), qs(text));
}

void QtFrontEnd::error(const std::string& title, const std::string& text) {
  QMessageBox::critical(app_->root, qs(title), qs(text));
}

bool QtFrontEnd::yes_no(const std::string& title, const std::string& text) {
  return QMessageBox::question(app_->root, qs(title), qs(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtFrontEnd::choose_folder(const std::string& title,
                                                     const std::string& start_dir) {
  const QString dir = QFileDialog::getExistingDirectory(app_->root, qs(title), qs(start_dir));
  if (dir.isEmpty()) return std::nullopt;
  return dir.toStdString();
}

appcore::RemovalChoice QtFrontEnd::ask_removal(const std::string& name, bool local) {
  RemovalDialog dialog(app_->root, qs(name), local);
  dialog.exec();
  return dialog.choice();
}

std::optional<appcore::OptionsChoice> QtFrontEnd::ask_options(const appcore::OptionsForm& form) {
  OptionsDialog dialog(app_->root, form);
  dialog.exec();
  return dialog.choice();
}

void QtFrontEnd::show_history(const appcore::HistoryForm& form) {
  HistoryDialog dialog(app_->root, form);
  dialog.exec();
}

void QtFrontEnd::show_settings(const appcore::SettingsForm& form) {
  SettingsDialog dialog(app_->root, form);
  dialog.exec();
}

bool QtFrontEnd::open_in_desktop(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
}

void QtFrontEnd::set_pc_name(const std::string& pc_name) {
  app_->set_pc_name(pc_name);
}

void QtFrontEnd::show_window() {
  app_->show_window();
}

bool QtFrontEnd::hide_window() {
  try {
    app_->hide_to_tray();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void QtFrontEnd::quit() {
  app_->destroy_main_window();
}

TavorinApp::TavorinApp(appcore::AppOptions options, const PortMaker& make_port) {
  std::shared_ptr<QtFrontEnd> port = make_port ? make_port(this) : nullptr;
  front_ = port ? std::move(port) : std::make_shared<QtFrontEnd>(this);
  core_ = std::make_unique<appcore::App>(std::move(options), front_);
}

TavorinApp::~TavorinApp() {
  // Deleting the window drops every closure still queued for it.
  delete root;
}

void TavorinApp::start() {
  core_->start([this] {
    build_ui();
    root->show();
    // Once framed, the frame counts too.
    QTimer::singleShot(0, root, [this] { fit_into_work_area(root); });
  });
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

QString TavorinApp::summary_var() const {
  return summary_label != nullptr ? summary_label->text() : QString();
}

void TavorinApp::set_pc_name(const std::string& pc_name) {
  if (pc_label != nullptr) pc_label->setText(qs(appcore::text::pc_label(pc_name)));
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

void TavorinApp::toggle_pause() {
  core_->toggle_pause();
  if (pause_btn != nullptr) pause_btn->setText(qs(core_->pause_label()));
}

void TavorinApp::build_ui() {
  root = new MainWindow();
  root->setWindowTitle(qs(appcore::text::window_title()));
  root->resize(appcore::look::MAIN_WINDOW.width, appcore::look::MAIN_WINDOW.height);
  root->setMinimumSize(appcore::look::MAIN_WINDOW_MIN.width, appcore::look::MAIN_WINDOW_MIN.height);
  root->setStyleSheet(app_style_sheet());
  root->setFont(ui_font(appcore::look::font::base));
  root->setAutoFillBackground(true);
  root->on_close_request = [this] { core_->close_requested(); };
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
    progress_bar = nullptr;
    progress_label = nullptr;
    summary_label = nullptr;
    pc_label = nullptr;
    QApplication::quit();
  });
  front_->queue->bind(root);

  auto* outer = new QVBoxLayout(root);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The header: the name, and this PC's name at the right.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(15, 15, 15, 5);
  auto* title = new QLabel(QStringLiteral("Tavorin"));
  title->setObjectName("title");
  apply_style(title, "Title");
  pc_label = new QLabel();  // the core names this PC once the window is open
  pc_label->setObjectName("pc_label");
  apply_style(pc_label, "Status");
  pc_label->setStyleSheet(QStringLiteral("background-color: %1;").arg(colour::window.name()));
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(pc_label);
  outer->addLayout(header);

  // The projects: the section's title, the search box, the list.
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
  auto* section = new QVBoxLayout();
  section->setContentsMargins(15, 10, 15, 5);
  section->setSpacing(0);
  auto* section_title = new QLabel(qs(appcore::text::SECTION_TITLE));
  section_title->setObjectName("section_title");
  apply_style(section_title, "Section");
  // The title's row also opens the log and the selected project's folder.
  auto* section_row = new QHBoxLayout();
  section_row->setSpacing(0);
  section_row->addWidget(section_title, 0, Qt::AlignLeft | Qt::AlignVCenter);
  section_row->addStretch(1);
  auto* open_folder_btn =
      make_button(appcore::text::OPEN_FOLDER_BUTTON, "Small", "open_folder_btn");
  auto* open_log_btn = make_button(appcore::text::OPEN_LOG_BUTTON, "Small", "open_log_btn");
  // No taller than the title, whose place the look fixes: less padding above and below.
  for (QPushButton* b : {open_folder_btn, open_log_btn}) {
    b->setStyleSheet(QStringLiteral("padding: 0px 10px;"));
    b->setFixedHeight(section_title->sizeHint().height());
  }
  section_row->addWidget(open_folder_btn);
  section_row->addSpacing(10);
  section_row->addWidget(open_log_btn);
  section->addLayout(section_row);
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
  tree_local = new ProjectListView(list_columns(appcore::look::project_columns()), 12);
  tree_local->setObjectName("tree_local");
  // A folder's end names it, a state's beginning says it: both ends stay when a cell is cut.
  tree_local->setTextElideMode(Qt::ElideMiddle);
  card_layout->addWidget(tree_local);
  section->addWidget(card, 1);
  outer->addLayout(section, 1);

  // The project actions.
  auto* actions = new QHBoxLayout();
  actions->setContentsMargins(15, 5, 15, 2);
  actions->setSpacing(0);
  auto* add_btn = make_button(appcore::text::ADD_BUTTON, "Accent", "add_btn");
  auto* sync_btn = make_button(appcore::text::SYNC_BUTTON, "Green", "sync_btn");
  pause_btn = make_button(core_->pause_label(), "", "pause_btn");
  auto* import_btn = make_button(appcore::text::IMPORT_BUTTON, "Accent", "import_btn");
  auto* remove_btn = make_button(appcore::text::REMOVE_BUTTON, "", "remove_btn");
  auto* rules_btn = make_button(appcore::text::OPTIONS_BUTTON, "", "rules_btn");
  auto* history_btn = make_button(appcore::text::HISTORY_BUTTON, "", "history_btn");
  actions->addWidget(add_btn);
  actions->addSpacing(10);
  actions->addWidget(sync_btn);
  actions->addSpacing(10);
  actions->addWidget(pause_btn);
  actions->addSpacing(10);
  actions->addWidget(import_btn);
  actions->addSpacing(10);
  actions->addWidget(remove_btn);
  actions->addSpacing(10);
  actions->addWidget(rules_btn);
  actions->addSpacing(10);
  actions->addWidget(history_btn);
  actions->addStretch(1);
  outer->addLayout(actions);

  // The tools: reload, the server browser, the context-menu entry.
  auto* tools = new QHBoxLayout();
  tools->setContentsMargins(15, 2, 15, 5);
  tools->setSpacing(0);
  auto* refresh_btn = make_button(appcore::text::REFRESH_BUTTON, "Small", "refresh_btn");
  auto* browse_btn = make_button(appcore::text::BROWSE_BUTTON, "Toggle", "browse_btn");
  auto* settings_btn = make_button(appcore::text::SETTINGS_BUTTON, "Small", "settings_btn");
  ctx_btn = make_button(qs(shell::context_menu_button_text()), "Small", "ctx_btn");
  tools->addWidget(refresh_btn);
  tools->addSpacing(10);
  tools->addWidget(browse_btn);
  tools->addSpacing(10);
  tools->addWidget(settings_btn);
  tools->addStretch(1);
  tools->addWidget(ctx_btn);
  // Without a tray, closing only minimises: the window itself must offer the way out.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    auto* quit_btn = make_button(appcore::text::TRAY_QUIT, "Small", "quit_btn");
    tools->addSpacing(10);
    tools->addWidget(quit_btn);
    QObject::connect(quit_btn, &QPushButton::clicked, root, [this] { core_->quit(); });
    // Spelled out: the platform's standard Quit keys are empty where no desktop theme says.
    auto* quit_keys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), root);
    quit_keys->setObjectName("quit_shortcut");
    QObject::connect(quit_keys, &QShortcut::activated, root, [this] { core_->quit(); });
  }
  outer->addLayout(tools);

  // The status line along the bottom edge.
  status_frame = new QFrame();
  status_frame->setObjectName("status_frame");
  apply_style(status_frame, "Card");
  auto* status_layout = new QHBoxLayout(status_frame);
  status_layout->setContentsMargins(10, 5, 10, 5);
  status_label = new ElidedLabel();
  status_label->setObjectName("status_label");
  apply_style(status_label, "Status");
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_layout->addWidget(status_label, 1);
  // While a sync job moves data: its bar, and its files and bytes beside it (set_progress).
  progress_bar = new QProgressBar();
  progress_bar->setObjectName("progress_bar");
  progress_bar->setRange(0, 100);
  progress_bar->setTextVisible(false);
  progress_bar->setFixedSize(120, 10);
  progress_bar->hide();
  status_layout->addSpacing(10);
  status_layout->addWidget(progress_bar, 0, Qt::AlignVCenter);
  progress_label = new QLabel();
  progress_label->setObjectName("progress_label");
  apply_style(progress_label, "Status");
  progress_label->hide();
  status_layout->addSpacing(8);
  status_layout->addWidget(progress_label, 0);
  // Loading is the list's news, and so its field's until the first summary.
  summary_label = new ElidedLabel(qs(appcore::text::LOADING));
  // Never more than about half the bar: the outcome beside it stays readable.
  summary_label->setMaximumWidth(330);
  summary_label->setObjectName("summary_label");
  apply_style(summary_label, "Status");
  status_layout->addSpacing(10);
  status_layout->addWidget(summary_label, 0, Qt::AlignRight);
  outer->addWidget(status_frame);

  QObject::connect(add_btn, &QPushButton::clicked, root, [this] { core_->add_folder(); });
  QObject::connect(sync_btn, &QPushButton::clicked, root, [this] { core_->sync_now(); });
  QObject::connect(pause_btn, &QPushButton::clicked, root, [this] { toggle_pause(); });
  QObject::connect(import_btn, &QPushButton::clicked, root,
                   [this] { core_->import_project(selected_name()); });
  QObject::connect(remove_btn, &QPushButton::clicked, root,
                   [this] { core_->remove_project(selected_name()); });
  QObject::connect(refresh_btn, &QPushButton::clicked, root, [this] { core_->refresh_all(); });
  QObject::connect(settings_btn, &QPushButton::clicked, root, [this] { core_->open_settings(); });
  QObject::connect(open_log_btn, &QPushButton::clicked, root, [this] { core_->open_log(); });
  QObject::connect(open_folder_btn, &QPushButton::clicked, root,
                   [this] { core_->open_folder(selected_name()); });
  QObject::connect(rules_btn, &QPushButton::clicked, root,
                   [this] { core_->project_options(selected_name()); });
  QObject::connect(history_btn, &QPushButton::clicked, root,
                   [this] { core_->project_history(selected_name()); });
  QObject::connect(browse_btn, &QPushButton::clicked, root,
                   [this] { ServerBrowser::open(*core_, root); });
  QObject::connect(ctx_btn, &QPushButton::clicked, root, [this] {
    core_->toggle_context_menu([this](const std::string& text) { ctx_btn->setText(qs(text)); });
  });

  // Search: the placeholder first, then the change notification.
  search_placeholder = true;
  search_entry->setText(qs(appcore::text::SEARCH_PLACEHOLDER));
  set_search_colour(colour::placeholder);
  search_entry->installEventFilter(new FocusWatcher(
      search_entry, [this] { on_search_focus_in(); }, [this] { on_search_focus_out(); }));
  QObject::connect(search_entry, &QLineEdit::textChanged, root, [this] { search_changed(); });

  // Focus starts nowhere in particular, so that the placeholder stands until the user clicks.
  // The window takes no focus on a click, so a click on an empty part leaves it where it is.
  root->setFocus();
  fit_into_work_area(root);
}

void TavorinApp::set_search_colour(const QColor& text_colour) {
  search_entry->setProperty("placeholderShown", text_colour == colour::placeholder);
  QPalette palette = search_entry->palette();
  palette.setColor(QPalette::Text, text_colour);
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
  search_entry->setText(qs(appcore::text::SEARCH_PLACEHOLDER));
  set_search_colour(colour::placeholder);
}

void TavorinApp::set_status(const std::string& text) {
  if (status_label == nullptr) return;
  status_label->setText(qs(text));
  status_label->setToolTip(qs(text));
  // Visible at once, even while the UI thread stays busy.
  status_label->repaint();
  note_status_for_tray(text);
}

void TavorinApp::set_summary(const std::string& text) {
  if (summary_label == nullptr) return;
  summary_label->setText(qs(text));
  summary_label->setToolTip(qs(text));
  summary_label->repaint();
}

void TavorinApp::set_progress(const std::optional<appcore::SyncProgress>& progress) {
  if (progress_bar == nullptr || progress_label == nullptr) return;
  if (progress) {
    progress_bar->setValue(progress->percent);
    progress_label->setText(qs(progress->text));
  }
  progress_bar->setVisible(progress.has_value());
  progress_label->setVisible(progress.has_value());
}

void TavorinApp::search_changed() {
  if (search_entry == nullptr) return;
  core_->set_search(search_var().toStdString(), search_placeholder);
}

void TavorinApp::show_rows(const std::vector<appcore::ListRow>& rows) {
  if (tree_local == nullptr) return;
  // The list is made anew at every auto-sync pass: the selection stays with the same names.
  const QStringList selected = tree_local->selected_names();
  const QString current = tree_local->currentItem() ? tree_local->currentItem()->text(0) : "";
  tree_local->clear();
  for (const appcore::ListRow& row : rows) {
    QTreeWidgetItem* item = tree_local->add_row(
        {qs(row.name), qs(row.state), qs(row.size), qs(row.last_sync), qs(row.path)}, row.tag);
    if (!row.state_tooltip.empty()) item->setToolTip(1, qs(row.state_tooltip));
    if (!row.last_sync_tooltip.empty()) item->setToolTip(3, qs(row.last_sync_tooltip));
    if (!current.isEmpty() && item->text(0) == current)
      tree_local->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    if (selected.contains(item->text(0))) item->setSelected(true);
  }
}

std::optional<std::string> TavorinApp::selected_name() const {
  if (tree_local == nullptr) return std::nullopt;
  const QStringList names = tree_local->selected_names();
  if (names.isEmpty()) return std::nullopt;
  return names.front().toStdString();
}

}  // namespace tavorin::app
