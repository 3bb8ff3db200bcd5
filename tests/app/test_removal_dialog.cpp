// The removal dialog: its two variants, its look, and what closing it means.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "app/removal_dialog.h"
#include "app_fixture.h"

namespace tavorin::app {
namespace {

using namespace test;

// Drives the removal dialog modally and checks which choice comes back for each way out of it.
// Each test builds a dialog over an owner window, for a row that exists locally or only on the
// server, and hands run() an action that clicks a button, closes the window or sends a key. The
// dialog keeps the choice, and run() reads it once the modal loop has ended.
QStringList button_texts(const RemovalDialog& d) {
  QStringList texts;
  for (auto* b : d.findChildren<QPushButton*>()) texts << b->text();
  return texts;
}

// Runs the dialog modally and does `act` on it once it is open.
RemovalChoice run(RemovalDialog& dialog, const std::function<void(RemovalDialog&)>& act) {
  // Queued before exec(), which blocks: the zero timer can fire only inside the dialog's own event
  // loop. An action that leaves the dialog open would keep exec() from returning.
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
    // A fresh dialog for each case, because the choice is stored in the dialog and would carry
    // over.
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

// Enter takes the choice that loses nothing (never the deletion from the server); Esc cancels.
TEST(RemovalDialog, EnterTakesTheSafeChoiceAndEscCancels) {
  qt_app();
  MainWindow owner;
  auto key = [](int k) {
    return [k](RemovalDialog& open) {
      // Without a focused child the key goes to the dialog itself. A key that a focused child
      // ignores travels up to its parents, so the dialog can handle it either way.
      QWidget* target = open.focusWidget() ? open.focusWidget() : &open;
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
    };
  };
  struct Case {
    bool local;
    int key;
    RemovalChoice choice;
  } cases[] = {{true, Qt::Key_Return, RemovalChoice::list_only},
               {false, Qt::Key_Return, RemovalChoice::cancel},
               {true, Qt::Key_Escape, RemovalChoice::cancel}};
  for (const Case& c : cases) {
    RemovalDialog d(&owner, QStringLiteral("site"), c.local);
    // A default button would be pressed by Enter, so the deletion must not be one in either
    // variant.
    EXPECT_FALSE(d.server_button()->isDefault());
    EXPECT_EQ(run(d, key(c.key)), c.choice) << c.local << " " << c.key;
  }
}

}  // namespace
}  // namespace tavorin::app
