// tavorin-cli end to end: two simulated PCs syncing through a real tavorin-server on loopback.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "claude/session_dir.h"
#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/lock_file.h"
#include "two_pcs.h"

namespace tavorin::cli {
namespace {

namespace fs = std::filesystem;
using test::Pc;
using test::ProcessResult;
using test::read_text;
using test::write_text;

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

std::size_t line_count(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(CliUsage, BadCommandLinesExitTwoWithOneLine) {
  test::TempDir tmp;
  Pc pc(tmp.path(), "PC-U");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"list", "extra"},
      {"add"},
      {"add", "a", "b"},
      {"sync", "--bogus"},
      {"import", "only-name"},
      {"remove"},
      {"remove", "a", "b"},
      {"remove", "a", "--force"},
  };
  for (const auto& args : cases) {
    ProcessResult r = pc.cli(args);
    std::string what = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.exit_code, 2) << what << "\n" << describe(r);
    EXPECT_EQ(line_count(r.err), 1u) << what << "\n" << describe(r);
    EXPECT_NE(r.err.find("Uso: tavorin-cli"), std::string::npos) << what;
    EXPECT_TRUE(r.out.empty()) << what;
  }
  EXPECT_FALSE(fs::exists(pc.settings / "config.json"));
  ProcessResult help = pc.cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Uso: tavorin-cli"), std::string::npos);
}

TEST(CliOffline, UnreachableServerFailsWithoutStampingAnything) {
  test::TempDir tmp;
  Pc pc(tmp.path(), "PC-O");
  pc.fast_pauses = true;  // what counts is how the requests fail, not their pauses
  // A port nobody listens on: bind nothing, use the discard port range of loopback.
  pc.configure("http://127.0.0.1:9", "k");
  fs::create_directories(tmp.path() / "work" / "shop");
  core::Json cfg = pc.config();
  cfg["projects"]["shop"] = {{"path", (tmp.path() / "work" / "shop").string()},
                             {"last_sync", "2020-01-01 00:00"}};
  write_text(pc.settings / "config.json", cfg.dump(2));

  ProcessResult sync = pc.cli({"sync"});
  EXPECT_EQ(sync.exit_code, 1) << describe(sync);
  EXPECT_EQ(line_count(sync.err), 1u) << describe(sync);
  EXPECT_NE(sync.err.find("Errore sync: server non raggiungibile (http://127.0.0.1:9)"),
            std::string::npos)
      << describe(sync);
  EXPECT_EQ(pc.config()["projects"]["shop"]["last_sync"], "2020-01-01 00:00");

  ProcessResult list = pc.cli({"list"});
  EXPECT_EQ(list.exit_code, 1) << describe(list);
  EXPECT_NE(list.out.find("shop"), std::string::npos) << describe(list);
  EXPECT_NE(list.out.find("1 locali | 0 sul server | Totale: 1"), std::string::npos);
  EXPECT_EQ(line_count(list.err), 1u) << describe(list);

  // The failed requests are in the log, not on standard error.
  EXPECT_NE(read_text(pc.settings / "app.log").find("API error /info"), std::string::npos);
}

TEST(CliSettings, UnreadableConfigFailsEveryCommandAndIsLeftAlone) {
  test::TempDir tmp;
  Pc pc(tmp.path(), "PC-C");
  fs::create_directories(tmp.path() / "shop");
  const std::string broken = "{\"server\": \"http://127.0.0.1:9\", \"projects\": {";
  write_text(pc.settings / "config.json", broken);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                               {"sync"},
                                               {"add", (tmp.path() / "shop").string()},
                                               {"import", "x", tmp.path().string()},
                                               {"remove", "x"}}) {
    ProcessResult r = pc.cli(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << describe(r);
    EXPECT_EQ(line_count(r.err), 1u) << describe(r);
    EXPECT_NE(r.err.find("config.json"), std::string::npos) << describe(r);
  }
  EXPECT_EQ(read_text(pc.settings / "config.json"), broken);
}

class CliTwoPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<test::ServerProcess>(tmp_.path() / "server");
    pc1_ = std::make_unique<Pc>(tmp_.path() / "pc1", "PC-ONE");
    pc2_ = std::make_unique<Pc>(tmp_.path() / "pc2", "PC-TWO");
    pc1_->configure(server_->url(), server_->key());
    pc2_->configure(server_->url(), server_->key());
  }

  fs::path sessions_of(const Pc& pc, const fs::path& folder) {
    return pc.home / ".claude" / "projects" / claude::path_to_slug(folder);
  }

  test::TempDir tmp_;
  std::unique_ptr<test::ServerProcess> server_;
  std::unique_ptr<Pc> pc1_, pc2_;
};

TEST_F(CliTwoPcs, RoundTripOfFilesAndSessions) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / "a.txt", "alpha\n");
  write_text(shop / "src" / "b.txt", "beta\n");
  write_text(shop / "node_modules" / "dep.js", "left out\n");
  const std::string session = R"({"type": "user", "message": {"content": "Fix the login form"}})"
                              "\n";
  write_text(sessions_of(pc1, shop) / "sess-1.jsonl", session);

  ProcessResult add = pc1.cli({"add", shop.string()});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  EXPECT_EQ(add.out, "'shop' sincronizzato: 3 file caricati\n");
  EXPECT_TRUE(add.err.empty()) << add.err;  // no progress line without a terminal
  core::Json entry = pc1.config()["projects"]["shop"];
  EXPECT_EQ(entry["path"], shop.string());
  EXPECT_EQ(entry["last_sync"].get<std::string>().size(), 16u);
  EXPECT_FALSE(pc1.config().contains("api_key"));  // never written to the file
  EXPECT_NE(read_text(pc1.settings / "app.log").find("Sync shop: 3 file pushati"),
            std::string::npos);

  // Same folder name from another parent: refused.
  fs::create_directories(pc1.home / "other" / "shop");
  ProcessResult again = pc1.cli({"add", (pc1.home / "other" / "shop").string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Il progetto 'shop' e' gia sincronizzato.\n");

  ProcessResult list = pc2.cli({"list"});
  ASSERT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_NE(list.out.find("Progetto  Stato"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Sul server (PC-ONE)"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Da importare"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("0 locali | 1 sul server | Totale: 1"), std::string::npos);

  // PC2 imports: the same files, the session registered under PC2's own folder.
  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ProcessResult import = pc2.cli({"import", "shop", parent.string()});
  ASSERT_EQ(import.exit_code, 0) << describe(import);
  const fs::path copy = parent / "shop";
  EXPECT_NE(import.out.find("Progetto 'shop' importato!\nPercorso: " + copy.string() +
                            "\nFile: 2\nDati Claude: 1\n"),
            std::string::npos)
      << import.out;
  EXPECT_EQ(read_text(copy / "a.txt"), "alpha\n");
  EXPECT_EQ(read_text(copy / "src" / "b.txt"), "beta\n");
  EXPECT_FALSE(fs::exists(copy / "node_modules"));
  EXPECT_EQ(read_text(sessions_of(pc2, copy) / "sess-1.jsonl"), session);
  std::string history = read_text(pc2.home / ".claude" / "history.jsonl");
  EXPECT_NE(history.find(R"("display": "Fix the login form")"), std::string::npos) << history;
  EXPECT_NE(history.find("\"project\": \"" + copy.string() + "\", \"sessionId\": \"sess-1\""),
            std::string::npos)
      << history;
  core::Json imported = pc2.config()["projects"]["shop"];
  EXPECT_EQ(imported["path"], copy.string());
  EXPECT_EQ(imported["imported"], true);
  EXPECT_TRUE(imported.contains("last_sync"));

  // PC2 changes a file and syncs: only that file goes up.
  write_text(copy / "a.txt", "alpha from PC2\n");
  ProcessResult sync2 = pc2.cli({"sync"});
  ASSERT_EQ(sync2.exit_code, 0) << describe(sync2);
  // Each project's line and the total name the file bytes that really moved.
  EXPECT_NE(sync2.out.find("'shop': 1 file e 0 dati Claude inviati, 0 file e 0 dati Claude "
                           "ricevuti; 15 B inviati\nSync completato: 1 file, 0 dati Claude | "),
            std::string::npos)
      << sync2.out;
  EXPECT_TRUE(sync2.out.ends_with("; 15 B inviati\n")) << sync2.out;

  // PC1's next sync writes it and sends nothing back.
  ProcessResult sync1 = pc1.cli({"sync", "shop"});
  ASSERT_EQ(sync1.exit_code, 0) << describe(sync1);
  EXPECT_NE(sync1.out.find("'shop': 0 file e 0 dati Claude inviati, 1 file e 0 dati Claude "
                           "ricevuti"),
            std::string::npos)
      << sync1.out;
  EXPECT_EQ(read_text(shop / "a.txt"), "alpha from PC2\n");

  // A file deleted on PC1 comes back with the next sync.
  fs::remove(shop / "src" / "b.txt");
  ProcessResult sync3 = pc1.cli({"sync"});
  ASSERT_EQ(sync3.exit_code, 0) << describe(sync3);
  EXPECT_NE(sync3.out.find("'shop': 0 file e 0 dati Claude inviati, 1 file e 0 dati Claude "
                           "ricevuti"),
            std::string::npos)
      << sync3.out;
  EXPECT_EQ(read_text(shop / "src" / "b.txt"), "beta\n");

  // Removal: from the list only, then from the server too.
  ProcessResult remove_local = pc2.cli({"remove", "shop"});
  EXPECT_EQ(remove_local.exit_code, 0) << describe(remove_local);
  EXPECT_EQ(remove_local.out, "'shop' rimosso dalla lista\n");
  EXPECT_FALSE(pc2.config()["projects"].contains("shop"));
  EXPECT_TRUE(fs::exists(copy / "a.txt"));  // local files stay
  auto hash_state = [&] {
    std::ifstream in(pc2.settings / "hashes.json", std::ios::binary);
    return core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  ASSERT_TRUE(hash_state().contains("shop:project-files"));
  ProcessResult remove_server = pc2.cli({"remove", "--server", "shop"});
  EXPECT_EQ(remove_server.exit_code, 0) << describe(remove_server);
  EXPECT_EQ(remove_server.out, "'shop' eliminato dal server\n");
  // Its digests go with it: a project of that name added again later sends every file.
  EXPECT_FALSE(hash_state().contains("shop:project-files"));
  EXPECT_FALSE(hash_state().contains("shop:claude-data"));
  ProcessResult list1 = pc1.cli({"list"});
  EXPECT_NE(list1.out.find("1 locali | 0 sul server | Totale: 1"), std::string::npos) << list1.out;
  ProcessResult remove_unknown = pc2.cli({"remove", "shop"});
  EXPECT_EQ(remove_unknown.exit_code, 1);
  EXPECT_EQ(line_count(remove_unknown.err), 1u);

  // Gone from the server, the project is sent again by PC1, whatever its digests say.
  ProcessResult resend = pc1.cli({"sync", "shop"});
  ASSERT_EQ(resend.exit_code, 0) << describe(resend);
  EXPECT_NE(resend.out.find("'shop': 2 file e 1 dati Claude inviati"), std::string::npos)
      << resend.out;

  // An unrelated folder of the same name does not merge into it unasked; asked, nothing of
  // either side is replaced.
  const fs::path unrelated = pc2.home / "elsewhere" / "shop";
  write_text(unrelated / "a.txt", "unrelated\n");
  ProcessResult refused = pc2.cli({"add", unrelated.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("il server ha gia un progetto 'shop'"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--join"), std::string::npos) << refused.err;
  EXPECT_FALSE(pc2.config()["projects"].contains("shop"));
  ProcessResult joined = pc2.cli({"add", unrelated.string(), "--join"});
  ASSERT_EQ(joined.exit_code, 0) << describe(joined);
  EXPECT_EQ(joined.out, "'shop' sincronizzato: 1 file caricati (1 conflitto: copia conservata)\n");
  EXPECT_EQ(read_text(unrelated / "a.txt"), "alpha from PC2\n");
  ProcessResult sync_pc1 = pc1.cli({"sync", "shop"});
  ASSERT_EQ(sync_pc1.exit_code, 0) << describe(sync_pc1);
  EXPECT_EQ(read_text(shop / "a.txt"), "alpha from PC2\n");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(shop)) {
    if (e.path().filename().string().starts_with("a (conflitto PC-TWO ")) {
      ++copies;
      EXPECT_EQ(read_text(e.path()), "unrelated\n");
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(CliTwoPcs, RefusalsLeaveNothingBehind) {
  const Pc& pc = *pc1_;
  fs::create_directories(pc.home / "dest");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"import", "..", (pc.home / "dest").string()},
       "Errore import: '..' is not a valid folder name\n"},
      {{"import", "ghost", (pc.home / "dest").string()},
       "Errore import: 'ghost' non e' sul server\n"},
      {{"import", "x", (pc.home / "missing").string()}, "non e' una cartella esistente"},
      {{"add", (pc.home / "missing").string()}, "non e' una cartella esistente"},
      {{"sync", "ghost"}, "Errore: 'ghost' non e' un progetto di questo PC\n"},
      {{"remove", "ghost"}, "Errore: 'ghost' non e' nella lista di questo PC\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = pc.cli(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.args[1] << "\n" << describe(r);
    EXPECT_EQ(line_count(r.err), 1u) << describe(r);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << describe(r);
  }
  EXPECT_TRUE(fs::is_empty(pc.home / "dest"));
  EXPECT_TRUE(pc.config()["projects"].empty());
}

// A refused key and a refused batch are told as such, with exit 1; nothing is stamped.
TEST_F(CliTwoPcs, ARefusedKeyOrARefusedBatchIsSaidAndExitsOne) {
  const Pc& pc = *pc1_;
  const fs::path shop = pc.home / "work" / "shop";
  write_text(shop / "a.txt", "alpha\n");
  ASSERT_EQ(pc.cli({"add", shop.string()}).exit_code, 0);
  const std::string stamp = pc.config()["projects"]["shop"]["last_sync"];
  write_text(pc.settings / "app.log", "");
  core::Json cfg = pc.config();
  cfg["api_key"] = "not-the-key";
  write_text(pc.settings / "config.json", cfg.dump(2));

  ProcessResult sync = pc.cli({"sync"});
  EXPECT_EQ(sync.exit_code, 1) << describe(sync);
  EXPECT_EQ(sync.err, "Errore sync: chiave di accesso rifiutata dal server\n") << describe(sync);
  ProcessResult list = pc.cli({"list"});
  EXPECT_EQ(list.exit_code, 1) << describe(list);
  EXPECT_NE(list.err.find("Errore: chiave di accesso rifiutata dal server"), std::string::npos)
      << describe(list);
  const std::string log = read_text(pc.settings / "app.log");
  EXPECT_NE(log.find("API error /info (attempt 1): HTTP 401: missing or wrong access key"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("(attempt 2)"), std::string::npos) << "a refused key is not asked again";
  EXPECT_EQ(pc.config()["projects"]["shop"]["last_sync"], stamp);

  // A server that takes smaller bodies than the batch: its reason is shown.
  test::ServerProcess small(tmp_.path() / "small-server", {"--max-body", "16384"});
  cfg = pc.config();
  cfg["server"] = small.url();
  cfg["api_key"] = small.key();
  write_text(pc.settings / "config.json", cfg.dump(2));
  write_text(shop / "big.txt", std::string(32 * 1024, 'b'));
  sync = pc.cli({"sync"});
  EXPECT_EQ(sync.exit_code, 1) << describe(sync);
  EXPECT_NE(sync.err.find("Errore sync 'shop': il server ha rifiutato 2 file: request body larger "
                          "than 16384 bytes"),
            std::string::npos)
      << describe(sync);
  EXPECT_EQ(pc.config()["projects"]["shop"]["last_sync"], stamp);
}

// A file whose name the server would refuse and one over the size limit are left out, each
// with a line in the log: the other files go, the outcome counts them, and it is a success.
TEST_F(CliTwoPcs, FilesTheServerWouldRefuseAreLeftOutAndCounted) {
  const Pc& pc1 = *pc1_;
  const fs::path shop = pc1.home / "work" / "shop";
  for (int i = 0; i < 10; ++i) write_text(shop / ("f" + std::to_string(i) + ".txt"), "x\n");
  write_text(shop / "tab\there.txt", "refused\n");
  write_text(shop / "huge.bin", "");
  // Past what the server takes even in pieces (a sparse file: nothing of it is read).
  fs::resize_file(shop / "huge.bin", 600 * 1024 * 1024);

  ProcessResult add = pc1.cli({"add", shop.string()});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  EXPECT_EQ(
      add.out,
      "'shop' sincronizzato: 10 file caricati (1 file escluso; 1 file troppo grande, escluso, "
      "vedi il log)\n");
  auto left_out_lines = [&] {
    const std::string log = read_text(pc1.settings / "app.log");
    std::size_t n = 0;
    for (auto at = log.find("Left out of the sync: "); at != std::string::npos;
         at = log.find("Left out of the sync: ", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(left_out_lines(), 2u);
  const std::string log = read_text(pc1.settings / "app.log");
  EXPECT_NE(log.find("path \"tab\\x09here.txt\" holds a control character"), std::string::npos)
      << log;
  EXPECT_NE(log.find("path \"huge.bin\" is 629145600 bytes"), std::string::npos) << log;

  ProcessResult sync = pc1.cli({"sync"});
  ASSERT_EQ(sync.exit_code, 0) << describe(sync);
  EXPECT_NE(sync.out.find("'shop': 0 file e 0 dati Claude inviati, 0 file e 0 dati Claude "
                          "ricevuti (1 file escluso; 1 file troppo grande, escluso, vedi il "
                          "log)\nSync completato: "),
            std::string::npos)
      << describe(sync);
  EXPECT_EQ(left_out_lines(), 4u) << "one line per file per sync";

  // The server holds the ten, and only them.
  const Pc& pc2 = *pc2_;
  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ProcessResult import = pc2.cli({"import", "shop", parent.string()});
  ASSERT_EQ(import.exit_code, 0) << describe(import);
  EXPECT_NE(import.out.find("\nFile: 10\nDati Claude: 0\n"), std::string::npos) << import.out;
}

// Everything in the settings folder names project paths: a run leaves every file there its
// owner's alone and every folder closed, also what an earlier version wrote open (the usual
// umask would give new files 0644); a link in it is not followed. In the project, a link out of it
// is named and counted as left out, a link inside it goes along.
TEST_F(CliTwoPcs, TheSettingsFolderIsItsOwnersAloneAndLinksOutOfTheProjectAreNamed) {
  const Pc& pc1 = *pc1_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / "a.txt", "alpha\n");
  write_text(pc1.root / "elsewhere" / "secret.txt", "not for the server\n");
  fs::permissions(pc1.root / "elsewhere" / "secret.txt", fs::perms(0644));
  fs::create_symlink(pc1.root / "elsewhere" / "secret.txt", shop / "abs-link");
  fs::create_symlink("a.txt", shop / "latest");
  // As an earlier version left them.
  write_text(pc1.settings / "scan-records" / "old.txt", "x");
  fs::permissions(pc1.settings, fs::perms(0755));
  fs::permissions(pc1.settings / "scan-records", fs::perms(0755));
  fs::permissions(pc1.settings / "scan-records" / "old.txt", fs::perms(0644));
  fs::permissions(pc1.settings / "config.json", fs::perms(0644));
  fs::create_symlink(pc1.root / "elsewhere" / "secret.txt", pc1.settings / "a-link");

  ProcessResult add = pc1.cli({"add", shop.string()});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  EXPECT_EQ(add.out, "'shop' sincronizzato: 2 file caricati (1 file escluso, vedi il log)\n");
  EXPECT_NE(
      read_text(pc1.settings / "app.log")
          .find("Left out of the sync: path \"abs-link\" is a link out of the project folder"),
      std::string::npos);
  ProcessResult sync = pc1.cli({"sync"});
  ASSERT_EQ(sync.exit_code, 0) << describe(sync);

  std::vector<std::string> seen;
  auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::symlink_status(p).permissions() & fs::perms::all);
  };
  EXPECT_EQ(mode(pc1.settings), 0700u);
  for (const auto& e : fs::recursive_directory_iterator(pc1.settings)) {
    const std::string name = fs::relative(e.path(), pc1.settings).string();
    seen.push_back(name);
    if (e.is_symlink()) continue;
    EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700u : 0600u) << name;
  }
  for (const char* expected : {"config.json", "hashes.json", "app.log", "scan-records"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }
  EXPECT_EQ(mode(pc1.root / "elsewhere" / "secret.txt"), 0644u);

  const Pc& pc2 = *pc2_;
  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ProcessResult import = pc2.cli({"import", "shop", parent.string()});
  ASSERT_EQ(import.exit_code, 0) << describe(import);
  EXPECT_EQ(fs::read_symlink(parent / "shop" / "latest"), "a.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent / "shop" / "abs-link")));
}

// `config` over the settings window's own checks and save.
TEST_F(CliTwoPcs, ConfigShowsChecksAndSavesTheSettings) {
  const Pc& pc = *pc1_;
  ProcessResult all = pc.cli({"config"});
  ASSERT_EQ(all.exit_code, 0) << describe(all);
  const std::string key = server_->key();
  EXPECT_EQ(all.out, "server = " + server_->url() +
                         "\napi_key = " + std::string(key.size() - 4, '*') +
                         key.substr(key.size() - 4) + "\npc_name = PC-ONE\nsync_interval = 30\n");
  EXPECT_EQ(pc.cli({"config", "pc_name"}).out, "PC-ONE\n");

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  const Case refused[] = {
      {{"config", "sync_interval", "2"}, 1, "Errore: Intervallo di sync non valido"},
      {{"config", "server", "sync.example.org"}, 1, "Errore: Indirizzo del server non valido"},
      {{"config", "pc_name", ""}, 1, "Errore: Il nome del PC e' vuoto"},
      {{"config", "colour", "red"}, 2, "Errore: chiave sconosciuta 'colour'"},
      {{"config", "a", "b", "c"}, 2, "Errore: 'config' vuole al massimo"},
  };
  const std::string before = read_text(pc.settings / "config.json");
  for (const Case& c : refused) {
    ProcessResult r = pc.cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << describe(r);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << describe(r);
  }
  EXPECT_EQ(read_text(pc.settings / "config.json"), before) << "a refused value saves nothing";

  ProcessResult set = pc.cli({"config", "sync_interval", "120"});
  EXPECT_EQ(set.exit_code, 0) << describe(set);
  EXPECT_EQ(set.out, "Impostazioni salvate\n");
  EXPECT_EQ(pc.config()["sync_interval"], 120);
  set = pc.cli({"config", "server", server_->url() + "/"});
  EXPECT_EQ(set.exit_code, 0) << describe(set);
  EXPECT_EQ(pc.config()["server"], server_->url()) << "saved without the trailing slash";
  // A new key: stored, never written to config.json, and used by the next command (run here
  // without the harness's own key put back into config.json).
  set = pc.cli({"config", "api_key", "not-the-key"});
  EXPECT_EQ(set.exit_code, 0) << describe(set);
  EXPECT_FALSE(pc.config().contains("api_key"));
  ProcessResult list = test::run_process(test::cli_program(), {"list"}, pc.env());
  EXPECT_EQ(list.exit_code, 1) << describe(list);
  EXPECT_NE(list.err.find("chiave di accesso rifiutata"), std::string::npos) << describe(list);
}

// A new PC is set up one setting at a time, in either order: the others may still be empty,
// the one given is checked as always.
TEST_F(CliTwoPcs, ANewPcIsSetUpOneSettingAtATime) {
  const Pc fresh(tmp_.path() / "fresh", "PC-NEW");
  auto config = [&](const std::vector<std::string>& args) {
    return test::run_process(test::cli_program(), args, fresh.env());
  };
  ProcessResult empty_key = config({"config", "api_key", " "});
  EXPECT_EQ(empty_key.exit_code, 1) << describe(empty_key);
  EXPECT_EQ(empty_key.err.rfind("Errore: La chiave di accesso e' vuota", 0), 0u)
      << describe(empty_key);
  for (const auto& [name, value] :
       {std::pair{"api_key", server_->key()}, std::pair{"server", server_->url()}}) {
    ProcessResult set = config({"config", name, value});
    EXPECT_EQ(set.exit_code, 0) << name << describe(set);
  }
  ProcessResult bad = config({"config", "server", "sync.example.org"});
  EXPECT_EQ(bad.exit_code, 1) << describe(bad);
  EXPECT_EQ(fresh.config()["server"], server_->url());
  ProcessResult list = config({"list"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
}

// An import that could not place every file says what arrived and what did not, exits 1, and
// the list calls the project "Incompleto", not "Sincronizzato".
TEST_F(CliTwoPcs, AnImportThatLeftFilesBehindNeverSaysItArrived) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "shop";
  write_text(shop / "a.txt", "hello");
  write_text(shop / "blocked", std::string(1000, 'b'));
  ASSERT_EQ(pc1.cli({"add", shop.string()}).exit_code, 0);

  const fs::path parent = pc2.home / "projects";
  // A folder where the server holds a file: that file cannot be placed.
  write_text(parent / "shop" / "blocked" / "mine.txt", "mine");
  ProcessResult import = pc2.cli({"import", "shop", parent.string()});
  EXPECT_EQ(import.exit_code, 1) << describe(import);
  EXPECT_EQ(import.out.find("importato!"), std::string::npos) << describe(import);
  EXPECT_NE(import.out.find("Progetto 'shop' importato solo in parte\n"), std::string::npos)
      << describe(import);
  EXPECT_NE(import.out.find("\nFile: 1\nDati Claude: 0\nNon arrivati: 1 file (vedi il log)\n"),
            std::string::npos)
      << describe(import);
  // Only what reached the disk counts as received.
  EXPECT_NE(import.out.find("; 5 B ricevuti (1 file non sincronizzati, vedi il log)"),
            std::string::npos)
      << describe(import);
  EXPECT_NE(import.err.find("Errore import: 1 file non ancora arrivati"), std::string::npos)
      << describe(import);

  ProcessResult list = pc2.cli({"list"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  EXPECT_NE(list.out.find("Incompleto"), std::string::npos) << describe(list);
  EXPECT_EQ(list.out.find("Sincronizzato"), std::string::npos) << describe(list);

  // With the server gone no row claims to be in step, and the list says why.
  server_.reset();
  write_text(shop / "a.txt", "edited, not sent");
  pc1_->fast_pauses = true;  // the failed request's retries are not what is looked at
  list = pc1.cli({"list"});
  EXPECT_EQ(list.exit_code, 1) << describe(list);
  EXPECT_NE(list.out.find("Non verificato"), std::string::npos) << describe(list);
  EXPECT_EQ(list.out.find("Sincronizzato"), std::string::npos) << describe(list);
  EXPECT_NE(list.err.find("server non raggiungibile"), std::string::npos) << describe(list);
}

// A key that no secret store takes is not "saved": the command says where it could not go.
TEST_F(CliTwoPcs, AKeyThatCannotBeKeptFailsSayingWhere) {
  const Pc& pc = *pc1_;
  test::EnvChanges no_store = pc.env();
  no_store["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp_.path() / "no-bus").string();
  ProcessResult set =
      test::run_process(test::cli_program(), {"config", "api_key", "a-new-key"}, no_store);
  EXPECT_EQ(set.exit_code, 1) << describe(set);
  EXPECT_EQ(set.out.find("Impostazioni salvate"), std::string::npos) << describe(set);
  EXPECT_NE(set.err.find("Errore: La chiave di accesso non e' stata salvata: il portachiavi del "
                         "sistema (Secret Service) non l'ha accettata"),
            std::string::npos)
      << describe(set);
  EXPECT_EQ(pc.config().dump().find("a-new-key"), std::string::npos);
  EXPECT_EQ(pc.config()["api_key"], server_->key()) << "the key the file held is not lost";
  // Another setting saves as before, whatever the store does.
  set = test::run_process(test::cli_program(), {"config", "sync_interval", "60"}, no_store);
  EXPECT_EQ(set.exit_code, 0) << describe(set);
  EXPECT_EQ(pc.config()["sync_interval"], 60);
}

TEST_F(CliTwoPcs, RunningAppAndRunningSyncAreRespected) {
  const Pc& pc = *pc1_;
  const fs::path shop = pc.home / "shop";
  write_text(shop / "a.txt", "a");
  ASSERT_EQ(pc.cli({"add", shop.string()}).exit_code, 0);

  {
    auto app = core::LockFile::try_acquire(pc.settings / core::APP_LOCK_FILE);
    ASSERT_TRUE(app);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"add", shop.string()},
                                                 {"sync"},
                                                 {"import", "x", pc.home.string()},
                                                 {"remove", "shop"}}) {
      ProcessResult r = pc.cli(args);
      EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << describe(r);
      EXPECT_EQ(line_count(r.err), 1u) << describe(r);
      EXPECT_NE(r.err.find("l'app Tavorin e' in esecuzione"), std::string::npos) << describe(r);
    }
    ProcessResult list = pc.cli({"list"});
    EXPECT_EQ(list.exit_code, 0) << describe(list);
    EXPECT_TRUE(pc.config()["projects"].contains("shop"));
  }

  // Another process's sync job holds the lock: "sync" refuses, "remove" waits for it (and shows
  // that it waits only on a terminal).
  auto job = core::LockFile::try_acquire(pc.settings / core::SYNC_LOCK_FILE);
  ASSERT_TRUE(job);
  ProcessResult busy = pc.cli({"sync"});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err, "Sync gia in corso...\n");

  test::BackgroundProcess remove(test::cli_program(), {"remove", "shop"}, pc.env(),
                                 tmp_.path() / "remove.out");
  write_text(pc.home / "second" / "b.txt", "b");
  test::TerminalProcess add(test::cli_program(), {"add", (pc.home / "second").string()}, pc.env());
  EXPECT_TRUE(
      add.wait_for_output("In attesa della fine della sync in corso: ", std::chrono::seconds(10)))
      << add.output();
  EXPECT_FALSE(remove.finished());
  EXPECT_TRUE(pc.config()["projects"].contains("shop"));
  job.reset();
  EXPECT_EQ(remove.wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(add.finish(std::chrono::seconds(30)), 0) << add.output();
  EXPECT_FALSE(pc.config()["projects"].contains("shop"));
  EXPECT_TRUE(pc.config()["projects"].contains("second"));
  // The progress line is wiped before the result is written.
  EXPECT_NE(add.output().find("\r\x1b[2K'second' sincronizzato: 1 file caricati\r\n"),
            std::string::npos)
      << add.output();
  EXPECT_TRUE(read_text(tmp_.path() / "remove.out.err").empty());
}

// Puts the key back where tavorin-cli looks first (it moves it to the secret store).
void give_key(const Pc& pc) {
  core::Json cfg = pc.config();
  if (!cfg.contains("api_key")) {
    cfg["api_key"] = pc.key;
    write_text(pc.settings / "config.json", cfg.dump(2));
  }
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string text_or_empty(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec) ? read_text(file) : "";
}

TEST_F(CliTwoPcs, WatchCarriesEditsToTheOtherWatchingPcAndEndsCleanlyOnSigterm) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / "a.txt", "alpha\n");
  write_text(sessions_of(pc1, shop) / "sess-1.jsonl", "{\"n\": 1}\n");
  ASSERT_EQ(pc1.cli({"add", shop.string()}).exit_code, 0);
  fs::create_directories(pc2.home / "projects");
  ASSERT_EQ(pc2.cli({"import", "shop", (pc2.home / "projects").string()}).exit_code, 0);
  const fs::path copy = pc2.home / "projects" / "shop";

  give_key(pc1);
  give_key(pc2);
  const fs::path out1 = tmp_.path() / "watch1.out", out2 = tmp_.path() / "watch2.out";
  auto watch1 = std::make_unique<test::BackgroundProcess>(
      test::cli_program(), std::vector<std::string>{"watch"}, pc1.env(), out1);
  auto watch2 = std::make_unique<test::BackgroundProcess>(
      test::cli_program(), std::vector<std::string>{"watch"}, pc2.env(), out2);
  for (const fs::path& out : {out1, out2}) {
    ASSERT_TRUE(eventually([&] { return text_or_empty(out).find("[avvio]") != std::string::npos; },
                           std::chrono::seconds(20)))
        << text_or_empty(out) << text_or_empty(fs::path(out.string() + ".err"));
  }
  EXPECT_NE(text_or_empty(out1).find("In ascolto: 1 progetti (modifiche locali e del server)"),
            std::string::npos);

  // A source edit and a session append on PC 1 reach PC 2 with nobody asking for a sync.
  write_text(shop / "a.txt", "alpha, edited\n");
  write_text(sessions_of(pc1, shop) / "sess-1.jsonl", "{\"n\": 1}\n{\"n\": 2}\n");
  EXPECT_TRUE(eventually([&] { return text_or_empty(copy / "a.txt") == "alpha, edited\n"; },
                         std::chrono::seconds(20)))
      << text_or_empty(out1) << "\n--\n"
      << text_or_empty(out2);
  EXPECT_TRUE(eventually(
      [&] {
        return text_or_empty(sessions_of(pc2, copy) / "sess-1.jsonl") == "{\"n\": 1}\n{\"n\": 2}\n";
      },
      std::chrono::seconds(20)));
  // Each sync's line comes once it has ended, after its files are in place.
  for (const auto& [out, cause] :
       {std::pair{out1, "[modifiche locali]"}, std::pair{out2, "[modifiche sul server]"}}) {
    EXPECT_TRUE(eventually([&] { return text_or_empty(out).find(cause) != std::string::npos; },
                           std::chrono::seconds(20)))
        << text_or_empty(out);
  }

  // SIGTERM: each ends with its last line and status 0, nothing half-written left behind.
  for (auto* w : {watch1.get(), watch2.get()}) w->stop();
  EXPECT_EQ(watch1->wait(std::chrono::seconds(1)), 0);
  EXPECT_EQ(watch2->wait(std::chrono::seconds(1)), 0);
  for (const fs::path& out : {out1, out2}) {
    const std::string text = text_or_empty(out);
    EXPECT_EQ(text.substr(text.size() - std::string("Fermato\n").size()), "Fermato\n") << text;
  }
  for (const fs::path& folder : {shop, copy, pc1.settings, pc2.settings}) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      EXPECT_FALSE(core::is_temp_file_name(e.path().filename().string())) << e.path();
    }
  }
}

// Started paused, the loop syncs nothing, not even its first round: what the server holds is
// not written, the project is said to wait.
TEST_F(CliTwoPcs, WatchPausedWritesNothingAndSaysWhatWaits) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / "a.txt", "alpha\n");
  ASSERT_EQ(pc1.cli({"add", shop.string()}).exit_code, 0);
  fs::create_directories(pc2.home / "projects");
  ASSERT_EQ(pc2.cli({"import", "shop", (pc2.home / "projects").string()}).exit_code, 0);
  const fs::path copy = pc2.home / "projects" / "shop";
  write_text(shop / "a.txt", "alpha, edited\n");
  ASSERT_EQ(pc1.cli({"sync"}).exit_code, 0);

  give_key(pc2);
  const fs::path out = tmp_.path() / "paused.out";
  test::BackgroundProcess watch(test::cli_program(), {"watch", "--paused"}, pc2.env(), out);
  ASSERT_TRUE(eventually(
      [&] {
        return text_or_empty(out).find("'shop': modifiche in attesa (in pausa)") !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << text_or_empty(out) << text_or_empty(fs::path(out.string() + ".err"));
  EXPECT_EQ(text_or_empty(out).find("In pausa: nulla viene inviato o scritto"), 0u)
      << text_or_empty(out);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(read_text(copy / "a.txt"), "alpha\n");
  watch.stop();
  EXPECT_EQ(watch.wait(std::chrono::seconds(5)), 0);
  EXPECT_NE(text_or_empty(out).find("Fermato"), std::string::npos);
}

// The project's own rules travel as a file and decide on every PC: the server's copy first, so
// that a PC takes what the new rules let in during the same sync.
TEST_F(CliTwoPcs, TheProjectsIgnoreRulesDecideOnEveryPc) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / ".tavorinignore", "# the build output\ntarget/\n!build/\n");
  write_text(shop / "build" / "config.py", "DEBUG = True\n");
  write_text(shop / "src" / "build" / "gen.py", "print()\n");
  write_text(shop / "target" / "debug" / "app", "binary\n");
  write_text(shop / "main.rs", "fn main() {}\n");
  write_text(shop / "notes.md", "notes\n");
  write_text(shop / ".gitignore", "*.md\n");
  write_text(shop / "pack.zip", "zip\n");

  ProcessResult add = pc1.cli({"add", shop.string()});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  EXPECT_EQ(add.out, "'shop' sincronizzato: 6 file caricati (1 file escluso, vedi il log)\n");
  EXPECT_NE(read_text(pc1.settings / "app.log")
                .find("Left out of the sync: path \"target/\" is left out by .tavorinignore"),
            std::string::npos)
      << read_text(pc1.settings / "app.log");

  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ProcessResult import = pc2.cli({"import", "shop", parent.string()});
  ASSERT_EQ(import.exit_code, 0) << describe(import);
  const fs::path copy = parent / "shop";
  EXPECT_EQ(read_text(copy / "build" / "config.py"), "DEBUG = True\n");
  EXPECT_EQ(read_text(copy / "src" / "build" / "gen.py"), "print()\n");
  EXPECT_EQ(read_text(copy / "notes.md"), "notes\n");  // .gitignore does not count yet
  EXPECT_FALSE(fs::exists(copy / "target"));
  EXPECT_FALSE(fs::exists(copy / "pack.zip"));

  // The switch is the server's: set on one PC, read on the other.
  ProcessResult off = pc2.cli({"option", "shop", "gitignore"});
  ASSERT_EQ(off.exit_code, 0) << describe(off);
  EXPECT_EQ(off.out, "off\n");
  ProcessResult on = pc1.cli({"option", "shop", "gitignore", "on"});
  ASSERT_EQ(on.exit_code, 0) << describe(on);
  EXPECT_EQ(on.out, "Opzione 'gitignore' di 'shop': on\n");
  ProcessResult read = pc2.cli({"option", "shop", "gitignore"});
  EXPECT_EQ(read.out, "on\n") << describe(read);
  EXPECT_EQ(pc2.cli({"option", "shop", "gitignore", "maybe"}).exit_code, 2);
  EXPECT_EQ(pc2.cli({"option", "shop", "colour", "on"}).exit_code, 2);
  ProcessResult unknown = pc2.cli({"option", "nowhere", "gitignore", "on"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Errore opzione 'gitignore' di 'nowhere': no project named nowhere\n");

  // With .gitignore counting, a new .md file stays on PC2, and the one the server holds is
  // left alone where it is; PC1 changes its rules and the zip comes along in PC2's next sync.
  write_text(copy / "todo.md", "todo\n");
  write_text(shop / ".tavorinignore", "target/\n!build/\n!*.zip\n");
  ProcessResult sync1 = pc1.cli({"sync", "shop"});
  ASSERT_EQ(sync1.exit_code, 0) << describe(sync1);
  ProcessResult sync2 = pc2.cli({"sync", "shop"});
  ASSERT_EQ(sync2.exit_code, 0) << describe(sync2);
  EXPECT_EQ(read_text(copy / "pack.zip"), "zip\n");
  EXPECT_EQ(read_text(copy / ".tavorinignore"), "target/\n!build/\n!*.zip\n");
  EXPECT_EQ(read_text(copy / "notes.md"), "notes\n");
  ProcessResult sync1_again = pc1.cli({"sync", "shop"});
  ASSERT_EQ(sync1_again.exit_code, 0) << describe(sync1_again);
  EXPECT_FALSE(fs::exists(shop / "todo.md"));
  EXPECT_NE(read_text(pc2.settings / "app.log")
                .find("path \"notes.md\" is listed by the server and left out by .gitignore"),
            std::string::npos);
  // What the rules leave out is never written, though the server holds it.
  fs::remove(copy / "notes.md");
  ProcessResult sync2_again = pc2.cli({"sync", "shop"});
  ASSERT_EQ(sync2_again.exit_code, 0) << describe(sync2_again);
  EXPECT_FALSE(fs::exists(copy / "notes.md"));
  // notes.md as listed, todo.md as found here
  EXPECT_NE(sync2_again.out.find("(2 file esclusi, vedi il log)"), std::string::npos)
      << sync2_again.out;
}

// With deletions on, what one PC deletes or renames is deleted on the other, into its trash,
// and the result lines count it; 80 of 100 files deleted at once wait for --allow-deletions.
TEST_F(CliTwoPcs, DeletionsTravelAndAMassDeletionWaitsForConsent) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  for (int i = 0; i < 100; ++i)
    write_text(shop / "f" / (std::to_string(i) + ".txt"), "x" + std::to_string(i));
  write_text(shop / "README.md", "readme");
  write_text(shop / "src" / "lib" / "a.py", "a");
  ASSERT_EQ(pc1.cli({"add", shop.string()}).exit_code, 0);
  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ASSERT_EQ(pc2.cli({"import", "shop", parent.string()}).exit_code, 0);
  const fs::path copy = parent / "shop";

  ProcessResult on = pc1.cli({"option", "shop", "deletions", "on"});
  ASSERT_EQ(on.exit_code, 0) << describe(on);
  EXPECT_EQ(on.out, "Opzione 'deletions' di 'shop': on\n");
  EXPECT_EQ(pc2.cli({"option", "shop", "deletions"}).out, "on\n");

  fs::rename(shop / "README.md", shop / "LEGGIMI.md");
  fs::rename(shop / "src" / "lib", shop / "src" / "utils");
  fs::remove(shop / "f" / "0.txt");
  ProcessResult sync1 = pc1.cli({"sync", "shop"});
  ASSERT_EQ(sync1.exit_code, 0) << describe(sync1);
  // The two renamed files go as copies of content the server holds: no byte of theirs is sent,
  // and the other PC copies them from the files it holds.
  EXPECT_NE(sync1.out.find("'shop': 2 file e 0 dati Claude inviati, 0 file e 0 dati Claude "
                           "ricevuti (3 eliminati, vedi il log)"),
            std::string::npos)
      << sync1.out;
  ProcessResult sync2 = pc2.cli({"sync", "shop"});
  ASSERT_EQ(sync2.exit_code, 0) << describe(sync2);
  EXPECT_NE(sync2.out.find("2 file e 0 dati Claude ricevuti (3 eliminati, vedi il log)"),
            std::string::npos)
      << sync2.out;
  EXPECT_EQ(read_text(copy / "LEGGIMI.md"), "readme");
  EXPECT_EQ(read_text(copy / "src" / "utils" / "a.py"), "a");
  EXPECT_FALSE(fs::exists(copy / "README.md"));
  EXPECT_FALSE(fs::exists(copy / "src" / "lib"));
  const fs::path trash = pc2.home / ".local" / "share" / "Trash";
  EXPECT_EQ(read_text(trash / "files" / "README.md"), "readme");
  EXPECT_NE(
      read_text(trash / "info" / "a.py.trashinfo").find("Path=" + (copy / "src/lib/a.py").string()),
      std::string::npos);
  const std::string log2 = read_text(pc2.settings / "app.log");
  EXPECT_NE(log2.find("Moved to the trash: shop src/lib/a.py (deleted on another PC)"),
            std::string::npos)
      << log2;

  // 80 of the 101 files gone at once: nothing is deleted, and the run says why and fails.
  for (int i = 1; i <= 80; ++i) fs::remove(shop / "f" / (std::to_string(i) + ".txt"));
  ProcessResult held = pc1.cli({"sync", "shop"});
  EXPECT_EQ(held.exit_code, 1) << describe(held);
  EXPECT_NE(held.out.find("(80 eliminazioni trattenute, vedi il log)"), std::string::npos)
      << held.out;
  EXPECT_NE(held.err.find("'shop': 80 dei suoi 101 file verrebbero eliminati, piu' di un quarto: "
                          "nessuno e' stato eliminato\nPer eliminarli: tavorin-cli sync 'shop' "
                          "--allow-deletions\n"),
            std::string::npos)
      << held.err;
  EXPECT_FALSE(fs::exists(shop / "f" / "1.txt"));  // not brought back either
  ASSERT_EQ(pc2.cli({"sync", "shop"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(copy / "f" / "1.txt"));
  ProcessResult allowed = pc1.cli({"sync", "--allow-deletions", "shop"});
  ASSERT_EQ(allowed.exit_code, 0) << describe(allowed);
  EXPECT_NE(allowed.out.find("(80 eliminati, vedi il log)"), std::string::npos) << allowed.out;
  // The other PC is asked too.
  EXPECT_EQ(pc2.cli({"sync", "shop"}).exit_code, 1);
  EXPECT_TRUE(fs::exists(copy / "f" / "1.txt"));
  ASSERT_EQ(pc2.cli({"sync", "shop", "--allow-deletions"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(copy / "f" / "1.txt"));
  EXPECT_TRUE(fs::exists(copy / "f" / "81.txt"));
}

// A server from before the per-project options answers 404 to them: every option reads off and
// none can be turned on.
TEST(CliOldServer, AnOptionCannotBeTurnedOnAndSaysWhy) {
  test::TempDir tmp;
  httplib::Server old;
  const int port = old.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { old.listen_after_bind(); });
  for (int i = 0; i < 500 && !old.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pc pc(tmp.path() / "pc", "PC-ONE");
  pc.configure("http://127.0.0.1:" + std::to_string(port), "old-key");
  ProcessResult read = pc.cli({"option", "shop", "gitignore"});
  EXPECT_EQ(read.exit_code, 0) << describe(read);
  EXPECT_EQ(read.out, "off\n");
  ProcessResult set = pc.cli({"option", "shop", "gitignore", "on"});
  EXPECT_EQ(set.exit_code, 1) << describe(set);
  EXPECT_EQ(set.err,
            "Errore opzione 'gitignore' di 'shop': il server non tiene le opzioni dei progetti: "
            "'gitignore' resta off finche' non viene aggiornato\n");
  ProcessResult deletions = pc.cli({"option", "shop", "deletions", "on"});
  EXPECT_EQ(deletions.exit_code, 1) << describe(deletions);
  EXPECT_EQ(deletions.err,
            "Errore opzione 'deletions' di 'shop': il server non gestisce le eliminazioni dei "
            "file: 'deletions' resta off finche' non viene aggiornato\n");
  old.stop();
  serving.join();
}

// A server that holds options of an earlier time lists only those it knows: deletions read off
// there and cannot be turned on, and the request that would set them is never sent.
TEST(CliOldServer, DeletionsCannotBeTurnedOnWhereTheServerDoesNotHoldThem) {
  test::TempDir tmp;
  httplib::Server old;
  int sets = 0;
  old.Post("/options", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"set\"") != std::string::npos) {
      ++sets;
      res.status = 400;
      res.set_content(R"({"ok": false, "error": "unknown option `deletions`"})",
                      "application/json");
      return;
    }
    res.set_content(R"({"ok": true, "options": {"gitignore": false}})", "application/json");
  });
  const int port = old.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { old.listen_after_bind(); });
  for (int i = 0; i < 500 && !old.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pc pc(tmp.path() / "pc", "PC-ONE");
  pc.configure("http://127.0.0.1:" + std::to_string(port), "old-key");
  EXPECT_EQ(pc.cli({"option", "shop", "deletions"}).out, "off\n");
  ProcessResult set = pc.cli({"option", "shop", "deletions", "on"});
  EXPECT_EQ(set.exit_code, 1) << describe(set);
  EXPECT_EQ(set.err,
            "Errore opzione 'deletions' di 'shop': il server non gestisce le eliminazioni dei "
            "file: 'deletions' resta off finche' non viene aggiornato\n");
  EXPECT_EQ(sets, 0);
  old.stop();
  serving.join();
}

}  // namespace
}  // namespace tavorin::cli

namespace tavorin::cli {
namespace {

// The lines of a command's output.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The version id a line of `versions` starts with.
std::string id_of(const std::string& line) {
  return line.substr(0, line.find(' '));
}

// Every version a push replaced stays on the server: listed by `versions`, each line starting
// with its id, and put back by `restore`, which the next syncs carry to every PC.
TEST_F(CliTwoPcs, ThreeSyncedEditsAreThreeVersionsAndTheFirstComesBackOnBothPcs) {
  const Pc& pc1 = *pc1_;
  const Pc& pc2 = *pc2_;
  const fs::path shop = pc1.home / "work" / "shop";
  write_text(shop / "docs" / "notes.txt", "first\n");
  ASSERT_EQ(pc1.cli({"add", shop.string()}).exit_code, 0);
  const fs::path parent = pc2.home / "projects";
  fs::create_directories(parent);
  ASSERT_EQ(pc2.cli({"import", "shop", parent.string()}).exit_code, 0);
  const fs::path copy = parent / "shop";
  for (const char* edit : {"second, longer\n", "third\n"}) {
    write_text(shop / "docs" / "notes.txt", edit);
    ProcessResult sync = pc1.cli({"sync", "shop"});
    ASSERT_EQ(sync.exit_code, 0) << describe(sync);
  }
  ASSERT_EQ(pc2.cli({"sync", "shop"}).exit_code, 0);
  ASSERT_EQ(read_text(copy / "docs" / "notes.txt"), "third\n");

  ProcessResult listed = pc2.cli({"versions", "shop", "docs/notes.txt"});
  ASSERT_EQ(listed.exit_code, 0) << describe(listed);
  const std::vector<std::string> lines = lines_of(listed.out);
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  for (const std::string& line : lines) {
    const std::string id = id_of(line);
    EXPECT_TRUE(!id.empty() && std::all_of(id.begin(), id.end(), ::isdigit)) << line;
    EXPECT_NE(line.find("PC-ONE"), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].find("attuale"), std::string::npos);
  EXPECT_NE(lines[1].find("15 B"), std::string::npos);  // "second, longer\n"

  // PC2 holds the current version, which the history keeps: no copy of it is made.
  ProcessResult restored =
      pc2.cli({"restore", "shop", "docs/notes.txt", "--version", id_of(lines[2])});
  ASSERT_EQ(restored.exit_code, 0) << describe(restored);
  EXPECT_NE(restored.out.find("'docs/notes.txt' ripristinato alla versione del"), std::string::npos)
      << restored.out;
  EXPECT_EQ(read_text(copy / "docs" / "notes.txt"), "first\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(copy / "docs"), fs::directory_iterator()), 1);
  EXPECT_NE(read_text(pc2.settings / "app.log").find("Restored shop project-files docs/notes.txt"),
            std::string::npos);
  ASSERT_EQ(pc2.cli({"sync", "shop"}).exit_code, 0);
  ASSERT_EQ(pc1.cli({"sync", "shop"}).exit_code, 0);
  EXPECT_EQ(read_text(shop / "docs" / "notes.txt"), "first\n");
  EXPECT_EQ(lines_of(pc1.cli({"versions", "shop", "docs/notes.txt"}).out).size(), 4u);

  // No id: the newest version before the current one. A local edit the history does not hold
  // is kept beside it first, and goes to the server with the next sync.
  write_text(shop / "docs" / "notes.txt", "never synced\n");
  ProcessResult back = pc1.cli({"restore", "shop", "docs/notes.txt"});
  ASSERT_EQ(back.exit_code, 0) << describe(back);
  EXPECT_EQ(read_text(shop / "docs" / "notes.txt"), "third\n");
  EXPECT_NE(back.out.find("la versione di questo PC e' in 'docs/notes (conflitto PC-ONE"),
            std::string::npos)
      << back.out;
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(shop / "docs")) {
    if (e.path().filename() != "notes.txt") kept.push_back(read_text(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"never synced\n"});
  ASSERT_EQ(pc1.cli({"sync", "shop"}).exit_code, 0);
  ASSERT_EQ(pc2.cli({"sync", "shop"}).exit_code, 0);
  EXPECT_EQ(read_text(copy / "docs" / "notes.txt"), "third\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(copy / "docs"), fs::directory_iterator()), 2);

  // What cannot be restored says why; nothing is written.
  struct Bad {
    std::vector<std::string> args;
    int exit_code;
    const char* said;
  };
  const Bad bad[] = {
      {{"restore", "shop", "docs/notes.txt", "--version", "abc"}, 2, "'--version' vuole l'id"},
      {{"restore", "shop", "docs/notes.txt", "--version", "0"}, 2, "'--version' vuole l'id"},
      {{"restore", "shop", "docs/notes.txt", "--version"}, 2, "'restore' vuole"},
      {{"restore", "shop", "docs/notes.txt", "--version", "99999"}, 1, "non ha la versione 99999"},
      {{"restore", "shop", "docs/none.txt"}, 1, "il server non ha versioni di 'docs/none.txt'"},
      {{"restore", "elsewhere", "docs/notes.txt"}, 1, "non e' un progetto di questo PC"},
      {{"versions", "shop", "docs/none.txt"}, 1, "il server non ha versioni di 'docs/none.txt'"},
      {{"versions", "shop"}, 2, "'versions' vuole"},
      {{"deleted"}, 2, "'deleted' vuole"},
  };
  for (const Bad& b : bad) {
    ProcessResult r = pc1.cli(b.args);
    EXPECT_EQ(r.exit_code, b.exit_code) << describe(r);
    EXPECT_NE(r.err.find(b.said), std::string::npos) << describe(r);
  }
  EXPECT_EQ(read_text(shop / "docs" / "notes.txt"), "third\n");
  // Nothing deleted yet: an empty list.
  ProcessResult none = pc1.cli({"deleted", "shop"});
  EXPECT_EQ(none.exit_code, 0) << describe(none);
  EXPECT_EQ(none.out, "");
}

// A server from before the history answers 404 to it: the three commands say so.
TEST(CliOldServer, TheHistoryCommandsSayTheServerKeepsNone) {
  test::TempDir tmp;
  httplib::Server old;
  const int port = old.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { old.listen_after_bind(); });
  for (int i = 0; i < 500 && !old.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Pc pc(tmp.path() / "pc", "PC-ONE");
  pc.configure("http://127.0.0.1:" + std::to_string(port), "old-key");
  const fs::path shop = pc.home / "shop";
  write_text(shop / "a.txt", "a\n");
  core::Json cfg = pc.config();
  cfg["projects"]["shop"] = {{"path", shop.string()}};
  write_text(pc.settings / "config.json", cfg.dump(2));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"deleted", "shop"},
                                               {"versions", "shop", "a.txt"},
                                               {"restore", "shop", "a.txt"}}) {
    ProcessResult r = pc.cli(args);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find("il server non tiene la cronologia dei file"), std::string::npos)
        << describe(r);
  }
  EXPECT_EQ(read_text(shop / "a.txt"), "a\n");
  old.stop();
  serving.join();
}

}  // namespace
}  // namespace tavorin::cli
