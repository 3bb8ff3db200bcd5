// The note a sync's result text ends with: deletions done and held back, conflicts, files left
// for the next sync, files left out by the scan, in one parenthesis.
#include <gtest/gtest.h>

#include "appcore/failure_cause.h"
#include "appcore/texts.h"
#include "core/atomic_file.h"
#include "core/error_reason.h"
#include "sync/transfer_error.h"

namespace tavorin::appcore {
namespace {

TEST(OutcomeTexts, NoteNamesWhatIsNotPlainlyInStep) {
  struct Case {
    std::int64_t conflicts, left_over, excluded, names_left_out, deleted, held;
    const char* note;
    std::int64_t too_large = 0;  // of `excluded`
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, ""},
      {1, 0, 0, 0, 0, 0, " (1 conflitto: copia conservata)"},
      {2, 3, 0, 0, 0, 0, " (2 conflitti: copie conservate; 3 file non sincronizzati, vedi il log)"},
      {0, 0, 1, 0, 0, 0, " (1 file escluso, vedi il log)"},
      {0, 0, 3, 0, 0, 0, " (3 file esclusi, vedi il log)"},
      {1, 3, 2, 0, 0, 0,
       " (1 conflitto: copia conservata; 3 file non sincronizzati; 2 file esclusi, vedi il log)"},
      {0, 0, 0, 7, 0, 0, " (7 file con nomi non validi su Windows, vedi il log)"},
      {0, 0, 2, 1, 0, 0, " (2 file esclusi; 1 file con nomi non validi su Windows, vedi il log)"},
      {0, 0, 0, 0, 1, 0, " (1 eliminato, vedi il log)"},
      {0, 0, 0, 0, 3, 0, " (3 eliminati, vedi il log)"},
      {0, 0, 0, 0, 0, 80, " (80 eliminazioni trattenute, vedi il log)"},
      {1, 0, 2, 0, 3, 1,
       " (3 eliminati; 1 eliminazione trattenuta; 1 conflitto: copia conservata; 2 file esclusi, "
       "vedi il log)"},
      {0, 0, 1, 0, 0, 0, " (1 file troppo grande, escluso, vedi il log)", 1},
      {0, 0, 3, 0, 0, 0, " (1 file escluso; 2 file troppo grandi, esclusi, vedi il log)", 2},
      // A count of files too large never passes the excluded ones it is part of.
      {0, 0, 1, 0, 0, 0, " (1 file troppo grande, escluso, vedi il log)", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::outcome_note(c.conflicts, c.left_over, c.excluded, c.names_left_out, c.deleted,
                                 c.held, c.too_large),
              c.note);
  }
}

// A server the client stopped listening to is named by what it did; only a trickling one
// stops the pass for the other projects too.
// A file the system would not write is said by its plain reason, in the log (English) and in
// the status line (Italian), each beside the system's own words; another error is said as it is.
TEST(OutcomeTexts, AFileErrorSaysItsPlainReason) {
  const core::Config cfg(core::SettingsFiles::in("/nonexistent"), core::Json::object(), nullptr);
  struct Case {
    std::error_code code;
    const char *log_reason, *cause;
  };
  const Case cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), "the disk is full",
       "il disco e' pieno"},
      {std::make_error_code(std::errc::io_error), "the disk failed to read or write",
       "errore di lettura o scrittura del disco"},
      {std::make_error_code(std::errc::read_only_file_system), "the disk takes no writes",
       "il disco e' di sola lettura"},
      {std::make_error_code(std::errc::text_file_busy), "another program has it open",
       "il file e' aperto in un altro programma"},
      {std::make_error_code(std::errc::permission_denied), "this user may not change it",
       "il sistema non lo permette a questo utente"},
  };
  for (const Case& c : cases) {
    const std::system_error error(c.code, "Cannot write a.txt: rename failed");
    const std::string what = error.what();
    EXPECT_EQ(core::error_log_text(error), what + " (" + c.log_reason + ")");
    EXPECT_EQ(failure_cause(cfg, error), std::string(c.cause) + " (" + what + ")");
  }
  // No plainer word: the error's own text, unchanged.
  const std::system_error odd(std::make_error_code(std::errc::invalid_argument), "odd");
  EXPECT_EQ(core::error_log_text(odd), odd.what());
  const std::runtime_error plain("listed path refused");
  EXPECT_EQ(failure_cause(cfg, plain), "listed path refused");
  EXPECT_EQ(core::error_log_text(plain), "listed path refused");

  // The file writer fails with the system's code, so that its reason comes through: here a
  // folder that is not there.
  try {
    core::write_file_atomically("/nonexistent-folder-of-tavorin/a.txt", "x");
    ADD_FAILURE() << "written";
  } catch (const std::exception& e) {
    EXPECT_EQ(core::error_reason(e), core::ErrorReason::gone) << e.what();
    EXPECT_TRUE(core::error_log_text(e).ends_with("(the file or its folder is not there)"))
        << core::error_log_text(e);
  }
}

TEST(OutcomeTexts, AReplyTheClientRefusedSaysWhatTheServerDid) {
  const core::Config cfg(core::SettingsFiles::in("/nonexistent"),
                         core::Json{{"server", "https://sync.example.org"}}, nullptr);
  struct Case {
    core::ReplyFault fault;
    std::int64_t limit;
    const char* cause;
    bool every_project;
  };
  const Case cases[] = {
      {core::ReplyFault::too_large, 32 * 1024 * 1024,
       "il server ha inviato una risposta oltre 32.0 MB, sync interrotto", false},
      {core::ReplyFault::too_slow, 20 * 60 * 1000,
       "il server non ha finito la risposta in 20 minuti, sync interrotto", true},
      {core::ReplyFault::listing_stuck, 0,
       "l'elenco dei file del server non va avanti (pagine ripetute o vuote), sync interrotto",
       false},
      {core::ReplyFault::listing_too_long, 500000,
       "l'elenco dei file del server supera 500000 file per categoria, sync interrotto", false},
      {core::ReplyFault::paging_stuck, 0,
       "le pagine dei file del server non vanno avanti, sync interrotto", false},
  };
  for (const Case& c : cases) {
    const sync::TransferError error(core::bad_reply(c.fault, c.limit, "what the log says"));
    EXPECT_EQ(failure_cause(cfg, error), c.cause);
    EXPECT_EQ(fails_every_project(error), c.every_project) << c.cause;
    EXPECT_STREQ(error.what(), "what the log says");
  }
}

TEST(OutcomeTexts, TheTrayTooltipCarriesTheLastOutcomeAndItsTime) {
  EXPECT_EQ(text::tray_tooltip("", "10:42"), "Tavorin");
  EXPECT_EQ(text::tray_tooltip("Sincronizzato", "10:42"), "Tavorin\nSincronizzato (10:42)");
  // Cut to what a Windows tooltip holds (127 characters), never inside a UTF-8 sequence.
  const std::string long_error = "Errore: " + std::string(200, 'x') + "\xC3\xA8";
  const std::string tip = text::tray_tooltip(std::string(99, 'a') + "\xC3\xA8" + "b", "10:42");
  EXPECT_EQ(tip, "Tavorin\n" + std::string(99, 'a') + "... (10:42)");
  EXPECT_LE(text::tray_tooltip(long_error, "10:42").size(), 127u);
}

}  // namespace
}  // namespace tavorin::appcore
