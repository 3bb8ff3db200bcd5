// The look of every window of the application: one flat dark theme with named styles.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "appcore/look.h"

class QWidget;

namespace tavorin::app {

// A colour of the theme (appcore/look.h) as Qt takes it.
inline QColor qcolour(appcore::look::Colour c) {
  return QColor(c.r, c.g, c.b);
}

// Colours of the theme, as the widgets and tests use them.
namespace colour {
namespace look = appcore::look;
inline const QColor window = qcolour(look::colour::window);
inline const QColor card = qcolour(look::colour::card);
inline const QColor text = qcolour(look::colour::text);
inline const QColor muted = qcolour(look::colour::muted);
inline const QColor placeholder = qcolour(look::colour::placeholder);
inline const QColor cursor = qcolour(look::colour::cursor);  // the search box's insertion cursor
inline const QColor heading = qcolour(look::colour::heading);
inline const QColor selection = qcolour(look::colour::selection);
}  // namespace colour

// A font of the theme: "Segoe UI" where it is installed, else the desktop's sans font.
QFont ui_font(appcore::look::Font font);

// The style sheet of a top-level window: base look, frames, buttons, list views, search box.
QString app_style_sheet();

// Gives `widget` the named style ("Card", "Title", "Section", "Status", "Accent", "Green",
// "Toggle", "Small", "Search", "Message"; "" for the plain look): its font, and the property the
// style sheet selects on.
void apply_style(QWidget* widget, const QString& style);

// The font each named style uses (base font for "" and unknown names).
QFont style_font(const QString& style);

}  // namespace tavorin::app
