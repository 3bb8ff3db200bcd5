// Every text the desktop app shows its user, and the log lines of its workflows, in one place,
// so that each front end only places them and tavorin-cli prints the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/error_reason.h"
#include "core/protocol.h"

namespace tavorin::update {
enum class UpdateFailure;
}

namespace tavorin::appcore::text {

// ---- the main window
inline constexpr const char* SECTION_TITLE = "I MIEI PROGETTI";
inline constexpr const char* SEARCH_PLACEHOLDER = "Cerca progetto...";
inline constexpr const char* LOADING = "Caricamento...";
inline constexpr const char* ADD_BUTTON = "+ Aggiungi cartella";
inline constexpr const char* SYNC_BUTTON = "Sync ora";
inline constexpr const char* IMPORT_BUTTON = "Importa selezionato";
inline constexpr const char* REMOVE_BUTTON = "Rimuovi";
inline constexpr const char* REFRESH_BUTTON = "Aggiorna lista";
inline constexpr const char* BROWSE_BUTTON = "Sfoglia tutti i progetti sul server";
std::string window_title();                        // "Tavorin v{VERSION}"
std::string pc_label(const std::string& pc_name);  // "PC: {pc_name}"

// The main list's column headings, in column order.
inline constexpr const char* COLUMN_NAME = "Progetto";
inline constexpr const char* COLUMN_STATE = "Stato";
inline constexpr const char* COLUMN_SIZE = "Peso";
inline constexpr const char* COLUMN_LAST_SYNC = "Ultima sync";
inline constexpr const char* COLUMN_PATH = "Percorso";
// A row of a project only the server holds: its state and, in place of a path, what to do.
std::string on_server_state(const std::string& pcs);  // "Sul server" or "Sul server ({pcs})"
inline constexpr const char* TO_IMPORT = "Da importare";
// "{l} locali | {s} sul server | Totale: {t}"
std::string list_summary(std::size_t local, std::size_t on_server, std::size_t total);

// ---- the server browser
inline constexpr const char* BROWSER_TITLE = "Tutti i progetti sul server";
inline constexpr const char* BROWSER_HEADING = "PROGETTI SUL SERVER (tutti)";
inline constexpr const char* BROWSER_NOTE =
    "Questi sono tutti i progetti presenti sul server, inclusi quelli vecchi.";
inline constexpr const char* BROWSER_COLUMN_FILES = "File";
inline constexpr const char* BROWSER_COLUMN_CLAUDE = "Claude";
inline constexpr const char* BROWSER_COLUMN_PC = "PC";
inline constexpr const char* BROWSER_NO_REPLY = "Errore connessione al server";
std::string browser_total(std::size_t projects);  // "{n} progetti totali sul server"

// ---- the removal dialog
std::string removal_title(const std::string& name);     // "Rimuovi '{name}'"
std::string removal_question(const std::string& name);  // "Rimuovere '{name}'?"
inline constexpr const char* REMOVAL_NOTE = "I file locali NON verranno cancellati.";
inline constexpr const char* REMOVAL_LIST_ONLY = "Solo dalla lista";
inline constexpr const char* REMOVAL_ALSO_SERVER = "Elimina anche dal server";
inline constexpr const char* REMOVAL_CANCEL = "Annulla";

// ---- the tray icon's menu
// The tray icon's tooltip: "Tavorin", and below it the status line's last outcome with the time
// it came ("Tavorin\nSincronizzato (10:42)"); the outcome is cut to what a Windows tooltip holds.
std::string tray_tooltip(const std::string& last_status, const std::string& hh_mm);
inline constexpr const char* TRAY_OPEN = "Apri Tavorin";
inline constexpr const char* TRAY_SYNC = "Sync ora";
inline constexpr const char* TRAY_QUIT = "Esci";

// ---- the settings window and tavorin-cli config
inline constexpr const char* SETTINGS_BUTTON = "Impostazioni";
inline constexpr const char* SETTINGS_TITLE = "Impostazioni";
inline constexpr const char* SETTINGS_SERVER = "Indirizzo del server";
inline constexpr const char* SETTINGS_KEY = "Chiave di accesso";
inline constexpr const char* SETTINGS_PC_NAME = "Nome del PC";
inline constexpr const char* SETTINGS_INTERVAL = "Intervallo di sync (secondi)";
inline constexpr const char* SETTINGS_TEST = "Prova connessione";
inline constexpr const char* SETTINGS_TESTING = "Prova in corso...";
inline constexpr const char* SETTINGS_SAVE = "Salva";
inline constexpr const char* SETTINGS_CANCEL = "Annulla";
inline constexpr const char* SETTINGS_SAVED = "Impostazioni salvate";
// The access key could not be kept: where it could not go, the store's words, and what holds.
inline constexpr const char* KEY_NOT_KEPT_TITLE = "Chiave di accesso non salvata";
std::string key_not_kept(const std::string& store_error, bool for_this_run);
inline constexpr const char* BAD_SERVER =
    "Indirizzo del server non valido: deve iniziare con https:// o http:// e nominare il server, "
    "per esempio https://sync.esempio.it";
inline constexpr const char* EMPTY_KEY = "La chiave di accesso e' vuota";
inline constexpr const char* BAD_KEY =
    "La chiave di accesso non puo' contenere spazi o caratteri di controllo";
inline constexpr const char* EMPTY_PC_NAME = "Il nome del PC e' vuoto";
inline constexpr const char* BAD_PC_NAME =
    "Il nome del PC non puo' contenere caratteri di controllo";
inline constexpr const char* LONG_PC_NAME = "Il nome del PC e' troppo lungo (al massimo 64 byte)";
inline constexpr const char* BAD_INTERVAL =
    "Intervallo di sync non valido: scrivi un numero intero di secondi tra 5 e 86400";
inline constexpr const char* KEY_ACCEPTED = "Server raggiungibile, chiave di accesso accettata";
inline constexpr const char* KEY_REFUSED = "Server raggiungibile, chiave di accesso rifiutata";
std::string server_unreachable_test(const std::string& detail);  // "Server non raggiungibile: ..."
std::string server_error_test(long status, const std::string& reason);

// ---- start-up errors
inline constexpr const char* STARTUP_ERROR_TITLE = "Tavorin - Errore";
inline constexpr const char* ALREADY_RUNNING = "Tavorin e' gia in esecuzione ma non risponde.";
std::string settings_unreadable(const std::string& error);  // "Impossibile leggere ..."
std::string startup_failed(const std::string& error);       // "Avvio non riuscito. ..."

// ---- adding a folder
inline constexpr const char* CHOOSE_PROJECT_FOLDER = "Seleziona cartella progetto";
inline constexpr const char* NAMELESS_FOLDER_TITLE = "Cartella non valida";
std::string nameless_folder(const std::string& folder);
inline constexpr const char* ALREADY_PRESENT_TITLE = "Gia presente";
std::string already_synced_box(const std::string& name);     // "Il progetto '{n}' e' gia ..."
std::string already_synced_status(const std::string& name);  // "'{n}' gia sincronizzato"
std::string adding(const std::string& name);                 // "Sincronizzazione '{n}' ..."
std::string adding_from_menu(const std::string& name);       // "Aggiunta '{n}' da menu ..."
std::string added_synced(const std::string& name, std::int64_t uploaded);  // "... caricati"
std::string added_from_menu_synced(const std::string& name, std::int64_t uploaded);
// The first sync of an added folder that left files behind: "'{n}' sincronizzato solo in parte:
// {k} file caricati".
std::string added_partly_synced(const std::string& name, std::int64_t uploaded);
std::string sync_failed(const std::string& name, const std::string& error);  // "Errore sync ..."
// Before a folder joins the server's project of the same name: its size, PCs and last change.
inline constexpr const char* JOIN_TITLE = "Progetto gia sul server";
std::string join_question(const std::string& name, const std::string& folder,
                          const core::ServerProject& there);
std::string add_cancelled(const std::string& name);  // "Aggiunta di '{n}' annullata"
// tavorin-cli add without --join, for a name the server holds.
std::string join_refused(const std::string& name, const core::ServerProject& there,
                         const std::string& folder_arg);

// What a result text adds: "" when the sync ended in step and left no file out, else e.g.
// " (1 conflitto: copia conservata; 3 file non sincronizzati; 2 file esclusi, vedi il log)":
// `excluded` counts the files the scan left out (a name the server refuses, too large), of which
// `too_large` for their size ("1 file troppo grande", apart from the others),
// `names_left_out` the server's files this PC cannot hold by name ("2 file con nomi non validi
// su Windows").
// `deleted` counts the files deleted (on the server and here, into the trash: "3 eliminati"),
// `deletions_held` those a mass-deletion guard held back ("80 eliminazioni trattenute").
std::string outcome_note(std::int64_t conflicts, std::int64_t left_over, std::int64_t excluded,
                         std::int64_t names_left_out = 0, std::int64_t deleted = 0,
                         std::int64_t deletions_held = 0, std::int64_t too_large = 0);
// Why a project's deletions were held back: "'{n}': 80 dei suoi 101 file verrebbero eliminati,
// piu' di un quarto: nessuno e' stato eliminato".
std::string deletions_held(const std::string& name, std::int64_t held, std::int64_t of);
// tavorin-cli's way on: "Per eliminarli: tavorin-cli sync '{n}' --allow-deletions".
std::string cli_allow_deletions(const std::string& name);
// The app's question after a "Sync ora" that held deletions back, and its title.
std::string deletions_title(const std::string& name);  // "Eliminazioni in '{n}'"
std::string deletions_question(const std::string& name, std::int64_t held, std::int64_t of);
// The status after an auto-sync that held deletions back: "Sync ora" asks.
std::string deletions_waiting(const std::string& name, std::int64_t held);
// What a result text adds for the file bytes that really moved: "" when none did, else e.g.
// "; 10 KB inviati, 1.2 MB ricevuti" (a direction that moved nothing is left out).
std::string moved_note(std::int64_t bytes_sent, std::int64_t bytes_received);
// "3/10 file, 1.2 MB di 4.0 MB": files and bytes moved against those the listings said must
// move.
std::string progress(std::int64_t files_done, std::int64_t files_planned, std::int64_t bytes_done,
                     std::int64_t bytes_planned);

// ---- "Sync ora" and the auto-sync loop
inline constexpr const char* SYNC_BUSY = "Sync gia in corso...";
std::string syncing_project(const std::string& name);                 // "Sync '{name}'..."
std::string sync_completed(std::int64_t files, std::int64_t claude);  // with the time of day
// The same for a pass that left files behind: "Sync incompleto: {n} file, {m} dati Claude | ...".
std::string sync_incomplete(std::int64_t files, std::int64_t claude);
std::string auto_synced();  // "Sync auto | HH:MM"
inline constexpr const char* SERVER_OFFLINE_STATUS = "Server OFFLINE";
inline constexpr const char* SERVER_ONLINE_STATUS = "Server online";
inline constexpr const char* NOTIFY_TITLE = "Tavorin";
inline constexpr const char* SERVER_OFFLINE_NOTICE =
    "Server non raggiungibile!\nLa sincronizzazione e' sospesa.";
inline constexpr const char* SERVER_ONLINE_NOTICE = "Server tornato online! Sync ripresa.";

// ---- importing
inline constexpr const char* SELECT_TITLE = "Seleziona";
inline constexpr const char* SELECT_TO_IMPORT = "Seleziona un progetto da importare.";
inline constexpr const char* INFO_TITLE = "Info";
std::string already_imported(const std::string& name);  // "'{n}' e' gia importato localmente."
std::string import_where(const std::string& name);      // "Dove importare '{n}'?"
std::string importing(const std::string& name);         // "Importazione '{n}' in corso..."
std::string not_on_server(const std::string& name);     // "'{n}' non e' sul server"
inline constexpr const char* IMPORTED_TITLE = "Importato!";
// The lines of the box "Importato!", also printed by tavorin-cli one by one.
std::string imported_heading(const std::string& name);     // "Progetto '{n}' importato!"
std::string imported_path(const std::string& final_path);  // "Percorso: {path}"
std::string imported_files(std::int64_t project_files);    // "File: {n}"
std::string imported_claude(std::int64_t claude_files);    // "Dati Claude: {n}"
inline constexpr const char* IMPORTED_HINT = "Ora puoi aprire la cartella con VS Code.";
std::string imported_box(const std::string& name, const std::string& final_path,
                         std::int64_t project_files, std::int64_t claude_files);
std::string imported_status(const std::string& name, const std::string& final_path);
// An import that did not arrive whole: the box's title and lines, also printed by tavorin-cli
// (with the files and the Claude data that did arrive), and its status line.
inline constexpr const char* IMPORTED_PARTLY_TITLE = "Importato in parte";
std::string imported_partly_heading(const std::string& name);  // "Progetto '{n}' importato ..."
std::string not_arrived(std::int64_t left_over);  // "Non arrivati: {n} file (vedi il log)"
inline constexpr const char* IMPORTED_PARTLY_HINT =
    "La prossima sync di questo progetto scarica quello che manca.";
std::string imported_partly_box(const std::string& name, const std::string& final_path,
                                std::int64_t project_files, std::int64_t claude_files,
                                std::int64_t left_over);
std::string imported_partly_status(const std::string& name, const std::string& final_path);
std::string import_failed(const std::string& error);  // "Errore import: {error}"
// tavorin-cli, when files of the import did not arrive: "Errore import: {n} file non ...".
std::string import_incomplete(const std::string& name, std::int64_t left_over);

// ---- removing
inline constexpr const char* SELECT_TO_REMOVE = "Seleziona un progetto da rimuovere.";
std::string removed_from_list(const std::string& name);   // "'{n}' rimosso dalla lista"
std::string deleting_on_server(const std::string& name);  // "Eliminazione '{n}' dal server..."
std::string deleted_on_server(const std::string& name);   // "'{n}' eliminato dal server"
std::string delete_failed(const std::string& name);       // "Errore eliminazione '{n}' ..."
// A project option as shown and given: "on" / "off".
std::string option_value(bool on);
// "Opzione 'gitignore' di '{n}': on"
std::string option_set(const std::string& name, const std::string& option, bool on);
// "Errore opzione 'gitignore' di '{n}'"
std::string option_failed(const std::string& name, const std::string& option);
// The server holds no project options (an older server).
std::string options_unsupported(const std::string& option);
// ---- "Apri log" and "Apri cartella": the log and a folder in the desktop's own programs
inline constexpr const char* OPEN_LOG_BUTTON = "Apri log";
inline constexpr const char* OPEN_FOLDER_BUTTON = "Apri cartella";
inline constexpr const char* OPEN_TITLE = "Apri";
std::string no_log_yet(const std::string& path);   // "Il log non c'e' ancora: {path}"
std::string open_failed(const std::string& path);  // "Impossibile aprire {path}"
// ---- the project's options: the "Opzioni" button and its window
inline constexpr const char* OPTIONS_BUTTON = "Opzioni";
inline constexpr const char* SELECT_FOR_OPTIONS = "Seleziona un progetto per le sue opzioni.";
std::string options_title(const std::string& name);        // "Opzioni di '{n}'"
std::string reading_options(const std::string& name);      // "Lettura delle opzioni di '{n}'..."
std::string options_read_failed(const std::string& name);  // "Errore lettura opzioni di '{n}'"
// Each switch of the window, and the line that says what it does.
inline constexpr const char* OPTION_GITIGNORE_LABEL = "Conta anche i file .gitignore";
inline constexpr const char* OPTION_GITIGNORE_NOTE =
    "Il file .tavorinignore del progetto dice cosa non sincronizzare, con le regole di "
    ".gitignore; cosi' contano anche i .gitignore del progetto, su ogni PC.";
inline constexpr const char* OPTION_DELETIONS_LABEL = "Le eliminazioni arrivano su ogni PC";
inline constexpr const char* OPTION_DELETIONS_NOTE =
    "Un file eliminato su un PC si elimina anche sul server e sugli altri PC, dove va nel "
    "cestino; una modifica vince sempre su un'eliminazione. I file eliminati si possono "
    "ripristinare.";
inline constexpr const char* OPTION_DELETIONS_UNOFFERED =
    "Il server non gestisce le eliminazioni: va aggiornato per attivarle.";
inline constexpr const char* OPTIONS_SAVE = "Salva";
inline constexpr const char* OPTIONS_CANCEL = "Annulla";
inline constexpr const char* OPTIONS_UNCHANGED = "Opzioni invariate";

// ---- the history: the "Cronologia" window, tavorin-cli deleted / versions / restore
inline constexpr const char* HISTORY_BUTTON = "Cronologia";
inline constexpr const char* RESTORE_BUTTON = "Ripristina";
inline constexpr const char* CLOSE_BUTTON = "Chiudi";
inline constexpr const char* SELECT_FOR_HISTORY = "Seleziona un progetto per la sua cronologia.";
inline constexpr const char* HISTORY_UNSUPPORTED =
    "il server non tiene la cronologia dei file: va aggiornato per vedere e ripristinare le "
    "versioni";
inline constexpr const char* HISTORY_NOTE =
    "Il server tiene ogni versione sostituita e ogni file eliminato per il periodo che "
    "stabilisce il suo amministratore (30 giorni se non diversamente indicato). Ripristina "
    "riporta la versione scelta nella cartella di questo PC; la sync successiva la invia agli "
    "altri PC.";
inline constexpr const char* HISTORY_LOADING = "Lettura della cronologia...";
inline constexpr const char* HISTORY_EMPTY = "Nessun file modificato o eliminato nella cronologia.";
inline constexpr const char* HISTORY_SELECT_FILE = "Seleziona un file per le sue versioni.";
inline constexpr const char* HISTORY_SELECT_VERSION = "Seleziona la versione da ripristinare.";
inline constexpr const char* HISTORY_SYNC_RUNNING =
    "una sincronizzazione e' in corso: riprova quando e' finita";
inline constexpr const char* VERSION_CURRENT = "attuale";
// The columns of the window's two lists.
inline constexpr const char* HISTORY_COL_FILE = "File";
inline constexpr const char* HISTORY_COL_STATE = "Stato";
inline constexpr const char* HISTORY_COL_DATE = "Data";
inline constexpr const char* HISTORY_COL_SIZE = "Dimensione";
inline constexpr const char* HISTORY_COL_PC = "PC";
inline constexpr const char* HISTORY_COL_NOTE = "Nota";
std::string history_title(const std::string& name);           // "Cronologia di '{n}'"
std::string history_failed(const std::string& name);          // "Errore cronologia di '{n}'"
std::string restore_failed(const std::string& path);          // "Errore ripristino di '{p}'"
std::string restoring(const std::string& path);               // "Ripristino di '{p}'..."
std::string file_state(bool deleted, std::int64_t versions);  // "eliminato" / "3 versioni"
std::string deleted_by(const std::string& pc, const std::string& date);
std::string version_word(std::int64_t id);  // "versione 42"
std::string not_a_project_here(const std::string& name);
std::string no_versions(const std::string& path);
std::string no_earlier_version(const std::string& path);
std::string no_such_version(const std::string& path, std::int64_t id);
// "'{p}' ripristinato alla versione del {date}", and where this PC's version went.
std::string restored(const std::string& path, const std::string& date, const std::string& kept_as);
std::string restore_unchanged(const std::string& path, const std::string& date);

// ---- why a request or a sync failed, in a user's words (what follows "Errore ...: ")
std::string cause_unreachable(const std::string& server);  // "server non raggiungibile (...)"
inline constexpr const char* CAUSE_KEY_REFUSED = "chiave di accesso rifiutata dal server";
std::string cause_files_refused(std::int64_t files, const std::string& reason);
std::string cause_request_refused(long status, const std::string& reason);
std::string cause_server_error(long status);  // "errore del server (HTTP 500)"
inline constexpr const char* CAUSE_NO_SERVER = "nessun server configurato";
// A file that could not be read or written, its plain reason first: "il disco e' pieno
// (Cannot write ...: No space left on device)"; `detail` alone when there is no plainer word.
std::string cause_file_error(core::ErrorReason reason, const std::string& detail);
// A reply the client does not take, saying what the server did: "il server ha inviato una
// risposta oltre 48.0 MB", "... non ha finito la risposta in 20 minuti", "l'elenco dei file del
// server non va avanti", "... supera 500000 file", "le pagine del server non vanno avanti".
std::string cause_bad_reply(core::ReplyFault fault, std::int64_t limit);

// ---- a pass that did not sync every project: each failed project with its cause
struct FailedProject {
  std::string name;
  std::string cause;
};
// One: "Errore sync '{n}': {cause}"; more: "Errore sync in {k} progetti: '{a}': {cause}; ..."
std::string pass_failed(const std::vector<FailedProject>& failed);
std::string auto_sync_failed(const std::string& name, const std::string& cause);

// ---- the list
inline constexpr const char* REFRESHING = "Aggiornamento lista...";
// The summary when the server's part of the list could not be had.
std::string summary_without_server(const std::string& summary, const std::string& cause);
// The "Stato" of a project of this PC.
inline constexpr const char* STATE_SYNCED = "Sincronizzato";
inline constexpr const char* STATE_SYNCING = "Sincronizzazione...";
inline constexpr const char* STATE_FAILED = "Errore";
inline constexpr const char* STATE_NEVER_SYNCED = "Mai sincronizzato";
inline constexpr const char* STATE_NOT_FOUND = "Non trovato";
inline constexpr const char* STATE_PAUSED = "In pausa";
inline constexpr const char* PAUSED_DETAIL =
    "Sincronizzazione in pausa: nulla viene inviato o scritto finche' non premi Riprendi";
// The pause's button and tray item, by what a click does.
inline constexpr const char* PAUSE_BUTTON = "Pausa";
inline constexpr const char* RESUME_BUTTON = "Riprendi";
inline constexpr const char* PAUSED_STATUS = "Sincronizzazione in pausa";
inline constexpr const char* RESUMED_STATUS = "Sincronizzazione ripresa";
// A project whose last sync or import left files behind; its tooltip says how many.
inline constexpr const char* STATE_INCOMPLETE = "Incompleto";
std::string incomplete_detail(std::int64_t left_over);
// A project the list cannot call in step: the server did not answer, and what this PC changed
// may not have reached it.
inline constexpr const char* STATE_UNCHECKED = "Non verificato";
inline constexpr const char* UNCHECKED_DETAIL =
    "server non raggiungibile: le modifiche di questo PC potrebbero non essere ancora inviate";
std::string error_status(const std::string& error);  // "Errore: {error}"

// ---- the update offer
inline constexpr const char* UPDATE_PROMPT_TITLE = "Aggiornamento disponibile";
// "Nuova versione disponibile: v{version}", this version, the changelog when there is one, and
// "Aggiornare ora?".
std::string update_prompt(const std::string& version, const std::string& changelog);
// The status line on builds that cannot update themselves, in place of the question box.
std::string update_available(const std::string& version);  // "Nuova versione ...: v{version}"
inline constexpr const char* UPDATE_DOWNLOADING = "Scaricamento aggiornamento in corso...";
// The status line, in place of the question box, when this build could never verify the
// download: an unsigned build names no publisher to trust.
std::string update_unverifiable(const std::string& version);
// Status, then error box, when the update could not be put in place: "Impossibile aggiornare: "
// with the reason, and "Riprova piu tardi." where trying again may help.
inline constexpr const char* UPDATE_FAILED_STATUS = "Errore aggiornamento";
inline constexpr const char* UPDATE_FAILED_TITLE = "Errore";
std::string update_failed(update::UpdateFailure failure);

// ---- the live sync loop (tavorin-cli watch)
// "In ascolto: {n} progetti (modifiche locali e del server)"
std::string watch_started(std::size_t projects, bool server_notices);
// "'{name}': modifiche non seguite ({why}), controllo ogni {seconds} s"
std::string watch_fallback(const std::string& name, const std::string& why, long long seconds);
std::string watch_followed_again(
    const std::string& name);  // "'{name}': modifiche di nuovo seguite"
// "Il server non avvisa delle modifiche: controllo ogni {seconds} s"
std::string watch_server_polled(long long seconds);
inline constexpr const char* WATCH_STOPPED = "Fermato";
inline constexpr const char* LIVE_PAUSED = "In pausa: nulla viene inviato o scritto";
inline constexpr const char* LIVE_RESUMED = "Ripreso";
std::string live_held(const std::string& name);  // "'{name}': modifiche in attesa (in pausa)"
// What started a sync, after the project's name: "modifiche locali", "modifiche sul server"...
const char* watch_cause(int cause);
std::string watch_label(const std::string& name, const std::string& cause);   // "Sync '{n}' ({c})"
std::string watch_result(const std::string& line, const std::string& cause);  // "{line} [{c}]"

// ---- English log lines of the workflows
std::string log_update_available(const std::string& version);  // "Update available: {version}"
// "Update {version} not offered: {reason}"
std::string log_update_unverifiable(const std::string& version, const std::string& reason);
std::string log_added_synced(const std::string& name, std::int64_t uploaded);
std::string log_imported(const std::string& name, std::int64_t files, std::int64_t claude);

// ---- tavorin-cli's own lines
inline constexpr const char* CLI_USAGE =
    "Uso: tavorin-cli list | add CARTELLA [--join] | sync [NOME...] | watch [NOME...] [--paused] | "
    "import NOME CARTELLA_PADRE | remove NOME [--server] | config [CHIAVE [VALORE]] | "
    "option NOME OPZIONE [on|off] | deleted NOME | versions NOME PERCORSO | restore NOME PERCORSO "
    "[--version ID]; sync --allow-deletions: elimina anche piu' di un quarto dei file";
inline constexpr const char* CLI_NOTHING_TO_WATCH = "nessun progetto da seguire";
// The lines on the standard input of `tavorin-cli watch` that pause and resume it.
inline constexpr const char* CLI_WATCH_PAUSE = "pausa";
inline constexpr const char* CLI_WATCH_RESUME = "riprendi";
inline constexpr const char* CLI_DELETED_WANTS_A_NAME = "'deleted' vuole il nome di un progetto";
inline constexpr const char* CLI_VERSIONS_WANTS_NAME_AND_PATH =
    "'versions' vuole il nome di un progetto e il percorso di un file";
inline constexpr const char* CLI_RESTORE_WANTS_NAME_AND_PATH =
    "'restore' vuole il nome di un progetto, il percorso di un file e al massimo --version ID";
// "'--version' vuole l'id di una versione (il primo numero di 'versions'), non '{v}'"
std::string cli_version_id_wanted(const std::string& value);
inline constexpr const char* CLI_OPTION_WANTS_PROJECT_AND_OPTION =
    "'option' vuole il nome di un progetto, un'opzione e al massimo un valore";
// "opzione sconosciuta '{o}' (le opzioni: gitignore)"
std::string cli_unknown_project_option(const std::string& option);
// "il valore di '{o}' e' on oppure off, non '{v}'"
std::string cli_option_value_wanted(const std::string& option, const std::string& value);
inline constexpr const char* CLI_NO_COMMAND = "manca il comando";
inline constexpr const char* CLI_LIST_TAKES_NOTHING = "'list' non vuole argomenti";
inline constexpr const char* CLI_ADD_WANTS_A_FOLDER = "'add' vuole una cartella";
inline constexpr const char* CLI_IMPORT_WANTS_NAME_AND_PARENT =
    "'import' vuole il nome del progetto e la cartella padre";
inline constexpr const char* CLI_REMOVE_WANTS_A_NAME = "'remove' vuole il nome di un progetto";
inline constexpr const char* CLI_CONFIG_WANTS_AT_MOST_TWO =
    "'config' vuole al massimo una chiave e un valore";
inline constexpr const char* CLI_THE_FOLDER = "la cartella";
inline constexpr const char* CLI_THE_PARENT_FOLDER = "la cartella padre";
inline constexpr const char* CLI_WAITING_FOR_SYNC = "In attesa della fine della sync in corso";
std::string cli_error(const std::string& what);               // "Errore: {what}"
std::string cli_unknown_command(const std::string& command);  // "comando sconosciuto '{c}'"
std::string cli_unknown_option(const std::string& option);    // "opzione sconosciuta '{o}'"
std::string cli_unknown_key(const std::string& key);          // "chiave sconosciuta '{k}' (...)"
// "Errore: impossibile creare la cartella impostazioni {folder}: {error}"
std::string cli_settings_folder_unusable(const std::string& folder, const std::string& error);
// "Errore: l'app Tavorin e' in esecuzione con le impostazioni in {folder}; chiudila ..."
std::string cli_app_running(const std::string& folder, const std::string& command);
std::string cli_not_a_folder(const std::string& what, const std::string& arg);
std::string cli_nameless_folder(const std::string& arg);      // "'{a}' non ha un nome ..."
std::string cli_not_a_project_here(const std::string& name);  // "'{n}' non e' un progetto ..."
std::string cli_not_in_list(const std::string& name);  // "'{n}' non e' nella lista di questo PC"
std::string cli_only_local_listed(const std::string& cause);  // "{c}; elencati solo i ..."
std::string cli_folder_missing(const std::string& path);      // "cartella non trovata ({path})"
std::string cli_folder_skipped(const std::string& name, const std::string& path);
std::string cli_sync_error(const std::string& cause);         // "Errore sync: {cause}"
std::string cli_deleting_on_server(const std::string& name);  // "Eliminazione '{n}' dal server"
std::string cli_sync_label(const std::string& name, std::size_t index, std::size_t count);
// "'{n}': 2 file e 1 dati Claude inviati, 0 file e 0 dati Claude ricevuti"
std::string cli_synced(const std::string& name, std::int64_t pushed_files,
                       std::int64_t pushed_claude, std::int64_t pulled_files,
                       std::int64_t pulled_claude);

}  // namespace tavorin::appcore::text
