// The server browser window and its load.
#include "app/server_browser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <thread>

#include "app/project_list_view.h"
#include "app/qt_text.h"
#include "app/styles.h"
#include "appcore/texts.h"

namespace tavorin::app {

namespace {}  // namespace

ServerBrowser* ServerBrowser::open(appcore::App& core, QWidget* owner) {
  auto* window = new ServerBrowser(core, owner);
  window->show();
  window->load();
  return window;
}

ServerBrowser::ServerBrowser(appcore::App& core, QWidget* owner)
    : QWidget(owner, Qt::Window), core_(core) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qs(appcore::text::BROWSER_TITLE));
  resize(appcore::look::BROWSER_WINDOW.width, appcore::look::BROWSER_WINDOW.height);
  setStyleSheet(app_style_sheet());
  setFont(ui_font(appcore::look::font::base));
  setAutoFillBackground(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* title = new QLabel(qs(appcore::text::BROWSER_HEADING));
  title->setObjectName("browser_title");
  apply_style(title, "Section");
  auto* title_row = new QHBoxLayout();
  title_row->setContentsMargins(15, 15, 15, 5);
  title_row->addWidget(title, 0, Qt::AlignLeft);
  outer->addLayout(title_row);

  auto* note = new QLabel(qs(appcore::text::BROWSER_NOTE));
  note->setObjectName("browser_note");
  apply_style(note, "Muted");
  note->setFont(ui_font(appcore::look::font::base));
  auto* note_row = new QHBoxLayout();
  note_row->setContentsMargins(15, 0, 15, 0);
  note_row->addWidget(note, 0, Qt::AlignLeft);
  outer->addLayout(note_row);

  auto* card = new QFrame();
  apply_style(card, "Card");
  auto* card_layout = new QHBoxLayout(card);
  card_layout->setContentsMargins(0, 0, 0, 0);
  list_ = new ProjectListView(list_columns(appcore::look::browser_columns()), 15);
  list_->setObjectName("browser_list");
  card_layout->addWidget(list_);
  auto* card_row = new QVBoxLayout();
  card_row->setContentsMargins(15, 10, 15, 10);
  card_row->addWidget(card);
  outer->addLayout(card_row, 1);

  status_ = new QLabel(qs(appcore::text::LOADING));
  status_->setObjectName("browser_status");
  apply_style(status_, "Status");
  auto* status_row = new QHBoxLayout();
  status_row->setContentsMargins(15, 0, 15, 10);
  status_row->addWidget(status_, 1);
  outer->addLayout(status_row);
}

QString ServerBrowser::status_text() const {
  return status_->text();
}

void ServerBrowser::load() {
  // A reply for a window closed meanwhile is dropped.
  core_.load_server_listing(
      [window = QPointer<ServerBrowser>(this)](const appcore::ServerListing& listing) {
        if (window) window->show_listing(listing);
      });
}

void ServerBrowser::show_listing(const appcore::ServerListing& listing) {
  status_->setText(QString::fromStdString(listing.status));
  if (!listing.ok) return;
  list_->clear();
  for (const auto& row : listing.rows) {
    QStringList cells;
    for (const auto& cell : row) cells << QString::fromStdString(cell);
    list_->add_row(cells);
  }
}

}  // namespace tavorin::app
