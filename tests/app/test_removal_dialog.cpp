// The removal dialog: its two variants, its look, and what closing it means.
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "app/removal_dialog.h"
#include "app_fixture.h"

namespace tavorin::app {
namespace {

using namespace test;

QStringList button_texts(const RemovalDialog& d) {
  QStringList texts;
  for (auto* b : d.findChildren<QPushButton*>()) texts << b->text();
  return texts;
}

// Runs the dialog modally and does `act` on it once it is open.
RemovalChoice run(RemovalDialog& dialog, const std::function<void(RemovalDialog&)>& act) {
  QTimer::singleShot(0, &dialog, [&] { act(dialog); });
  dialog.exec();
  return dialog.choice();
}

TEST(RemovalDialog, ServerOnlyRowOffersTwoButtonsAndClosingCancels) {
  qt_app();
  MainWindow owner;
  RemovalDialog d(&owner, QStringLiteral("remote"), false);
  EXPECT_EQ(d.windowTitle(), "Rimuovi 'remote'");
  EXPECT_EQ(d.size(), QSize(420, 200));
  EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(d.parentWidget(), static_cast<QWidget*>(&owner));
  EXPECT_EQ(d.question()->text(), "Rimuovere 'remote'?");
  EXPECT_EQ(d.note()->text(), "I file locali NON verranno cancellati.");
  EXPECT_EQ(d.list_only_button(), nullptr);
  EXPECT_EQ(button_texts(d), QStringList({"Elimina anche dal server", "Annulla"}));
  EXPECT_EQ(d.server_button()->property("tvStyle").toString(), "Accent");
  EXPECT_EQ(run(d, [](RemovalDialog& open) { open.close(); }), RemovalChoice::cancel);
}

TEST(RemovalDialog, LocalRowOffersTheListOnlyChoice) {
  qt_app();
  MainWindow owner;
  struct Case {
    const char* button;
    RemovalChoice choice;
  };
  const Case cases[] = {{"solo_lista", RemovalChoice::list_only},
                        {"elimina_server", RemovalChoice::also_server},
                        {"annulla", RemovalChoice::cancel}};
  for (const Case& c : cases) {
    RemovalDialog d(&owner, QStringLiteral("site"), true);
    EXPECT_EQ(d.windowTitle(), "Rimuovi 'site'");
    ASSERT_NE(d.list_only_button(), nullptr);
    EXPECT_EQ(button_texts(d),
              QStringList({"Solo dalla lista", "Elimina anche dal server", "Annulla"}));
    EXPECT_EQ(run(d,
                  [&](RemovalDialog& open) {
                    open.findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
                  }),
              c.choice)
        << c.button;
  }
}

}  // namespace
}  // namespace tavorin::app
