// Laying out the project table.
#include "cli/project_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "appcore/texts.h"

namespace tavorin::cli {
namespace {

constexpr std::size_t COLUMNS = 5;
using Cells = std::array<std::string, COLUMNS>;

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

Cells cells_of(const appcore::ListRow& row) {
  return {row.name, row.state, row.size, row.last_sync, row.path};
}

}  // namespace

std::string project_table(const std::vector<appcore::ListRow>& rows) {
  namespace text = appcore::text;
  std::vector<Cells> lines;
  lines.push_back({text::COLUMN_NAME, text::COLUMN_STATE, text::COLUMN_SIZE, text::COLUMN_LAST_SYNC,
                   text::COLUMN_PATH});
  for (const auto& row : rows) lines.push_back(cells_of(row));

  std::array<std::size_t, COLUMNS> width{};
  for (const auto& cells : lines)
    for (std::size_t i = 0; i < COLUMNS; ++i) width[i] = std::max(width[i], code_points(cells[i]));

  std::string out;
  for (const auto& cells : lines) {
    std::string line;
    for (std::size_t i = 0; i < COLUMNS; ++i) {
      line += cells[i];
      if (i + 1 < COLUMNS) line.append(width[i] - code_points(cells[i]) + 2, ' ');
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace tavorin::cli
