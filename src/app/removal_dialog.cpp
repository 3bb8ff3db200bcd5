// The removal dialog's look and its three answers.
#include "app/removal_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavorin {

namespace {

// "Segoe UI" where it exists; elsewhere the desktop's sans font at the same size.
QFont ui_font(int points, bool bold = false) {
  QFont font(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The plain look: base font and colours. The pointer-over colour of plain buttons is the
// theme's; here a lighter shade of the background.
const char* const kPlainButton =
    "QPushButton { color: #e0e0e0; background-color: #1a1a2e; border: 1px solid #2a2a4a;"
    " padding: 4px 10px; }"
    "QPushButton:hover { background-color: #2a2a4a; }";
const char* const kAccentButton =
    "QPushButton { color: #ffffff; background-color: #1565c0; border: none; padding: 5px 10px; }"
    "QPushButton:hover { background-color: #1976d2; }";

}  // namespace

RemovalDialog::RemovalDialog(QWidget* parent, const QString& name, bool local) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rimuovi '%1'").arg(name));
  setFixedSize(420, 200);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("QDialog { background-color: #1a1a2e; }"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  question_ = new QLabel(QStringLiteral("Rimuovere '%1'?").arg(name), this);
  question_->setObjectName(QStringLiteral("Section"));
  question_->setFont(ui_font(11, true));
  question_->setStyleSheet(QStringLiteral("color: #81c784; background-color: #1a1a2e;"));
  question_->setAlignment(Qt::AlignCenter);

  note_ = new QLabel(QStringLiteral("I file locali NON verranno cancellati."), this);
  note_->setFont(ui_font(10));
  note_->setStyleSheet(QStringLiteral("color: #888888; background-color: #1a1a2e;"));
  note_->setAlignment(Qt::AlignCenter);

  column->addSpacing(20);
  column->addWidget(question_, 0, Qt::AlignHCenter);
  column->addSpacing(5);
  column->addWidget(note_, 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* row = new QHBoxLayout();
  row->setSpacing(10);  // 5 pixels on either side of each button
  row->addStretch(1);
  auto make_button = [this, row](const QString& text, const char* style, bool bold) {
    auto* button = new QPushButton(text, this);
    button->setFont(ui_font(10, bold));
    button->setStyleSheet(QString::fromLatin1(style));
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
  };
  if (local) {
    list_only_ = make_button(QStringLiteral("Solo dalla lista"), kPlainButton, false);
    list_only_->setObjectName(QStringLiteral("solo_lista"));
    connect(list_only_, &QPushButton::clicked, this, [this] {
      choice_ = RemovalChoice::list_only;
      accept();
    });
  }
  server_ = make_button(QStringLiteral("Elimina anche dal server"), kAccentButton, true);
  server_->setObjectName(QStringLiteral("Accent"));
  connect(server_, &QPushButton::clicked, this, [this] {
    choice_ = RemovalChoice::also_server;
    accept();
  });
  cancel_ = make_button(QStringLiteral("Annulla"), kPlainButton, false);
  cancel_->setObjectName(QStringLiteral("annulla"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    choice_ = RemovalChoice::cancel;
    reject();
  });
  row->addStretch(1);
  row->setContentsMargins(5, 0, 5, 0);
  column->addLayout(row);
  column->addSpacing(20);
  column->addStretch(1);
}

}  // namespace tavorin
