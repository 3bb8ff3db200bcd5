// The options window of a project: its switches as the server holds them, each with the line
// that says what it does.
#pragma once

#include <QDialog>
#include <optional>

#include "appcore/front_end.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavorin::app {

// "Opzioni di '{name}'": modal over the whole application, kept in front of `parent`. The
// deletions switch cannot be turned on when the form says the server does not offer it.
class OptionsDialog : public QDialog {
  Q_OBJECT

 public:
  OptionsDialog(QWidget* parent, const appcore::OptionsForm& form);

  // The switches as they were on "Salva"; no value on "Annulla" or when closed.
  const std::optional<appcore::OptionsChoice>& choice() const { return choice_; }

  QCheckBox* gitignore_box() const { return gitignore_; }
  QCheckBox* deletions_box() const { return deletions_; }
  QLabel* deletions_note() const { return deletions_note_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  std::optional<appcore::OptionsChoice> choice_;
  QCheckBox* gitignore_ = nullptr;
  QCheckBox* deletions_ = nullptr;
  QLabel* deletions_note_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace tavorin::app
