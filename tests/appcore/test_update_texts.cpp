// The texts of the update offer.
#include <gtest/gtest.h>

#include "appcore/texts.h"
#include "update/update.h"

namespace tavorin::appcore {
namespace {

// Pins the exact wording of the update offer, its log line and its failure messages. The new
// version is passed in, but the current one, v2.2.0, comes from the build, so these expectations
// must change along with it. An empty changelog drops the whole Novita section, heading and blank
// line included.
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

// A failed download may work later, so its text ends with Riprova; a wrong signature would not
// change on a second try, so that text stops at the reason.
TEST(UpdateTexts, AFailureNamesItsReasonAndOnlyTransientOnesSayTryAgain) {
  EXPECT_EQ(text::update_failed(update::UpdateFailure::download),
            "Impossibile aggiornare: download non riuscito. Riprova piu tardi.");
  EXPECT_EQ(text::update_failed(update::UpdateFailure::other_publisher),
            "Impossibile aggiornare: il file scaricato non porta la firma di Tavorin.");
  EXPECT_EQ(text::update_unverifiable("2.3.0"),
            "Nuova versione disponibile: v2.3.0 (da installare a mano: questa versione non puo "
            "verificare gli aggiornamenti)");
}

}  // namespace
}  // namespace tavorin::appcore
