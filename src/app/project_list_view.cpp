// The list view shared by the main window and the server browser.
#include "app/project_list_view.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

#include "app/styles.h"

namespace tavorin::app {

// Shows project rows in a flat tree whose columns share the view's width, each with its own
// minimum. The core's column descriptions become ListColumn values here, and the constructor sets
// the header from them. From then on, two paths change widths: a handler on the header pushes a
// column back up to its minimum, and each resize of the view runs fit_columns. Rows enter through
// add_row, which expects its cells in the same column order, with the name first for
// selected_names to find.
std::vector<ListColumn> list_columns(const std::vector<appcore::look::Column>& columns) {
  std::vector<ListColumn> out;
  for (const appcore::look::Column& c : columns)
    out.push_back({QString::fromLatin1(c.id), QString::fromUtf8(c.heading), c.width, c.min_width});
  return out;
}

ProjectListView::ProjectListView(std::vector<ListColumn> columns, int visible_rows, QWidget* parent)
    : QTreeWidget(parent), columns_(std::move(columns)), visible_rows_(visible_rows) {
  setColumnCount(static_cast<int>(columns_.size()));
  QStringList headings;
  for (const auto& c : columns_) headings << c.heading;
  setHeaderLabels(headings);
  setRootIsDecorated(false);
  setIndentation(0);
  setItemsExpandable(false);
  // Promises Qt equal row heights, so it need not measure every row.
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Always shown, so the width left for the columns does not change as rows come and go.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFont(ui_font(appcore::look::font::base));

  QHeaderView* head = header();
  head->setFont(ui_font(appcore::look::font::strong));
  head->setStretchLastSection(false);
  head->setSectionsMovable(false);
  head->setSectionResizeMode(QHeaderView::Interactive);
  // The header's single minimum must not exceed any column's own: minimums of 60, 90 and 40 give
  // 40.
  int smallest = columns_.empty() ? 0 : columns_.front().min_width;
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
    head->resizeSection(i, columns_[i].width);
    smallest = std::min(smallest, columns_[i].min_width);
  }
  head->setMinimumSectionSize(smallest);
  // Qt has one minimum for all sections; each column's own minimum is kept here.
  connect(head, &QHeaderView::sectionResized, this, [this](int index, int, int size) {
    if (index < 0 || index >= static_cast<int>(columns_.size())) return;
    // This resize fires the signal again, but with the size at the minimum, so the handler stops
    // there.
    if (size < columns_[index].min_width) header()->resizeSection(index, columns_[index].min_width);
  });
}

int ProjectListView::column_of(const QString& id) const {
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i)
    if (columns_[i].id == id) return i;
  return -1;
}

QColor ProjectListView::tag_colour(appcore::RowTag tag) {
  return qcolour(appcore::look::row_colour(tag));
}

QTreeWidgetItem* ProjectListView::add_row(const QStringList& cells, appcore::RowTag tag) {
  auto* item = new QTreeWidgetItem(this, cells);
  const QBrush brush(tag_colour(tag));
  for (int i = 0; i < columnCount(); ++i) {
    item->setForeground(i, brush);
    item->setSizeHint(i, QSize(-1, ROW_HEIGHT));
    // A column may be too narrow for its text: the whole of it is a hover away.
    item->setToolTip(i, item->text(i));
  }
  // Kept on the first column only, so it must be read back from column 0.
  item->setData(0, TAG_ROLE, static_cast<int>(tag));
  return item;
}

QStringList ProjectListView::selected_names() const {
  QStringList names;
  // Walking the rows by index gives list order, whatever order they were selected in.
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = topLevelItem(i);
    if (item->isSelected()) names << item->text(0);
  }
  return names;
}

void ProjectListView::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so that the viewport has its new width when the columns are fitted.
  QTreeWidget::resizeEvent(event);
  fit_columns();
}

void ProjectListView::fit_columns() {
  QHeaderView* head = header();
  const int count = static_cast<int>(columns_.size());
  int total = 0;
  for (int i = 0; i < count; ++i) total += head->sectionSize(i);
  // Widths 200, 100, 100 with minimums 100, 98, 100 in a 390 viewport give delta -10. The third
  // column cannot shrink; the others are asked for 5 each and reach 195 and 98, leaving -3. The
  // next round takes that from the first: 192, 98, 100.
  int delta = viewport()->width() - total;
  // Shrinking stops at the minimums: what a column cannot give, the others share.
  while (delta != 0) {
    std::vector<int> movable;
    for (int i = 0; i < count; ++i)
      if (delta > 0 || head->sectionSize(i) > columns_[i].min_width) movable.push_back(i);
    // With every column at its minimum the rest stays uncovered and the horizontal scroll bar
    // appears.
    if (movable.empty()) break;
    const int n = static_cast<int>(movable.size());
    // Division truncates toward zero, so rest has delta's sign: -10 over 3 columns gives -3 and
    // rest -1, thus steps of -4, -3, -3.
    int share = delta / n, rest = delta % n;
    const int before = delta;
    for (int i : movable) {
      int step = share;
      if (rest > 0) {
        ++step;
        --rest;
      } else if (rest < 0) {
        --step;
        ++rest;
      }
      const int old = head->sectionSize(i);
      const int wanted = std::max(columns_[i].min_width, old + step);
      head->resizeSection(i, wanted);
      // Counts the width the header really set, which may differ from the one asked for.
      delta -= head->sectionSize(i) - old;
    }
    // A round that moved nothing would repeat forever.
    if (delta == before) break;
  }
}

QSize ProjectListView::sizeHint() const {
  // Adds the frame and scroll bar to the columns' starting widths, so they fit unshrunk at this
  // size.
  int width = frameWidth() * 2 + verticalScrollBar()->sizeHint().width();
  for (const auto& c : columns_) width += c.width;
  const int height = frameWidth() * 2 + header()->sizeHint().height() + visible_rows_ * ROW_HEIGHT;
  return {width, height};
}

}  // namespace tavorin::app
