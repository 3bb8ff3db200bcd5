// The removal dialog's look and its three answers.
#include "app/removal_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/styles.h"
#include "appcore/texts.h"

namespace tavorin::app {

RemovalDialog::RemovalDialog(QWidget* parent, const QString& name, bool local) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(appcore::text::removal_title(name.toStdString())));
  setFixedSize(420, 200);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  setStyleSheet(app_style_sheet());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  question_ =
      new QLabel(QString::fromStdString(appcore::text::removal_question(name.toStdString())), this);
  question_->setObjectName(QStringLiteral("question"));
  apply_style(question_, QStringLiteral("Section"));
  question_->setAlignment(Qt::AlignCenter);

  note_ = new QLabel(QString::fromUtf8(appcore::text::REMOVAL_NOTE), this);
  note_->setObjectName(QStringLiteral("note"));
  apply_style(note_, QStringLiteral("Muted"));
  note_->setAlignment(Qt::AlignCenter);

  column->addSpacing(20);
  column->addWidget(question_, 0, Qt::AlignHCenter);
  column->addSpacing(5);
  column->addWidget(note_, 0, Qt::AlignHCenter);
  column->addSpacing(20);

  auto* row = new QHBoxLayout();
  row->setSpacing(10);  // 5 pixels on either side of each button
  row->addStretch(1);
  auto make_button = [this, row](const QString& text, const QString& style) {
    auto* button = new QPushButton(text, this);
    apply_style(button, style);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
  };
  if (local) {
    list_only_ = make_button(QString::fromUtf8(appcore::text::REMOVAL_LIST_ONLY), QString());
    list_only_->setObjectName(QStringLiteral("solo_lista"));
    connect(list_only_, &QPushButton::clicked, this, [this] {
      choice_ = RemovalChoice::list_only;
      accept();
    });
  }
  server_ =
      make_button(QString::fromUtf8(appcore::text::REMOVAL_ALSO_SERVER), QStringLiteral("Accent"));
  server_->setObjectName(QStringLiteral("elimina_server"));
  connect(server_, &QPushButton::clicked, this, [this] {
    choice_ = RemovalChoice::also_server;
    accept();
  });
  cancel_ = make_button(QString::fromUtf8(appcore::text::REMOVAL_CANCEL), QString());
  cancel_->setObjectName(QStringLiteral("annulla"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    choice_ = RemovalChoice::cancel;
    reject();
  });
  // Enter takes the choice that loses nothing, never the deletion from the server.
  QPushButton* safe =
      appcore::safe_removal_choice(local) == RemovalChoice::list_only ? list_only_ : cancel_;
  safe->setDefault(true);
  safe->setFocus();
  row->addStretch(1);
  row->setContentsMargins(5, 0, 5, 0);
  column->addLayout(row);
  column->addSpacing(20);
  column->addStretch(1);
}

}  // namespace tavorin::app
