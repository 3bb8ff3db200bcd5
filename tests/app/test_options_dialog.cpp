// The options window: the switches as the server holds them, what "Salva" gives, that "Annulla"
// and closing give nothing, and a deletions switch a server cannot hold.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app_fixture.h"

namespace tavorin::app {
namespace {

using namespace test;

// Runs the dialog modally and returns what it holds once closed. `act` has to close the dialog by
// some route, or exec() never returns and the test hangs.
std::optional<appcore::OptionsChoice> run(OptionsDialog& dialog,
                                          const std::function<void(OptionsDialog&)>& act) {
  // exec() blocks, so the action is queued first and fires inside the dialog's own event loop.
  // Capturing by reference holds because this frame stays alive until exec() returns.
  QTimer::singleShot(0, &dialog, [&] { act(dialog); });
  dialog.exec();
  return dialog.choice();
}

TEST(OptionsDialog, SaveGivesTheSwitchesAsTheyAreAndCancelGivesNothing) {
  // Qt needs a QApplication before the first widget is constructed, so this comes ahead of the
  // window.
  qt_app();
  MainWindow owner;
  // The pair is gitignore, then deletions; the last flag enables the deletions box. Opposite
  // starting values make a mix-up of the two visible: turning both takes {true, false} to {false,
  // true}.
  const appcore::OptionsForm form{"shop", {true, false}, true};
  struct Case {
    const char* name;
    std::function<void(OptionsDialog&)> act;
    std::optional<appcore::OptionsChoice> expected;
  };
  const Case cases[] = {
      {"saved unchanged", [](OptionsDialog& d) { d.save_button()->click(); },
       appcore::OptionsChoice{true, false}},
      {"both turned",
       [](OptionsDialog& d) {
         d.gitignore_box()->click();
         d.deletions_box()->click();
         d.save_button()->click();
       },
       appcore::OptionsChoice{false, true}},
      {"turned, then cancelled",
       [](OptionsDialog& d) {
         // Changes a switch first, so an empty result shows that the edit was dropped.
         d.deletions_box()->click();
         d.cancel_button()->click();
       },
       std::nullopt},
      {"closed", [](OptionsDialog& d) { d.close(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case keeps clicks from one out of the next.
    OptionsDialog d(&owner, form);
    EXPECT_EQ(d.windowTitle(), "Opzioni di 'shop'");
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(d.gitignore_box()->isChecked());
    EXPECT_FALSE(d.deletions_box()->isChecked());
    EXPECT_TRUE(d.deletions_box()->isEnabled());
    EXPECT_TRUE(d.deletions_note()->text().contains("cestino"));
    EXPECT_TRUE(d.deletions_note()->text().contains("ripristinare"));
    // Enter changes nothing.
    EXPECT_TRUE(d.cancel_button()->isDefault());
    EXPECT_EQ(run(d, c.act), c.expected);
  }
}

TEST(OptionsDialog, ADeletionsSwitchTheServerCannotHoldCannotBeTurnedOn) {
  qt_app();
  MainWindow owner;
  OptionsDialog d(&owner, appcore::OptionsForm{"shop", {false, false}, false});
  EXPECT_FALSE(d.deletions_box()->isEnabled());
  EXPECT_EQ(d.deletions_note()->text(),
            "Il server non gestisce le eliminazioni: va aggiornato per attivarle.");
  const auto chosen = run(d, [](OptionsDialog& open) {
    open.deletions_box()->click();  // disabled: no effect
    open.save_button()->click();
  });
  // Saving still yields a choice here, not nullopt. The extra parentheses stop the macro from
  // splitting its arguments at the comma inside the braces.
  EXPECT_EQ(chosen, (appcore::OptionsChoice{false, false}));
}

}  // namespace
}  // namespace tavorin::app
