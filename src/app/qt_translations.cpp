// Qt's Italian catalogue, from the folder Qt itself was built to look in.
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "core/log.h"

namespace tavorin::app {

bool install_qt_translations() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* catalogue = new QTranslator(QCoreApplication::instance());
  if (!catalogue->load(QStringLiteral("qtbase_it"), folder) ||
      !QCoreApplication::installTranslator(catalogue)) {
    delete catalogue;
    core::log::warning("Qt's Italian texts not found in " + folder.toStdString() +
                       ", its dialogs stay in English");
    return false;
  }
  return true;
}

}  // namespace tavorin::app
