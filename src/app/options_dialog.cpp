// The options window's look and its answer.
#include "app/options_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/styles.h"
#include "appcore/texts.h"

namespace tavorin::app {

// Builds the whole options window in its constructor and leaves the user's answer in choice_. The
// form is read only while building, for the title, the state of the two switches and their notes,
// so it need not outlive the call. Salva copies both boxes into choice_ and then accepts; Annulla
// rejects and leaves choice_ empty, so a caller reads the answer after the dialog has ended.
OptionsDialog::OptionsDialog(QWidget* parent, const appcore::OptionsForm& form) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(appcore::text::options_title(form.name)));
  setFixedWidth(480);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  setStyleSheet(app_style_sheet());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(4);
  // Stacks a box over its wrapped note and returns both, so each caller keeps just the pointers it
  // needs. The note's object name is derived from the box's: gitignore gives gitignore_note.
  auto add_switch = [&](const char* label, const char* note, bool on, const QString& object) {
    auto* box = new QCheckBox(QString::fromUtf8(label), this);
    box->setObjectName(object);
    box->setChecked(on);
    auto* line = new QLabel(QString::fromUtf8(note), this);
    line->setObjectName(object + QStringLiteral("_note"));
    line->setWordWrap(true);
    apply_style(line, QStringLiteral("Muted"));
    column->addWidget(box);
    column->addWidget(line);
    column->addSpacing(12);
    return std::pair{box, line};
  };
  gitignore_ =
      add_switch(appcore::text::OPTION_GITIGNORE_LABEL, appcore::text::OPTION_GITIGNORE_NOTE,
                 form.now.gitignore, QStringLiteral("gitignore"))
          .first;
  std::tie(deletions_, deletions_note_) =
      add_switch(appcore::text::OPTION_DELETIONS_LABEL,
                 form.deletions_offered ? appcore::text::OPTION_DELETIONS_NOTE
                                        : appcore::text::OPTION_DELETIONS_UNOFFERED,
                 form.now.deletions, QStringLiteral("deletions"));
  // A server that does not hold the switch cannot have it on: nothing to turn either way.
  if (!form.deletions_offered) deletions_->setEnabled(false);

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addStretch(1);
  save_ = new QPushButton(QString::fromUtf8(appcore::text::OPTIONS_SAVE), this);
  save_->setObjectName(QStringLiteral("salva"));
  apply_style(save_, QStringLiteral("Accent"));
  cancel_ = new QPushButton(QString::fromUtf8(appcore::text::OPTIONS_CANCEL), this);
  cancel_->setObjectName(QStringLiteral("annulla"));
  for (QPushButton* b : {save_, cancel_}) {
    // Otherwise Enter on a focused Salva would press it; with auto-default off, Enter goes to the
    // dialog's default button.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  column->addLayout(row);
  connect(save_, &QPushButton::clicked, this, [this] {
    // Filled before accept() ends the dialog. A disabled deletions box still gives its checked
    // state here.
    choice_ = appcore::OptionsChoice{gitignore_->isChecked(), deletions_->isChecked()};
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  // Enter changes nothing.
  cancel_->setDefault(true);
  // Space, too, first presses Annulla instead of turning a switch.
  cancel_->setFocus();
}

}  // namespace tavorin::app
