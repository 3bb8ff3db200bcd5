// Fonts and the style sheet of the flat theme.
#include "app/styles.h"

#include <QFontDatabase>
#include <QStyle>
#include <QWidget>
#include <utility>

namespace tavorin::app {

namespace {

QString font_family() {
  static const QString family = [] {
    const QString preferred = QString::fromLatin1(appcore::look::FONT_FAMILY);
    if (QFontDatabase::families().contains(preferred)) return preferred;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return family;
}

}  // namespace

QFont ui_font(appcore::look::Font font) {
  QFont qfont(font_family());
  qfont.setPointSize(font.points);
  qfont.setBold(font.bold);
  return qfont;
}

QFont style_font(const QString& style) {
  namespace font = appcore::look::font;
  if (style == "Title") return ui_font(font::title);
  if (style == "Section") return ui_font(font::section);
  if (style == "Status" || style == "Small") return ui_font(font::status);
  if (style == "Accent") return ui_font(font::strong);
  return ui_font(font::base);
}

void apply_style(QWidget* widget, const QString& style) {
  widget->setProperty("tvStyle", style);
  widget->setFont(style_font(style));
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

QString app_style_sheet() {
  namespace look = appcore::look;
  namespace c = look::colour;
  using look::ButtonStyle;
  const look::ButtonLook plain = look::button_look(ButtonStyle::plain);
  const look::ButtonLook accent = look::button_look(ButtonStyle::accent);
  const look::ButtonLook green = look::button_look(ButtonStyle::green);
  const look::ButtonLook toggle = look::button_look(ButtonStyle::toggle);
  const look::ButtonLook small = look::button_look(ButtonStyle::small);
  // Each @name@ below stands for a colour of the theme.
  const std::pair<const char*, look::Colour> names[] = {
      {"@window@", c::window},
      {"@card@", c::card},
      {"@text@", c::text},
      {"@title@", c::title},
      {"@section@", c::section},
      {"@status@", c::status},
      {"@muted@", c::muted},
      {"@placeholder@", c::placeholder},
      {"@selection@", c::selection},
      {"@heading@", c::heading},
      {"@progress@", c::progress},
      {"@border@", c::border},
      {"@scroll_handle@", c::scroll_handle},
      {"@scroll_handle_hover@", c::scroll_handle_hover},
      {"@plain_hover@", plain.hover},
      {"@accent_text@", accent.text},
      {"@accent@", accent.background},
      {"@accent_hover@", accent.hover},
      {"@green_text@", green.text},
      {"@green@", green.background},
      {"@green_hover@", green.hover},
      {"@toggle_text@", toggle.text},
      {"@toggle@", toggle.background},
      {"@toggle_hover@", toggle.hover},
      {"@small_text@", small.text},
      {"@small@", small.background},
      {"@small_hover@", small.hover},
  };
  // Fonts are set on each widget (apply_style), so that the sheet carries colours only and a
  // widget's font() reads back the style's font.
  QString sheet = QStringLiteral(R"(
QWidget { color: @text@; background-color: @window@; }
QFrame[tvStyle="Card"] { background-color: @card@; }
QLabel { background-color: transparent; }
QLabel[tvStyle="Title"] { color: @title@; background-color: @window@; }
QLabel[tvStyle="Section"] { color: @section@; background-color: @window@; }
QLabel[tvStyle="Status"] { color: @status@; background-color: @card@; }
QLabel[tvStyle="Muted"] { color: @muted@; background-color: @window@; }
QLabel[tvStyle="Message"] { color: @title@; background-color: @window@; }
QPushButton { color: @text@; background-color: @window@; border: 1px solid @border@;
              padding: 5px 10px; }
QPushButton:hover { background-color: @plain_hover@; }
QPushButton[tvStyle="Accent"] { color: @accent_text@; background-color: @accent@; border: 1px solid transparent; }
QPushButton[tvStyle="Accent"]:hover { background-color: @accent_hover@; }
QPushButton[tvStyle="Green"] { color: @green_text@; background-color: @green@; border: 1px solid transparent; }
QPushButton[tvStyle="Green"]:hover { background-color: @green_hover@; }
QPushButton[tvStyle="Toggle"] { color: @toggle_text@; background-color: @toggle@; border: 1px solid transparent; }
QPushButton[tvStyle="Toggle"]:hover { background-color: @toggle_hover@; }
QPushButton[tvStyle="Small"] { color: @small_text@; background-color: @small@; border: 1px solid transparent; }
QPushButton[tvStyle="Small"]:hover { background-color: @small_hover@; }
QLineEdit[tvStyle="Search"] { background-color: @card@; color: @text@; border: 5px solid @card@;
                              selection-background-color: @selection@; }
QLineEdit[tvStyle="Search"][placeholderShown="true"] { color: @placeholder@; }
QTreeView { background-color: @card@; color: @text@; border: none;
            selection-background-color: @selection@; selection-color: @text@; outline: 0; }
QTreeView::item { height: @row_height@px; }
QTreeView::item:selected { background-color: @selection@; }
QHeaderView::section { background-color: @heading@; color: @text@; border: none;
                       border-right: 1px solid @card@; padding: 4px 6px; font-weight: bold; }
QProgressBar { background-color: @heading@; border: none; border-radius: 3px; }
QProgressBar::chunk { background-color: @progress@; border-radius: 3px; }
QScrollBar { background-color: @card@; border: none; }
QScrollBar:vertical { width: 12px; }
QScrollBar:horizontal { height: 12px; }
QScrollBar::handle { background-color: @scroll_handle@; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background-color: @scroll_handle_hover@; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
  for (const auto& [name, colour] : names)
    sheet.replace(QLatin1String(name), QString::fromStdString(look::hex(colour)));
  sheet.replace(QLatin1String("@row_height@"), QString::number(look::ROW_HEIGHT));
  return sheet;
}

}  // namespace tavorin::app
