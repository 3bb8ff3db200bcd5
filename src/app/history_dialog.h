// The "Cronologia" window of a project: its changed and deleted files, a file's versions, and
// "Ripristina", over the app core's history form.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "appcore/front_end.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavorin::app {

// Modal over the whole application. The files load when it opens, a file's versions when it
// is selected; "Ripristina" restores the selected version (with none selected, the file's
// default one) and loads both lists again. Answers that come after it closed are dropped.
class HistoryDialog : public QDialog {
  Q_OBJECT

 public:
  HistoryDialog(QWidget* parent, const appcore::HistoryForm& form);

  QTreeWidget* files() const { return files_; }
  QTreeWidget* versions() const { return versions_; }
  QPushButton* restore_button() const { return restore_; }
  QPushButton* close_button() const { return close_; }
  QLabel* message() const { return message_; }

 private:
  // Loads the files; `then`, when given, stays in the message line.
  void load_files(const std::string& then = {});
  void load_versions();
  void restore();

  const appcore::HistoryForm& form_;
  std::vector<appcore::HistoryFileRow> file_rows_;
  std::vector<appcore::HistoryVersionRow> version_rows_;
  QTreeWidget* files_ = nullptr;
  QTreeWidget* versions_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* close_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace tavorin::app
