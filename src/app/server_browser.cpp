// The server browser window and its load.
#include "app/server_browser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <thread>

#include "app/project_list_view.h"
#include "app/styles.h"
#include "app/tavorin_app.h"
#include "core/api.h"
#include "core/protocol.h"

namespace tavorin {

ServerBrowser* ServerBrowser::open(std::shared_ptr<AppShared> shared, QWidget* owner) {
  auto* window = new ServerBrowser(std::move(shared), owner);
  window->show();
  window->load();
  return window;
}

ServerBrowser::ServerBrowser(std::shared_ptr<AppShared> shared, QWidget* owner)
    : QWidget(owner, Qt::Window), shared_(std::move(shared)), ui_(std::make_shared<UiQueue>()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Tutti i progetti sul server"));
  resize(650, 500);
  setStyleSheet(app_style_sheet());
  setFont(ui_font(10));
  setAutoFillBackground(true);
  ui_->bind(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* title = new QLabel(QStringLiteral("PROGETTI SUL SERVER (tutti)"));
  title->setObjectName("browser_title");
  apply_style(title, "Section");
  auto* title_row = new QHBoxLayout();
  title_row->setContentsMargins(15, 15, 15, 5);
  title_row->addWidget(title, 0, Qt::AlignLeft);
  outer->addLayout(title_row);

  auto* note = new QLabel(
      QStringLiteral("Questi sono tutti i progetti presenti sul server, inclusi quelli vecchi."));
  note->setObjectName("browser_note");
  apply_style(note, "Muted");
  note->setFont(ui_font(10));
  auto* note_row = new QHBoxLayout();
  note_row->setContentsMargins(15, 0, 15, 0);
  note_row->addWidget(note, 0, Qt::AlignLeft);
  outer->addLayout(note_row);

  auto* card = new QFrame();
  apply_style(card, "Card");
  auto* card_layout = new QHBoxLayout(card);
  card_layout->setContentsMargins(0, 0, 0, 0);
  list_ = new ProjectListView(
      {
          {"nome", "Progetto", 200, 120},
          {"file", "File", 60, 40},
          {"claude", "Claude", 60, 40},
          {"peso", "Peso", 80, 60},
          {"pc", "PC", 150, 80},
      },
      15);
  list_->setObjectName("browser_list");
  card_layout->addWidget(list_);
  auto* card_row = new QVBoxLayout();
  card_row->setContentsMargins(15, 10, 15, 10);
  card_row->addWidget(card);
  outer->addLayout(card_row, 1);

  status_ = new QLabel(QStringLiteral("Caricamento..."));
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
  // The worker holds the queue, not the window: a reply for a closed window is dropped.
  std::thread([state = shared_, ui = ui_, window = this] {
    std::optional<Json> reply = api_call(state->cfg, "/projects");
    ui->post([window, reply = std::move(reply)] { window->show_reply(reply); });
  }).detach();
}

void ServerBrowser::show_reply(const std::optional<Json>& reply) {
  if (!reply || (reply->is_object() && reply->empty())) {
    status_->setText(QStringLiteral("Errore connessione al server"));
    return;
  }
  const std::vector<ServerProject> projects = server_projects_from(*reply);
  list_->clear();
  for (const ServerProject& p : projects) {
    QStringList pcs;
    for (const auto& pc : p.pcs) pcs << QString::fromStdString(pc);
    list_->add_row({QString::fromStdString(p.name), QString::number(p.project_files),
                    QString::number(p.claude_files),
                    QString::fromStdString(TavorinApp::_format_size(p.total_size)),
                    pcs.join(QStringLiteral(", "))});
  }
  status_->setText(QString::number(projects.size()) +
                   QStringLiteral(" progetti totali sul server"));
}

}  // namespace tavorin
