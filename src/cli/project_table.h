// The unified project list as a text table with the main window's columns.
#pragma once

#include <string>
#include <vector>

#include "appcore/front_end.h"

namespace tavorin::cli {

// Headings "Progetto", "Stato", "Peso", "Ultima sync", "Percorso", then one line per row in the
// given order, with the cells the main window shows (appcore::list_rows).
// Columns are padded to their widest cell in code points and separated by two blanks; every line
// ends in "\n".
std::string project_table(const std::vector<appcore::ListRow>& rows);

}  // namespace tavorin::cli
