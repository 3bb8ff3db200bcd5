// The project table of "tavorin-cli list".
#include "cli/project_table.h"

#include <gtest/gtest.h>

#include "appcore/project_rows.h"

namespace tavorin::cli {
namespace {

// The name "citt\xC3\xA0" is six bytes but five code points, so it gets five spaces to fill the
// eight columns of "Progetto" plus the gap of two; padding by bytes would give four and shift the
// rest of the row.
TEST(ProjectTable, ColumnsAlignOnCodePointsWithTheWindowsCells) {
  std::vector<appcore::ProjectRow> rows = {
      {"citt\xC3\xA0", "local", "Sincronizzato", 1572864, "2025-03-07 18:42", "/w/citt\xC3\xA0",
       appcore::RowTag::local, ""},
      {"b", "server", "Sul server (PC-A, PC-B)", 0, "", "Da importare", appcore::RowTag::server,
       ""},
  };
  // 1572864 bytes is 1.5 * 1048576, hence "1.5 MB"; a size of 0 and an empty sync time both show
  // as "-".
  EXPECT_EQ(project_table(appcore::list_rows(rows)),
            "Progetto  Stato                    Peso    Ultima sync       Percorso\n"
            "citt\xC3\xA0     Sincronizzato            1.5 MB  2025-03-07 18:42  /w/citt\xC3\xA0\n"
            "b         Sul server (PC-A, PC-B)  -       -                 Da importare\n");
  EXPECT_EQ(project_table({}), "Progetto  Stato  Peso  Ultima sync  Percorso\n");
}

}  // namespace
}  // namespace tavorin::cli
