// The dialog that asks how a project is to be removed: from this PC's list only, or from the
// server too.
#pragma once

#include <QDialog>
#include <QString>

#include "appcore/front_end.h"

class QLabel;
class QPushButton;

namespace tavorin::app {

using appcore::RemovalChoice;

// "Rimuovi '{name}'": 420 x 200, modal over the whole application, kept in front of `parent`.
// "Solo dalla lista" is offered only for a project of this PC (`local`). Closing the window
// counts as "Annulla".
class RemovalDialog : public QDialog {
  Q_OBJECT

 public:
  RemovalDialog(QWidget* parent, const QString& name, bool local);

  RemovalChoice choice() const { return choice_; }

  QLabel* question() const { return question_; }
  QLabel* note() const { return note_; }
  QPushButton* list_only_button() const { return list_only_; }  // nullptr when not local
  QPushButton* server_button() const { return server_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  RemovalChoice choice_ = RemovalChoice::cancel;
  QLabel* question_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* list_only_ = nullptr;
  QPushButton* server_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace tavorin::app
