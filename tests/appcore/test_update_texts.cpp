// The texts of the update offer.
#include <gtest/gtest.h>

#include "appcore/texts.h"

namespace tavorin::appcore {
namespace {

TEST(UpdateTexts, PromptWithAndWithoutChangelog) {
  EXPECT_EQ(text::update_prompt("2.3.0", "Sync piu veloce"),
            "Nuova versione disponibile: v2.3.0\n\nVersione attuale: v2.2.0\n\nNovita:\n"
            "Sync piu veloce\n\nAggiornare ora?");
  EXPECT_EQ(text::update_prompt("2.3.0", ""),
            "Nuova versione disponibile: v2.3.0\n\nVersione attuale: v2.2.0\n\nAggiornare ora?");
  EXPECT_STREQ(text::UPDATE_PROMPT_TITLE, "Aggiornamento disponibile");
  EXPECT_EQ(text::update_available("2.3.0"), "Nuova versione disponibile: v2.3.0");
  EXPECT_EQ(text::log_update_available("2.3.0"), "Update available: 2.3.0");
}

}  // namespace
}  // namespace tavorin::appcore
