// Qt's own dialogs speak the interface's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include "app/qt_translations.h"
#include "app_fixture.h"

namespace tavorin::test {
namespace {

QStringList texts_of(const QWidget& root) {
  QStringList out;
  for (const QAbstractButton* b : root.findChildren<QAbstractButton*>()) out << b->text();
  for (const QLabel* l : root.findChildren<QLabel*>()) out << l->text();
  return out;
}

// The directory chooser the app opens (Qt's own, as on a desktop without a platform theme)
// and a question box, after the catalogue is installed.
TEST(QtTranslations, DirectoryChooserAndMessageBoxSpeakItalian) {
  qt_app();
  ASSERT_TRUE(app::install_qt_translations()) << "is qt6-translations-l10n installed?";
  QFileDialog chooser(nullptr, "Seleziona cartella progetto");
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly);
  const QStringList chooser_texts = texts_of(chooser);
  for (const char* text : {"Cerca in:", "S&cegli", "Annulla"})
    EXPECT_TRUE(chooser_texts.contains(text))
        << text << " in " << chooser_texts.join(" | ").toStdString();

  QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
  const QStringList box_texts = texts_of(box);
  EXPECT_TRUE(box_texts.contains("&S\u00ec")) << box_texts.join(" | ").toStdString();
}

}  // namespace
}  // namespace tavorin::test
