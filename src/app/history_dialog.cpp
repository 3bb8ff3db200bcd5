// The history window's widgets.
#include "app/history_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/qt_text.h"
#include "app/styles.h"
#include "appcore/texts.h"

namespace tavorin::app {
namespace {

QTreeWidget* make_list(QWidget* parent, const char* name, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setHeaderLabels(columns);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setStretchLastSection(true);
  return list;
}

}  // namespace

HistoryDialog::HistoryDialog(QWidget* parent, const appcore::HistoryForm& form)
    : QDialog(parent), form_(form) {
  namespace t = appcore::text;
  setWindowTitle(qs(form.title));
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  setStyleSheet(app_style_sheet());
  setFont(ui_font(appcore::look::font::base));
  resize(720, 520);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(15, 15, 15, 15);
  column->setSpacing(8);
  files_ = make_list(this, "history_files",
                     {qs(t::HISTORY_COL_FILE), qs(t::HISTORY_COL_STATE), qs(t::HISTORY_COL_DATE)});
  files_->setColumnWidth(0, 380);
  files_->setColumnWidth(1, 110);
  column->addWidget(files_, 3);
  versions_ = make_list(this, "history_versions",
                        {qs(t::HISTORY_COL_DATE), qs(t::HISTORY_COL_SIZE), qs(t::HISTORY_COL_PC),
                         qs(t::HISTORY_COL_NOTE)});
  versions_->setColumnWidth(0, 140);
  versions_->setColumnWidth(1, 100);
  versions_->setColumnWidth(2, 140);
  column->addWidget(versions_, 2);

  auto* note = new QLabel(qs(form.note), this);
  note->setObjectName("note");
  note->setWordWrap(true);
  apply_style(note, QStringLiteral("Message"));
  column->addWidget(note);
  message_ = new QLabel(this);
  message_->setObjectName("message");
  message_->setWordWrap(true);
  apply_style(message_, QStringLiteral("Message"));
  column->addWidget(message_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  restore_ = new QPushButton(qs(t::RESTORE_BUTTON), this);
  restore_->setObjectName("restore");
  apply_style(restore_, QStringLiteral("Accent"));
  restore_->setAutoDefault(false);
  close_ = new QPushButton(qs(t::CLOSE_BUTTON), this);
  close_->setObjectName("close");
  close_->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(restore_);
  buttons->addWidget(close_);
  column->addLayout(buttons);

  connect(files_, &QTreeWidget::itemSelectionChanged, this, [this] { load_versions(); });
  connect(restore_, &QPushButton::clicked, this, [this] { restore(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  restore_->setEnabled(false);
  load_files();
}

void HistoryDialog::load_files(const std::string& then) {
  message_->setText(qs(then.empty() ? appcore::text::HISTORY_LOADING : then));
  form_.load_files(
      [window = QPointer<HistoryDialog>(this), then](
          const std::vector<appcore::HistoryFileRow>& rows, const std::string& message) {
        if (!window) return;
        window->file_rows_ = rows;
        window->files_->clear();
        window->versions_->clear();
        window->version_rows_.clear();
        for (const appcore::HistoryFileRow& r : rows) {
          new QTreeWidgetItem(window->files_, {qs(r.shown), qs(r.state), qs(r.date)});
        }
        window->restore_->setEnabled(false);
        if (!message.empty()) {
          window->message_->setText(qs(then.empty() ? message : then + "\n" + message));
        } else {
          window->message_->setText(qs(then.empty() ? appcore::text::HISTORY_SELECT_FILE : then));
        }
      });
}

void HistoryDialog::load_versions() {
  const int at = files_->indexOfTopLevelItem(files_->currentItem());
  versions_->clear();
  version_rows_.clear();
  if (at < 0 || static_cast<std::size_t>(at) >= file_rows_.size()) {
    restore_->setEnabled(false);
    return;
  }
  restore_->setEnabled(true);
  const appcore::HistoryFileRow file = file_rows_[static_cast<std::size_t>(at)];
  form_.load_versions(
      file, [window = QPointer<HistoryDialog>(this), file](
                const std::vector<appcore::HistoryVersionRow>& rows, const std::string& message) {
        if (!window) return;
        // An answer for a file no longer selected is not shown.
        const int now = window->files_->indexOfTopLevelItem(window->files_->currentItem());
        if (now < 0 || window->file_rows_[static_cast<std::size_t>(now)].path != file.path ||
            window->file_rows_[static_cast<std::size_t>(now)].category != file.category) {
          return;
        }
        window->version_rows_ = rows;
        window->versions_->clear();
        for (const appcore::HistoryVersionRow& r : rows) {
          new QTreeWidgetItem(window->versions_, {qs(r.date), qs(r.size), qs(r.pc), qs(r.note)});
        }
        window->message_->setText(
            qs(message.empty() ? appcore::text::HISTORY_SELECT_VERSION : message));
      });
}

void HistoryDialog::restore() {
  const int at = files_->indexOfTopLevelItem(files_->currentItem());
  if (at < 0 || static_cast<std::size_t>(at) >= file_rows_.size()) {
    message_->setText(qs(appcore::text::HISTORY_SELECT_FILE));
    return;
  }
  const int chosen = versions_->indexOfTopLevelItem(versions_->currentItem());
  const std::int64_t id = chosen >= 0 && static_cast<std::size_t>(chosen) < version_rows_.size()
                              ? version_rows_[static_cast<std::size_t>(chosen)].id
                              : 0;
  const appcore::HistoryFileRow file = file_rows_[static_cast<std::size_t>(at)];
  message_->setText(qs(appcore::text::restoring(file.shown)));
  restore_->setEnabled(false);
  form_.restore(file, id, [window = QPointer<HistoryDialog>(this)](const std::string& said) {
    if (!window) return;
    window->load_files(said);
  });
}

}  // namespace tavorin::app
