// The settings window "Impostazioni": widgets over the app core's settings form, which checks,
// tests and saves.
#pragma once

#include <QDialog>

#include "appcore/settings_form.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavorin::app {

// Modal over the whole application. The access key is shown masked. A message under the
// fields says what "Prova connessione" found or why "Salva" was refused.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, const appcore::SettingsForm& form);

  // The fields as they hold now.
  appcore::SettingsValues typed() const;

  QLineEdit* server_field() const { return server_; }
  QLineEdit* key_field() const { return key_; }
  QLineEdit* pc_name_field() const { return pc_name_; }
  QLineEdit* interval_field() const { return interval_; }
  QPushButton* test_button() const { return test_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }
  QLabel* message() const { return message_; }

 private:
  void save();
  void test();

  const appcore::SettingsForm& form_;
  QLineEdit* server_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLineEdit* pc_name_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace tavorin::app
