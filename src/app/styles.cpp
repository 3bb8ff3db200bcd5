// Fonts and the style sheet of the flat theme.
#include "app/styles.h"

#include <QFontDatabase>
#include <QStyle>
#include <QWidget>

namespace tavorin::app {

namespace {

QString font_family() {
  static const QString family = [] {
    const QString preferred = QStringLiteral("Segoe UI");
    if (QFontDatabase::families().contains(preferred)) return preferred;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }();
  return family;
}

}  // namespace

QFont ui_font(int points, bool bold) {
  QFont font(font_family());
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

QFont style_font(const QString& style) {
  if (style == "Title") return ui_font(14, true);
  if (style == "Section") return ui_font(11, true);
  if (style == "Status" || style == "Small") return ui_font(9);
  if (style == "Accent") return ui_font(10, true);
  return ui_font(10);
}

void apply_style(QWidget* widget, const QString& style) {
  widget->setProperty("tvStyle", style);
  widget->setFont(style_font(style));
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

QString app_style_sheet() {
  // Fonts are set on each widget (apply_style), so that the sheet carries colours only and a
  // widget's font() reads back the style's font.
  return QStringLiteral(R"(
QWidget { color: #e0e0e0; background-color: #1a1a2e; }
QFrame[tvStyle="Card"] { background-color: #16213e; }
QLabel { background-color: transparent; }
QLabel[tvStyle="Title"] { color: #64b5f6; background-color: #1a1a2e; }
QLabel[tvStyle="Section"] { color: #81c784; background-color: #1a1a2e; }
QLabel[tvStyle="Status"] { color: #aaaaaa; background-color: #16213e; }
QLabel[tvStyle="Muted"] { color: #888888; background-color: #1a1a2e; }
QLabel[tvStyle="Message"] { color: #64b5f6; background-color: #1a1a2e; }
QPushButton { color: #e0e0e0; background-color: #1a1a2e; border: 1px solid #2a2a4a;
              padding: 5px 10px; }
QPushButton:hover { background-color: #2a2a4a; }
QPushButton[tvStyle="Accent"] { color: #ffffff; background-color: #1565c0; border: 1px solid transparent; }
QPushButton[tvStyle="Accent"]:hover { background-color: #1976d2; }
QPushButton[tvStyle="Green"] { color: #ffffff; background-color: #2e7d32; border: 1px solid transparent; }
QPushButton[tvStyle="Green"]:hover { background-color: #388e3c; }
QPushButton[tvStyle="Toggle"] { color: #64b5f6; background-color: #16213e; border: 1px solid transparent; }
QPushButton[tvStyle="Toggle"]:hover { background-color: #1a2a4a; }
QPushButton[tvStyle="Small"] { color: #cccccc; background-color: #1a1a2e; border: 1px solid transparent; }
QPushButton[tvStyle="Small"]:hover { background-color: #2a2a4a; }
QLineEdit[tvStyle="Search"] { background-color: #16213e; color: #e0e0e0; border: 5px solid #16213e;
                              selection-background-color: #1565c0; }
QLineEdit[tvStyle="Search"][placeholderShown="true"] { color: #666666; }
QTreeView { background-color: #16213e; color: #e0e0e0; border: none;
            selection-background-color: #1565c0; selection-color: #e0e0e0; outline: 0; }
QTreeView::item { height: 30px; }
QTreeView::item:selected { background-color: #1565c0; }
QHeaderView::section { background-color: #0f3460; color: #e0e0e0; border: none;
                       border-right: 1px solid #16213e; padding: 4px 6px; font-weight: bold; }
QProgressBar { background-color: #0f3460; border: none; border-radius: 3px; }
QProgressBar::chunk { background-color: #64b5f6; border-radius: 3px; }
QScrollBar { background-color: #16213e; border: none; }
QScrollBar:vertical { width: 12px; }
QScrollBar:horizontal { height: 12px; }
QScrollBar::handle { background-color: #2a3a5e; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background-color: #3a4a7e; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
}

}  // namespace tavorin::app
