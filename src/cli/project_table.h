// The unified project list as a text table with the main window's columns.
#pragma once

#include <string>
#include <vector>

#include "core/project_list.h"

namespace tavorin {

// Headings "Progetto", "Stato", "Peso", "Ultima sync", "Percorso", then one line per row in the
// given order; cells as the main window shows them ("-" for a zero size or an empty last sync).
// Columns are padded to their widest cell in code points and separated by two blanks; every line
// ends in "\n".
std::string project_table(const std::vector<ProjectRow>& rows);

}  // namespace tavorin
