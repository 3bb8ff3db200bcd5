// The look of every window of the application: one flat dark theme with named styles.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace tavorin::app {

// Colours of the theme, as the widgets and tests use them.
namespace colour {
inline constexpr const char* window = "#1a1a2e";
inline constexpr const char* card = "#16213e";
inline constexpr const char* text = "#e0e0e0";
inline constexpr const char* muted = "#888888";
inline constexpr const char* placeholder = "#666666";
inline constexpr const char* cursor = "#64b5f6";  // the search box's insertion cursor
inline constexpr const char* tag_local = "#81c784";
inline constexpr const char* tag_server = "#ffb74d";
inline constexpr const char* tag_imported = "#64b5f6";
inline constexpr const char* tag_error = "#ef5350";  // a project whose last sync failed
inline constexpr const char* heading = "#0f3460";
inline constexpr const char* selection = "#1565c0";
}  // namespace colour

// "Segoe UI" where it is installed, else the desktop's sans font, at `points` points.
QFont ui_font(int points, bool bold = false);

// The style sheet of a top-level window: base look, frames, buttons, list views, search box.
QString app_style_sheet();

// Gives `widget` the named style ("Card", "Title", "Section", "Status", "Accent", "Green",
// "Toggle", "Small", "Search", "Message"; "" for the plain look): its font, and the property the
// style sheet selects on.
void apply_style(QWidget* widget, const QString& style);

// The font each named style uses (base font for "" and unknown names).
QFont style_font(const QString& style);

}  // namespace tavorin::app
