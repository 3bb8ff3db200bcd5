// The list views of the application: column headings only, rows 30 pixels high, columns with
// a width and a minimum width, row tags that colour a row's text. The columns fill the view's
// width: when the view is resized, the difference is shared evenly among them, none narrower
// than its minimum.
#pragma once

#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <vector>

#include "appcore/front_end.h"
#include "appcore/look.h"

namespace tavorin::app {

struct ListColumn {
  QString id;       // the program's column id: "nome", "stato", ...
  QString heading;  // "Progetto", "Stato", ...
  int width = 0;
  int min_width = 0;
};
// The core's columns of a list, in Qt's text.
std::vector<ListColumn> list_columns(const std::vector<appcore::look::Column>& columns);

class ProjectListView : public QTreeWidget {
 public:
  static constexpr int ROW_HEIGHT = appcore::look::ROW_HEIGHT;
  // Item data role that holds a row's tag, as the number of its appcore::RowTag.
  static constexpr int TAG_ROLE = Qt::UserRole + 1;

  ProjectListView(std::vector<ListColumn> columns, int visible_rows, QWidget* parent = nullptr);

  const std::vector<ListColumn>& columns() const { return columns_; }
  int visible_rows() const { return visible_rows_; }
  // Index of the column with this id, or -1.
  int column_of(const QString& id) const;

  // Appends one row with the cells in column order and the tag's text colour; each cell's
  // tooltip is its text.
  QTreeWidgetItem* add_row(const QStringList& cells, appcore::RowTag tag = appcore::RowTag::plain);
  // Texts of the first column of the selected rows, in the order of the list.
  QStringList selected_names() const;

  // The colour of a row tag's text; the base text colour for a plain row.
  static QColor tag_colour(appcore::RowTag tag);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Shares the difference between the view's width and the columns' evenly among the columns.
  void fit_columns();

  std::vector<ListColumn> columns_;
  int visible_rows_;
};

}  // namespace tavorin::app
