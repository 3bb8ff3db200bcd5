// The settings window's widgets.
#include "app/settings_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt_text.h"
#include "app/styles.h"
#include "appcore/texts.h"

namespace tavorin::app {
namespace {}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, const appcore::SettingsForm& form)
    : QDialog(parent), form_(form) {
  setWindowTitle(qs(appcore::text::SETTINGS_TITLE));
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  setStyleSheet(app_style_sheet());
  setFont(ui_font(appcore::look::font::base));
  setMinimumWidth(480);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(15, 15, 15, 15);
  column->setSpacing(10);

  auto* fields = new QFormLayout();
  fields->setSpacing(8);
  auto field = [&](const char* label, const std::string& value, const char* name) {
    auto* edit = new QLineEdit(qs(value), this);
    edit->setObjectName(name);
    apply_style(edit, QStringLiteral("Search"));
    edit->setCursorPosition(0);  // the start of a long address or key, not its end
    fields->addRow(qs(label), edit);
    return edit;
  };
  server_ = field(appcore::text::SETTINGS_SERVER, form.initial.server, "server");
  key_ = field(appcore::text::SETTINGS_KEY, form.initial.api_key, "api_key");
  key_->setEchoMode(QLineEdit::Password);
  pc_name_ = field(appcore::text::SETTINGS_PC_NAME, form.initial.pc_name, "pc_name");
  interval_ = field(appcore::text::SETTINGS_INTERVAL, form.initial.sync_interval, "sync_interval");
  column->addLayout(fields);

  message_ = new QLabel(this);
  message_->setObjectName("message");
  // On the window's own background, in the colour of Tavorin.exe's: the message is no field.
  apply_style(message_, QStringLiteral("Message"));
  message_->setWordWrap(true);
  column->addWidget(message_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto make_button = [&](const char* text, const QString& style, const char* name) {
    auto* button = new QPushButton(qs(text), this);
    button->setObjectName(name);
    apply_style(button, style);
    button->setAutoDefault(false);
    return button;
  };
  test_ = make_button(appcore::text::SETTINGS_TEST, QString(), "test");
  save_ = make_button(appcore::text::SETTINGS_SAVE, QStringLiteral("Accent"), "save");
  cancel_ = make_button(appcore::text::SETTINGS_CANCEL, QString(), "cancel");
  save_->setDefault(true);
  buttons->addWidget(test_);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);

  connect(test_, &QPushButton::clicked, this, [this] { test(); });
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

appcore::SettingsValues SettingsDialog::typed() const {
  return {server_->text().toStdString(), key_->text().toStdString(), pc_name_->text().toStdString(),
          interval_->text().toStdString()};
}

void SettingsDialog::save() {
  const std::string problem = form_.save(typed());
  if (problem.empty()) {
    accept();
    return;
  }
  message_->setText(qs(problem));
}

void SettingsDialog::test() {
  message_->setText(qs(appcore::text::SETTINGS_TESTING));
  test_->setEnabled(false);
  form_.test(typed(), [window = QPointer<SettingsDialog>(this)](const std::string& found) {
    if (!window) return;
    window->message_->setText(qs(found));
    window->test_->setEnabled(true);
  });
}

}  // namespace tavorin::app
