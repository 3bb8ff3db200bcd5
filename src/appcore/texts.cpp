// The texts that carry a name, a number or the time of day.
#include "appcore/texts.h"

#include <algorithm>

#include "appcore/project_rows.h"
#include "core/constants.h"
#include "core/local_time.h"
#include "core/protocol.h"
#include "update/update.h"

namespace tavorin::appcore::text {
namespace {

// Builds the Italian sentences for windows, status lines and the command line, and a few log
// lines, by joining fixed wording with the caller's values. Longer texts are composed from shorter
// ones here, so a change to a shared piece reaches every text built on it. No state is kept: apart
// from the few sync texts that read the local clock, a result depends on the arguments and build
// constants alone. The cause texts are lower-case fragments without a final stop, made to follow a
// colon in the failure sentences. Names go between the quotes unescaped.
std::string quoted(const std::string& name) {
  return "'" + name + "'";
}

}  // namespace

std::string window_title() {
  // The constants become std::string first, so that + joins text whatever literal or view type
  // they have.
  return std::string(core::APP_NAME) + " v" + std::string(core::VERSION);
}

std::string pc_label(const std::string& pc_name) {
  return "PC: " + pc_name;
}

// An empty list drops the brackets too, so the row never reads "Sul server ()"; "A, B" gives "Sul
// server (A, B)".
std::string on_server_state(const std::string& pcs) {
  return pcs.empty() ? "Sul server" : "Sul server (" + pcs + ")";
}

// The three counts are independent: nothing here adds or compares them, so 3, 5 and 6 give "3
// locali | 5 sul server | Totale: 6". A caller must work out the total itself.
std::string list_summary(std::size_t local, std::size_t on_server, std::size_t total) {
  return std::to_string(local) + " locali | " + std::to_string(on_server) +
         " sul server | Totale: " + std::to_string(total);
}

std::string not_on_server(const std::string& name) {
  return "'" + name + "' non e' sul server";
}

std::string browser_total(std::size_t projects) {
  return std::to_string(projects) + " progetti totali sul server";
}

std::string removal_title(const std::string& name) {
  return "Rimuovi " + quoted(name);
}

std::string removal_question(const std::string& name) {
  return "Rimuovere " + quoted(name) + "?";
}

std::string settings_unreadable(const std::string& error) {
  return "Impossibile leggere le impostazioni.\n\n" + error;
}

std::string startup_failed(const std::string& error) {
  return "Avvio non riuscito.\n\n" + error;
}

// Takes the folder's path, because in this case there is no project name to show.
std::string nameless_folder(const std::string& folder) {
  return "La cartella " + quoted(folder) +
         " non ha un nome e non puo' diventare un progetto.\nScegli la cartella del progetto.";
}

std::string already_synced_box(const std::string& name) {
  return "Il progetto " + quoted(name) + " e' gia sincronizzato.";
}

std::string already_synced_status(const std::string& name) {
  return quoted(name) + " gia sincronizzato";
}

std::string adding(const std::string& name) {
  return "Sincronizzazione " + quoted(name) + " in corso...";
}

std::string adding_from_menu(const std::string& name) {
  return "Aggiunta " + quoted(name) + " da menu contestuale, sync in corso...";
}

std::string added_synced(const std::string& name, std::int64_t uploaded) {
  return quoted(name) + " sincronizzato: " + std::to_string(uploaded) + " file caricati";
}

std::string added_from_menu_synced(const std::string& name, std::int64_t uploaded) {
  return quoted(name) + " sincronizzato: " + std::to_string(uploaded) + " file";
}

std::string added_partly_synced(const std::string& name, std::int64_t uploaded) {
  return quoted(name) + " sincronizzato solo in parte: " + std::to_string(uploaded) +
         " file caricati";
}

std::string sync_failed(const std::string& name, const std::string& error) {
  return "Errore sync " + quoted(name) + ": " + error;
}

std::string syncing_project(const std::string& name) {
  return "Sync " + quoted(name) + "...";
}

// The clock is read when the text is built, not when the sync ended. Build it once, as the sync
// finishes, and keep the string: building it again later would show a later time for the same
// sync.
std::string sync_completed(std::int64_t files, std::int64_t claude) {
  return "Sync completato: " + std::to_string(files) + " file, " + std::to_string(claude) +
         " dati Claude | " + core::local_time_text("%H:%M");
}

// Has the same layout as sync_completed, counts and time included, with only the opening words
// changed; keep the two in step.
std::string sync_incomplete(std::int64_t files, std::int64_t claude) {
  return "Sync incompleto: " + std::to_string(files) + " file, " + std::to_string(claude) +
         " dati Claude | " + core::local_time_text("%H:%M");
}

std::string auto_synced() {
  return "Sync auto | " + core::local_time_text("%H:%M");
}

std::string already_imported(const std::string& name) {
  return quoted(name) + " e' gia importato localmente.";
}

std::string import_where(const std::string& name) {
  return "Dove importare " + quoted(name) + "?";
}

std::string importing(const std::string& name) {
  return "Importazione " + quoted(name) + " in corso...";
}

std::string imported_heading(const std::string& name) {
  return "Progetto " + quoted(name) + " importato!";
}

std::string imported_path(const std::string& final_path) {
  return "Percorso: " + final_path;
}

std::string imported_files(std::int64_t project_files) {
  return "File: " + std::to_string(project_files);
}

std::string imported_claude(std::int64_t claude_files) {
  return "Dati Claude: " + std::to_string(claude_files);
}

// Stacks the single-line texts above into one message: heading, blank line, three detail lines,
// blank line, hint. A window that lays out the lines separately can call the same functions and
// show the same words.
std::string imported_box(const std::string& name, const std::string& final_path,
                         std::int64_t project_files, std::int64_t claude_files) {
  return imported_heading(name) + "\n\n" + imported_path(final_path) + "\n" +
         imported_files(project_files) + "\n" + imported_claude(claude_files) + "\n\n" +
         IMPORTED_HINT;
}

std::string imported_status(const std::string& name, const std::string& final_path) {
  return quoted(name) + " importato in " + final_path;
}

std::string imported_partly_heading(const std::string& name) {
  return "Progetto " + quoted(name) + " importato solo in parte";
}

std::string not_arrived(std::int64_t left_over) {
  return "Non arrivati: " + std::to_string(left_over) + " file (vedi il log)";
}

// Follows imported_box, with its own heading and hint and one more detail line for the files that
// did not arrive. The three counts share a type, so swapped arguments would compile and show wrong
// figures.
std::string imported_partly_box(const std::string& name, const std::string& final_path,
                                std::int64_t project_files, std::int64_t claude_files,
                                std::int64_t left_over) {
  return imported_partly_heading(name) + "\n\n" + imported_path(final_path) + "\n" +
         imported_files(project_files) + "\n" + imported_claude(claude_files) + "\n" +
         not_arrived(left_over) + "\n\n" + IMPORTED_PARTLY_HINT;
}

std::string imported_partly_status(const std::string& name, const std::string& final_path) {
  return quoted(name) + " importato solo in parte in " + final_path;
}

std::string import_failed(const std::string& error) {
  return "Errore import: " + error;
}

std::string removed_from_list(const std::string& name) {
  return quoted(name) + " rimosso dalla lista";
}

std::string deleting_on_server(const std::string& name) {
  return "Eliminazione " + quoted(name) + " dal server...";
}

std::string deleted_on_server(const std::string& name) {
  return quoted(name) + " eliminato dal server";
}

// The same two words are what cli_option_value_wanted asks the user to type, so output and input
// match; translating them here would break that.
std::string option_value(bool on) {
  return on ? "on" : "off";
}

std::string option_set(const std::string& name, const std::string& option, bool on) {
  return "Opzione '" + option + "' di '" + name + "': " + option_value(on);
}

std::string option_failed(const std::string& name, const std::string& option) {
  return "Errore opzione '" + option + "' di '" + name + "'";
}

// Only the deletions option has a sentence of its own; any other name gets the general one about
// project options. Both end by saying that the option stays off.
std::string options_unsupported(const std::string& option) {
  // Both branches are plain character pointers, which cannot be added to a literal; wrapping the
  // choice in std::string makes the + below a text join.
  return std::string(option == core::OPTION_DELETIONS
                         ? "il server non gestisce le eliminazioni dei file"
                         : "il server non tiene le opzioni dei progetti") +
         ": '" + option + "' resta off finche' non viene aggiornato";
}

std::string no_log_yet(const std::string& path) {
  return "Il log non c'e' ancora: " + path;
}

std::string history_title(const std::string& name) {
  return "Cronologia di '" + name + "'";
}

std::string history_failed(const std::string& name) {
  return "Errore cronologia di '" + name + "'";
}

std::string restore_failed(const std::string& path) {
  return "Errore ripristino di '" + path + "'";
}

std::string restoring(const std::string& path) {
  return "Ripristino di '" + path + "'...";
}

// Deletion wins over the count: a deleted file with 3 versions reads "eliminato". Otherwise only
// exactly 1 takes the singular, so 0 gives "0 versioni".
std::string file_state(bool deleted, std::int64_t versions) {
  if (deleted) return "eliminato";
  return std::to_string(versions) + (versions == 1 ? " versione" : " versioni");
}

std::string deleted_by(const std::string& pc, const std::string& date) {
  return "eliminato il " + date + " da " + pc;
}

std::string version_word(std::int64_t id) {
  return "versione " + std::to_string(id);
}

std::string not_a_project_here(const std::string& name) {
  return "'" + name + "' non e' un progetto di questo PC";
}

std::string no_versions(const std::string& path) {
  return "il server non ha versioni di '" + path + "'";
}

std::string no_earlier_version(const std::string& path) {
  return "'" + path + "' non ha versioni precedenti a quella attuale";
}

std::string no_such_version(const std::string& path, std::int64_t id) {
  return "'" + path + "' non ha la versione " + std::to_string(id) +
         " (le versioni: tavorin-cli versions)";
}

// An empty kept_as means that no local copy was set aside, and its clause is left out. The closing
// sentence about the next sync is added either way.
std::string restored(const std::string& path, const std::string& date, const std::string& kept_as) {
  std::string out = "'" + path + "' ripristinato alla versione del " + date;
  if (!kept_as.empty()) out += "; la versione di questo PC e' in '" + kept_as + "'";
  return out + ". La prossima sync la invia agli altri PC";
}

// For a restore that found the file already equal to the chosen version: it still announces the
// sending, as restored() does, but has no copy to mention.
std::string restore_unchanged(const std::string& path, const std::string& date) {
  return "'" + path + "' e' gia' la versione del " + date +
         ". La prossima sync la invia agli altri PC";
}

std::string cli_version_id_wanted(const std::string& value) {
  return "'--version' vuole l'id di una versione (il primo numero di 'versions'), non '" + value +
         "'";
}

std::string open_failed(const std::string& path) {
  return "Impossibile aprire " + path;
}

std::string options_title(const std::string& name) {
  return "Opzioni di '" + name + "'";
}

std::string options_read_failed(const std::string& name) {
  return "Errore lettura opzioni di '" + name + "'";
}

std::string reading_options(const std::string& name) {
  return "Lettura delle opzioni di '" + name + "'...";
}

std::string delete_failed(const std::string& name) {
  return "Errore eliminazione " + quoted(name) + " dal server";
}

std::string cause_unreachable(const std::string& server) {
  return "server non raggiungibile (" + server + ")";
}

// An empty reason takes its colon with it: 3 files without a reason give "il server ha rifiutato 3
// file". "File" is the same in singular and plural, so the count needs no second form.
std::string cause_files_refused(std::int64_t files, const std::string& reason) {
  return "il server ha rifiutato " + std::to_string(files) + " file" +
         (reason.empty() ? std::string() : ": " + reason);
}

std::string cause_request_refused(long status, const std::string& reason) {
  return "richiesta rifiutata dal server (HTTP " + std::to_string(status) + ")" +
         (reason.empty() ? std::string() : ": " + reason);
}

// Puts a plain explanation before the technical detail, which stays in brackets: disk_full with
// detail "x" gives "il disco e' pieno (x)". A reason without an explanation returns the detail
// alone.
std::string cause_file_error(core::ErrorReason reason, const std::string& detail) {
  const char* plain = nullptr;
  // There is no default case, so a compiler that checks enum switches can point out a reason added
  // later. Until it gets a case, such a reason leaves plain null and shows the bare detail.
  switch (reason) {
    case core::ErrorReason::disk_full:
      plain = "il disco e' pieno";
      break;
    case core::ErrorReason::no_permission:
      plain = "il sistema non lo permette a questo utente";
      break;
    case core::ErrorReason::read_only:
      plain = "il disco e' di sola lettura";
      break;
    case core::ErrorReason::in_use:
      plain = "il file e' aperto in un altro programma";
      break;
    case core::ErrorReason::disk_error:
      plain = "errore di lettura o scrittura del disco";
      break;
    case core::ErrorReason::name_too_long:
      plain = "percorso troppo lungo per il file system";
      break;
    case core::ErrorReason::gone:
      plain = "il file o la sua cartella non c'e' piu'";
      break;
    case core::ErrorReason::none:
      break;
  }
  return plain ? std::string(plain) + " (" + detail + ")" : detail;
}

std::string cause_server_error(long status) {
  // A failure with a success status, or with no status at all, cannot be blamed on an HTTP error,
  // so the reply itself is called invalid. For example 0 and 200 end here, while 302 and 503 are
  // shown with their number.
  if (status == 0 || (status >= 200 && status < 300)) return "risposta non valida dal server";
  return "errore del server (HTTP " + std::to_string(status) + ")";
}

// The unit of limit depends on the fault: bytes for too_large, milliseconds for too_slow, a number
// of files for listing_too_long. The other faults ignore it. A caller must pair the two correctly,
// because the type is the same for all.
std::string cause_bad_reply(core::ReplyFault fault, std::int64_t limit) {
  switch (fault) {
    case core::ReplyFault::too_large:
      return "il server ha inviato una risposta oltre " + format_size(limit) + ", sync interrotto";
    case core::ReplyFault::too_slow:
      // Milliseconds become whole minutes by integer division, rounding down: 600000 gives 10,
      // 90000 gives 1, and anything under 60000 gives 0.
      return "il server non ha finito la risposta in " + std::to_string(limit / 60000) +
             " minuti, sync interrotto";
    case core::ReplyFault::listing_stuck:
      return "l'elenco dei file del server non va avanti (pagine ripetute o vuote), sync "
             "interrotto";
    case core::ReplyFault::listing_too_long:
      return "l'elenco dei file del server supera " + std::to_string(limit) +
             " file per categoria, sync interrotto";
    // These cases leave the switch for the sentence after it, which also serves a value the switch
    // does not list, so the function returns a text for every input.
    case core::ReplyFault::paging_stuck:
    case core::ReplyFault::none:
      break;
  }
  return "le pagine dei file del server non vanno avanti, sync interrotto";
}

// One failure reads exactly like a single project's error, through sync_failed. Several are
// counted and then listed: "Errore sync in 2 progetti: 'A': x; 'B': y". The list must hold at
// least one entry, since an empty one would be announced as 0 projects.
std::string pass_failed(const std::vector<FailedProject>& failed) {
  if (failed.size() == 1) return sync_failed(failed.front().name, failed.front().cause);
  std::string text = "Errore sync in " + std::to_string(failed.size()) + " progetti: ";
  for (std::size_t i = 0; i < failed.size(); ++i) {
    // Written before each entry but the first, so the list neither starts nor ends with a
    // separator.
    if (i > 0) text += "; ";
    text += quoted(failed[i].name) + ": " + failed[i].cause;
  }
  return text;
}

// The time goes last, after the cause, and is read at the moment of the call, as in
// sync_completed.
std::string auto_sync_failed(const std::string& name, const std::string& cause) {
  return "Errore sync auto " + quoted(name) + ": " + cause + " | " + core::local_time_text("%H:%M");
}

// Keeps the summary already built and appends the cause, so that the local counts stay visible
// while the server's projects cannot be listed.
std::string summary_without_server(const std::string& summary, const std::string& cause) {
  return summary + " | progetti del server non disponibili: " + cause;
}

std::string server_unreachable_test(const std::string& detail) {
  return "Server non raggiungibile: " + detail;
}

// Used when the server did answer, unlike server_unreachable_test; the status is shown even when
// the server gave no reason.
std::string server_error_test(long status, const std::string& reason) {
  return "Server raggiungibile, ma ha risposto con un errore (HTTP " + std::to_string(status) +
         ")" + (reason.empty() ? std::string() : ": " + reason);
}

std::string incomplete_detail(std::int64_t left_over) {
  return std::to_string(left_over) + " file non sincronizzati all'ultima sync, vedi il log";
}

// Both endings state that the other settings are saved, so this text is true only after
// config.json has been written. for_this_run adds that the key still works until the app closes.
std::string key_not_kept(const std::string& store_error, bool for_this_run) {
#ifdef _WIN32
  // Chosen at compile time, so a build names only the key store of its own platform.
  const char* store = "Gestione credenziali di Windows";
#else
  const char* store = "il portachiavi del sistema (Secret Service)";
#endif
  return std::string("La chiave di accesso non e' stata salvata: ") + store +
         " non l'ha accettata (" + store_error + "), e in config.json non viene scritta. " +
         (for_this_run ? "Vale finche' l'app resta aperta; le altre impostazioni sono salvate."
                       : "Le altre impostazioni sono salvate.");
}

std::string error_status(const std::string& error) {
  return "Errore: " + error;
}

// Puts the question last, after both versions and the changes, so that it stands next to the
// answer buttons. An empty changelog drops its heading as well.
std::string update_prompt(const std::string& version, const std::string& changelog) {
  std::string text =
      update_available(version) + "\n\nVersione attuale: v" + std::string(core::VERSION);
  if (!changelog.empty()) text += "\n\nNovita:\n" + changelog;
  return text + "\n\nAggiornare ora?";
}

std::string update_available(const std::string& version) {
  return "Nuova versione disponibile: v" + version;
}

std::string tray_tooltip(const std::string& last_status, const std::string& hh_mm) {
  std::string tip(core::APP_NAME);
  // Without a status there is nothing to date, so the time is left out too and the name stands
  // alone.
  if (last_status.empty()) return tip;
  // A Windows tooltip holds 127 characters; the time must survive the cut.
  constexpr std::size_t ROOM = 100;
  std::string status = last_status;
  // The length counts bytes, not characters. Being over ROOM also guarantees that status[ROOM],
  // read below, exists.
  if (status.size() > ROOM) {
    // status[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte, the cut
    // moves back, so no character is split. With a two-byte letter at positions 99 and 100, cut
    // goes from 100 to 99 and the whole letter goes.
    std::size_t cut = ROOM;
    while (cut > 0 && (static_cast<unsigned char>(status[cut]) & 0xC0) == 0x80) --cut;
    status = status.substr(0, cut) + "...";
  }
  // With a five-character time, the longest tail is 1 for the line break, 103 for the cut status
  // and its dots, and 8 for the time in brackets: 112, which leaves 15 for the name within the
  // 127.
  return tip + "\n" + status + " (" + hh_mm + ")";
}

std::string update_unverifiable(const std::string& version) {
  return update_available(version) +
         " (da installare a mano: questa versione non puo verificare gli aggiornamenti)";
}

std::string update_failed(update::UpdateFailure failure) {
  using update::UpdateFailure;
  // Stays in place for a value the switch does not list, so the message always has a reason.
  const char* reason = "errore sconosciuto";
  // Set for failed downloads, incomplete files and failed replacement, where another attempt may
  // succeed. The signature and version failures leave it false, so the user is not told to retry
  // them.
  bool again = false;
  switch (failure) {
    case UpdateFailure::none:
    case UpdateFailure::unsupported:
      reason = "questa versione non si aggiorna da sola";
      break;
    case UpdateFailure::cannot_verify:
      reason = "questa versione non puo verificare gli aggiornamenti";
      break;
    case UpdateFailure::download:
      reason = "download non riuscito";
      again = true;
      break;
    case UpdateFailure::too_small:
      reason = "il file scaricato risulta incompleto";
      again = true;
      break;
    case UpdateFailure::not_signed:
      reason = "il file scaricato non porta una firma valida";
      break;
    case UpdateFailure::other_publisher:
      reason = "il file scaricato non porta la firma di Tavorin";
      break;
    case UpdateFailure::wrong_version:
      reason = "il file scaricato non e la versione offerta";
      break;
    case UpdateFailure::replace:
      reason = "impossibile sostituire i file del programma";
      again = true;
      break;
    // The new files are already installed at this point, so the reason itself tells the user to
    // restart, and the general advice to retry is not added.
    case UpdateFailure::start:
      reason = "la nuova versione e installata ma non si avvia; riavvia Tavorin";
      break;
  }
  // The final stop is added here, so the reasons above must not carry one.
  return std::string("Impossibile aggiornare: ") + reason + "." +
         (again ? " Riprova piu tardi." : "");
}

std::string log_update_available(const std::string& version) {
  return "Update available: " + version;
}

std::string log_update_unverifiable(const std::string& version, const std::string& reason) {
  return "Update " + version + " not offered: " + reason;
}

// Log lines give the name without quotes, unlike the status texts; anything that searches the log
// by wording depends on this form.
std::string log_added_synced(const std::string& name, std::int64_t uploaded) {
  return "Sync " + name + ": " + std::to_string(uploaded) + " file pushati";
}

std::string log_imported(const std::string& name, std::int64_t files, std::int64_t claude) {
  return "Import " + name + ": " + std::to_string(files) + " file, " + std::to_string(claude) +
         " claude data";
}

namespace {

// Joins the names with commas for both join texts below. An empty list becomes "-", so the "PC:"
// label is never followed by nothing.
std::string pc_names(const core::ServerProject& there) {
  std::string out;
  for (const auto& pc : there.pcs) {
    if (!out.empty()) out += ", ";
    out += pc;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

// The last paragraph makes a promise about the merge: no file is replaced, and differing local
// versions stay beside it as conflict copies. Change it together with the merge behaviour, because
// the user decides on the strength of it.
std::string join_question(const std::string& name, const std::string& folder,
                          const core::ServerProject& there) {
  return "Il server ha gia un progetto " + quoted(name) +
         "\n\nDimensione: " + format_size(there.total_size) + "\nPC: " + pc_names(there) +
         "\nUltima modifica: " + there.last_modified + "\n\nUnire la cartella " + folder +
         " a questo progetto? Nessun file viene sostituito: dove le versioni differiscono, quella "
         "di questo PC resta accanto come copia di conflitto.";
}

std::string add_cancelled(const std::string& name) {
  return "Aggiunta di " + quoted(name) + " annullata";
}

// Already starts with "Errore: ", so passing it through cli_error would print the word twice.
// folder_arg goes into the suggested command as it stands; any quoting the shell needs must
// already be in it.
std::string join_refused(const std::string& name, const core::ServerProject& there,
                         const std::string& folder_arg) {
  return "Errore: il server ha gia un progetto " + quoted(name) + " (" +
         format_size(there.total_size) + ", PC: " + pc_names(there) + ", ultima modifica " +
         there.last_modified + "); per unirvi questa cartella usa 'tavorin-cli add " + folder_arg +
         " --join'";
}

std::string import_incomplete(const std::string& name, std::int64_t left_over) {
  return "Errore import: " + std::to_string(left_over) +
         " file non ancora arrivati; la prossima sync di " + quoted(name) + " continua";
}

// Names only the counts above zero, and gives an empty text when there are none. The leading space
// lets it be appended straight to a result: 1 conflict and 2 left over give " (1 conflitto: copia
// conservata; 2 file non sincronizzati, vedi il log)". Seven arguments of one type follow each
// other, so check their order at every call.
std::string outcome_note(std::int64_t conflicts, std::int64_t left_over, std::int64_t excluded,
                         std::int64_t names_left_out, std::int64_t deleted,
                         std::int64_t deletions_held, std::int64_t too_large) {
  std::string parts;
  // Puts the separator before a part only when another precedes it, so the blocks below can be
  // skipped or reordered freely.
  auto add = [&parts](const std::string& part) {
    if (!parts.empty()) parts += "; ";
    parts += part;
  };
  if (deleted > 0) add(std::to_string(deleted) + (deleted == 1 ? " eliminato" : " eliminati"));
  if (deletions_held > 0) {
    add(std::to_string(deletions_held) +
        (deletions_held == 1 ? " eliminazione trattenuta" : " eliminazioni trattenute"));
  }
  if (conflicts > 0) {
    add(std::to_string(conflicts) +
        (conflicts == 1 ? " conflitto: copia conservata" : " conflitti: copie conservate"));
  }
  if (left_over > 0) add(std::to_string(left_over) + " file non sincronizzati");
  // too_large is a part of excluded, not an addition to it, and is clamped so that the remainder
  // cannot go negative. With 5 excluded and 2 too large, 3 are listed as excluded and 2 as too
  // large; a too_large of 7 would count as 5. excluded itself must not be negative, since
  // std::clamp needs its bounds in order.
  too_large = std::clamp<std::int64_t>(too_large, 0, excluded);
  if (const std::int64_t others = excluded - too_large; others > 0) {
    add(std::to_string(others) + (others == 1 ? " file escluso" : " file esclusi"));
  }
  if (too_large > 0) {
    add(std::to_string(too_large) +
        (too_large == 1 ? " file troppo grande, escluso" : " file troppo grandi, esclusi"));
  }
  if (names_left_out > 0) {
    add(std::to_string(names_left_out) + " file con nomi non validi su Windows");
  }
  // Which files they are, and why, is only in the log.
  if (left_over > 0 || excluded > 0 || names_left_out > 0 || deleted > 0 || deletions_held > 0) {
    // parts cannot be empty here: each count in the condition has added a part above, and a
    // positive excluded always yields at least one of its two. Conflicts alone do not point to the
    // log.
    parts += ", vedi il log";
  }
  return parts.empty() ? std::string() : " (" + parts + ")";
}

// Starts with "; " because it continues another text, and is empty when nothing moved. With only
// received bytes the comma is left out too.
std::string moved_note(std::int64_t bytes_sent, std::int64_t bytes_received) {
  std::string parts;
  if (bytes_sent > 0) parts += format_size(bytes_sent) + " inviati";
  if (bytes_received > 0) {
    if (!parts.empty()) parts += ", ";
    parts += format_size(bytes_received) + " ricevuti";
  }
  return parts.empty() ? std::string() : "; " + parts;
}

// No percentage is worked out, so a plan of zero files or bytes needs no special case: it simply
// reads "0/0 file".
std::string progress(std::int64_t files_done, std::int64_t files_planned, std::int64_t bytes_done,
                     std::int64_t bytes_planned) {
  return std::to_string(files_done) + "/" + std::to_string(files_planned) + " file, " +
         format_size(bytes_done) + " di " + format_size(bytes_planned);
}

// Adds the prefix once, at the outside. The unknown command, option and key texts come without it,
// as fragments to be wrapped.
std::string cli_error(const std::string& what) {
  return "Errore: " + what;
}

std::string cli_unknown_command(const std::string& command) {
  return "comando sconosciuto '" + command + "'";
}

std::string cli_unknown_option(const std::string& option) {
  return "opzione sconosciuta '" + option + "'";
}

// The accepted options are spelled out in the text, so a new project option must be added here by
// hand.
std::string cli_unknown_project_option(const std::string& option) {
  return "opzione sconosciuta '" + option + "' (le opzioni: gitignore, deletions)";
}

// "More than a quarter" is fixed wording, not checked against held and of. If the threshold that
// holds deletions changes, this text and deletions_question must change with it.
std::string deletions_held(const std::string& name, std::int64_t held, std::int64_t of) {
  return "'" + name + "': " + std::to_string(held) + " dei suoi " + std::to_string(of) +
         " file verrebbero eliminati, piu' di un quarto: nessuno e' stato eliminato";
}

// The single quotes belong to the command: in a POSIX shell they keep a name with spaces together
// as one argument.
std::string cli_allow_deletions(const std::string& name) {
  return "Per eliminarli: tavorin-cli sync '" + name + "' --allow-deletions";
}

std::string deletions_title(const std::string& name) {
  return "Eliminazioni in '" + name + "'";
}

// States that nothing has been deleted yet, so it must be asked before any of the held deletions
// runs. The answer covers every PC, not just this one.
std::string deletions_question(const std::string& name, std::int64_t held, std::int64_t of) {
  return "La sincronizzazione di '" + name + "' eliminerebbe " + std::to_string(held) +
         " dei suoi " + std::to_string(of) +
         " file, piu' di un quarto: per ora non e' stato eliminato nulla.\n\n"
         "Eliminarli su ogni PC? Su questo PC vanno nel cestino.";
}

// Quotes the label of the "Sync ora" command, so renaming that command means changing this text
// too.
std::string deletions_waiting(const std::string& name, std::int64_t held) {
  return "'" + name + "': " + std::to_string(held) +
         " eliminazioni trattenute, \"Sync ora\" chiede se eseguirle";
}

std::string cli_option_value_wanted(const std::string& option, const std::string& value) {
  return "il valore di '" + option + "' e' on oppure off, non '" + value + "'";
}

// Repeats the names in SETTING_KEYS by hand; a key added there must be added here as well.
std::string cli_unknown_key(const std::string& key) {
  return "chiave sconosciuta '" + key + "' (le chiavi: server, api_key, pc_name, sync_interval)";
}

std::string cli_settings_folder_unusable(const std::string& folder, const std::string& error) {
  return cli_error("impossibile creare la cartella impostazioni " + folder + ": " + error);
}

// command is put into the example so that the user can repeat what was typed once the app is
// closed.
std::string cli_app_running(const std::string& folder, const std::string& command) {
  return cli_error("l'app Tavorin e' in esecuzione con le impostazioni in " + folder +
                   "; chiudila prima di usare 'tavorin-cli " + command + "'");
}

std::string cli_not_a_folder(const std::string& what, const std::string& arg) {
  return what + " '" + arg + "' non e' una cartella esistente";
}

std::string cli_nameless_folder(const std::string& arg) {
  return "'" + arg + "' non ha un nome da usare come progetto";
}

// Has the same wording as not_a_project_here but does not call it, so a change to one must be made
// in both.
std::string cli_not_a_project_here(const std::string& name) {
  return "'" + name + "' non e' un progetto di questo PC";
}

std::string cli_not_in_list(const std::string& name) {
  return "'" + name + "' non e' nella lista di questo PC";
}

std::string cli_only_local_listed(const std::string& cause) {
  return cause + "; elencati solo i progetti di questo PC";
}

std::string cli_folder_missing(const std::string& path) {
  return "cartella non trovata (" + path + ")";
}

// Builds on cli_folder_missing, whose lower-case fragment fits after the comma: "'A': saltato,
// cartella non trovata (/x)".
std::string cli_folder_skipped(const std::string& name, const std::string& path) {
  return "'" + name + "': saltato, " + cli_folder_missing(path);
}

std::string cli_sync_error(const std::string& cause) {
  return "Errore sync: " + cause;
}

std::string cli_deleting_on_server(const std::string& name) {
  return "Eliminazione " + quoted(name) + " dal server";
}

// index is printed unchanged, so it has to count from 1 for the last of three projects to read
// "(3/3)".
std::string cli_sync_label(const std::string& name, std::size_t index, std::size_t count) {
  return "Sync '" + name + "' (" + std::to_string(index) + "/" + std::to_string(count) + ")";
}

// The order is files then Claude data, first sent and then received. All four share a type, so a
// swapped pair compiles and only the text is wrong.
std::string cli_synced(const std::string& name, std::int64_t pushed_files,
                       std::int64_t pushed_claude, std::int64_t pulled_files,
                       std::int64_t pulled_claude) {
  return "'" + name + "': " + std::to_string(pushed_files) + " file e " +
         std::to_string(pushed_claude) + " dati Claude inviati, " + std::to_string(pulled_files) +
         " file e " + std::to_string(pulled_claude) + " dati Claude ricevuti";
}

std::string live_held(const std::string& name) {
  return "'" + name + "': modifiche in attesa (in pausa)";
}

std::string watch_started(std::size_t projects, bool server_notices) {
  // Each branch brings its own closing bracket, since the words about the server belong inside it.
  return "In ascolto: " + std::to_string(projects) + " progetti (modifiche locali" +
         (server_notices ? " e del server)" : ")");
}

std::string watch_fallback(const std::string& name, const std::string& why, long long seconds) {
  return "'" + name + "': modifiche non seguite (" + why + "), controllo ogni " +
         std::to_string(seconds) + " s";
}

std::string watch_followed_again(const std::string& name) {
  return "'" + name + "': modifiche di nuovo seguite";
}

std::string watch_server_polled(long long seconds) {
  return "Il server non avvisa delle modifiche: controllo ogni " + std::to_string(seconds) + " s";
}

// The number is a position in this list, so the order must match the callers' numbering. The texts
// are static and stay valid after the return.
const char* watch_cause(int cause) {
  static const char* const causes[] = {"avvio",
                                       "modifiche locali",
                                       "modifiche sul server",
                                       "controllo periodico",
                                       "controllo di sicurezza",
                                       "nuovo tentativo"};
  // The 6 repeats the length of the list and must grow with it. 0 gives "avvio" and 5 "nuovo
  // tentativo"; -1 or 6 gives an empty text instead of reading outside the array.
  return cause >= 0 && cause < 6 ? causes[cause] : "";
}

std::string watch_label(const std::string& name, const std::string& cause) {
  return "Sync '" + name + "' (" + cause + ")";
}

// Square brackets keep the cause apart from the round ones that outcome_note may have put in the
// line.
std::string watch_result(const std::string& line, const std::string& cause) {
  return line + " [" + cause + "]";
}

}  // namespace tavorin::appcore::text
