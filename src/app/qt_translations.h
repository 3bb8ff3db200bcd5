// Qt's own texts (file dialogs, standard buttons, context menus of text fields) in the
// interface's language, Italian, whatever the system's locale.
#pragma once

namespace tavorin::app {

// Installs Qt's Italian catalogue on the running QApplication. When it cannot be found (Debian:
// the package qt6-translations-l10n) Qt's texts stay English and one warning line says so.
// Returns whether it was installed.
bool install_qt_translations();

}  // namespace tavorin::app
