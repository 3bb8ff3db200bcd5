// The note a sync's result text ends with: conflicts, files left for the next sync, files left
// out by the scan, in one parenthesis.
#include <gtest/gtest.h>

#include "appcore/texts.h"

namespace tavorin::appcore {
namespace {

TEST(OutcomeTexts, NoteNamesWhatIsNotPlainlyInStep) {
  struct Case {
    std::int64_t conflicts, left_over, excluded, names_left_out;
    const char* note;
  };
  const Case cases[] = {
      {0, 0, 0, 0, ""},
      {1, 0, 0, 0, " (1 conflitto: copia conservata)"},
      {2, 3, 0, 0, " (2 conflitti: copie conservate; 3 file non sincronizzati, vedi il log)"},
      {0, 0, 1, 0, " (1 file escluso, vedi il log)"},
      {0, 0, 3, 0, " (3 file esclusi, vedi il log)"},
      {1, 3, 2, 0,
       " (1 conflitto: copia conservata; 3 file non sincronizzati; 2 file esclusi, vedi il log)"},
      {0, 0, 0, 7, " (7 file con nomi non validi su Windows, vedi il log)"},
      {0, 0, 2, 1, " (2 file esclusi; 1 file con nomi non validi su Windows, vedi il log)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::outcome_note(c.conflicts, c.left_over, c.excluded, c.names_left_out), c.note);
  }
}

}  // namespace
}  // namespace tavorin::appcore
