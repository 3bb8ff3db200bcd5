// The settings form that the settings window and `tavorin-cli config` share: its checks, the
// connection test against a real server, and the save through the app with a recording front
// end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app_test_server.h"
#include "appcore/app.h"
#include "appcore/settings_form.h"
#include "core_fixture.h"
#include "recording_front_end.h"

namespace tavorin::appcore {
namespace {

using namespace test;

TEST(SettingsForm, ChecksEveryValueAndNormalisesTheGoodOnes) {
  const SettingsValues good{" https://sync.example.org/ ", "ab_0123", " PC-Casa ", " 45 "};
  const SettingsCheck ok = check_settings(good);
  ASSERT_TRUE(ok.values) << ok.problem;
  EXPECT_EQ(ok.values->server, "https://sync.example.org");
  EXPECT_EQ(ok.values->api_key, "ab_0123");
  EXPECT_EQ(ok.values->pc_name, "PC-Casa");
  EXPECT_EQ(ok.values->sync_interval, "45");
  EXPECT_TRUE(check_settings({"http://127.0.0.1:7850", "k", "p", "5"}).values);
  EXPECT_TRUE(check_settings({"https://host/base/path", "k", "p", "86400"}).values);

  struct Case {
    SettingsValues typed;
    const char* problem;
  };
  const Case bad[] = {
      {{"sync.example.org", "k", "p", "30"}, "Indirizzo del server non valido"},
      {{"ftp://sync.example.org", "k", "p", "30"}, "Indirizzo del server non valido"},
      {{"https://", "k", "p", "30"}, "Indirizzo del server non valido"},
      {{"https://a b", "k", "p", "30"}, "Indirizzo del server non valido"},
      {{"https://host/?x=1", "k", "p", "30"}, "Indirizzo del server non valido"},
      {{"https://host", "  ", "p", "30"}, "La chiave di accesso e' vuota"},
      {{"https://host", "a b", "p", "30"}, "La chiave di accesso non puo' contenere"},
      {{"https://host", "a\r\nX: y", "p", "30"}, "La chiave di accesso non puo' contenere"},
      {{"https://host", "k", "", "30"}, "Il nome del PC e' vuoto"},
      {{"https://host", "k", "PC\tx", "30"}, "Il nome del PC non puo' contenere"},
      {{"https://host", "k", std::string(65, 'x'), "30"}, "Il nome del PC e' troppo lungo"},
      {{"https://host", "k", "p", "4"}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", "86401"}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", "30s"}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", "-30"}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", "1.5"}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", ""}, "Intervallo di sync non valido"},
      {{"https://host", "k", "p", "99999999999999999999"}, "Intervallo di sync non valido"},
  };
  for (const Case& c : bad) {
    const SettingsCheck check = check_settings(c.typed);
    EXPECT_FALSE(check.values) << c.typed.server << "|" << c.typed.api_key << "|" << c.typed.pc_name
                               << "|" << c.typed.sync_interval;
    EXPECT_EQ(check.problem.rfind(c.problem, 0), 0u) << check.problem;
  }
  EXPECT_EQ(masked_key("ab_0123456789"), "*********6789");
  EXPECT_EQ(masked_key("abc"), "***");
}

TEST(SettingsForm, TheConnectionTestTellsWhichHolds) {
  TempDirs dirs;
  AppTestServer server(dirs.root() / "server-data");
  const core::SettingsFiles files = core::SettingsFiles::in(dirs.settings());
  const ConnectionReport accepted =
      test_connection(files, {server.url(), "test-key-0123456789", "p", "30"});
  EXPECT_EQ(accepted.found, Connection::key_accepted);
  EXPECT_EQ(accepted.text, "Server raggiungibile, chiave di accesso accettata");
  const ConnectionReport refused = test_connection(files, {server.url(), "wrong", "p", "30"});
  EXPECT_EQ(refused.found, Connection::key_refused);
  EXPECT_EQ(refused.text, "Server raggiungibile, chiave di accesso rifiutata");
  const ConnectionReport down = test_connection(files, {closed_server_url(), "k", "p", "30"});
  EXPECT_EQ(down.found, Connection::unreachable);
  EXPECT_EQ(down.text.rfind("Server non raggiungibile: ", 0), 0u) << down.text;
  // A test asks once: nothing is retried, nothing is written.
  EXPECT_EQ(dirs.log_text().find("(attempt 2)"), std::string::npos) << dirs.log_text();
  EXPECT_FALSE(fs::exists(dirs.settings() / "config.json"));
}

// "Impostazioni" through the app: a refused value changes nothing; a save writes config.json
// whole (keeping the keys it does not show) and takes effect at once, then the list reloads.
TEST(SettingsForm, TheAppSavesWhatTheWindowGives) {
  TempDirs dirs;
  AppTestServer server(dirs.root() / "server-data");
  core::Json config = config_for(server.url());
  config["api_key"] = "not-the-key";
  config["a_key_of_its_own"] = "kept";
  dirs.write_config(config);
  std::ofstream(dirs.settings() / ".installed") << "1";
  auto front = std::make_shared<RecordingFrontEnd>();
  App app(AppOptions{core::SettingsFiles::in(dirs.settings()), core::Deployment{}, nullptr, {}},
          front);
  std::vector<std::string> answers;
  front->on_settings = [&](const SettingsForm& form) {
    app.open_settings();  // "Impostazioni" once more, from the tray menu: no second window
    EXPECT_EQ(form.initial.server, server.url());
    EXPECT_EQ(form.initial.sync_interval, "30");
    SettingsValues typed = form.initial;
    typed.sync_interval = "abc";
    answers.push_back(form.save(typed));
    typed.sync_interval = "120";
    typed.api_key = "test-key-0123456789";
    typed.pc_name = "PC-Nuovo";
    answers.push_back(form.save(typed));
  };
  app.open_settings();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::count(front->window_events.begin(), front->window_events.end(), "settings"), 1);
  EXPECT_EQ(answers[0].rfind("Intervallo di sync non valido", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1], "");
  std::ifstream in(dirs.settings() / "config.json", std::ios::binary);
  const core::Json saved = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(saved["sync_interval"], 120);
  EXPECT_EQ(saved["pc_name"], "PC-Nuovo");
  EXPECT_EQ(saved["a_key_of_its_own"], "kept");
  EXPECT_FALSE(saved.contains("api_key")) << "the key goes to the secret store";
  EXPECT_EQ(front->status, "Impostazioni salvate");
  // The header learns the new name from the core; a window closed without saving tells nothing.
  EXPECT_EQ(front->pc_names, std::vector<std::string>{"PC-Nuovo"});
  front->on_settings = [](const SettingsForm&) {};
  app.open_settings();
  EXPECT_EQ(front->pc_names, std::vector<std::string>{"PC-Nuovo"});
  // The next request already carries the new key: the list loads from the server.
  ASSERT_TRUE(front->pump_until([&] { return !front->summaries.empty() && !app.syncing(); }));
  ASSERT_TRUE(front->pump_until([&] { return front->summary != "Aggiornamento lista..."; }));
  EXPECT_EQ(front->summary, "0 locali | 0 sul server | Totale: 0");
  app.shared()->running = false;
  front->close();
}

// A secret store that takes nothing, as on a desktop without one.
class RefusingStore : public core::SecretStore {
 public:
  std::optional<std::string> lookup() override {
    throw core::SecretStoreError("no secret service on the bus");
  }
  void store(const std::string&) override {
    throw core::SecretStoreError("no secret service on the bus");
  }
  void erase() override { throw core::SecretStoreError("no secret service on the bus"); }
};

// A new key that no store takes is not "saved": a box and the status line say where it could
// not go; it holds while the app runs, and the key config.json held stays there.
TEST(SettingsForm, ANewKeyNoStoreTakesIsReportedNotSaved) {
  TempDirs dirs;
  AppTestServer server(dirs.root() / "server-data");
  core::Json config = config_for(server.url());
  config["api_key"] = "the-old-key";
  dirs.write_config(config);
  std::ofstream(dirs.settings() / ".installed") << "1";
  auto front = std::make_shared<RecordingFrontEnd>();
  App app(AppOptions{core::SettingsFiles::in(dirs.settings()),
                     core::Deployment{},
                     std::make_shared<RefusingStore>(),
                     {}},
          front);
  front->on_settings = [&](const SettingsForm& form) {
    SettingsValues typed = form.initial;
    typed.api_key = "test-key-0123456789";
    EXPECT_EQ(form.save(typed), "");
  };
  app.open_settings();
  const std::string told =
      "La chiave di accesso non e' stata salvata: il portachiavi del sistema (Secret Service) non "
      "l'ha accettata (no secret service on the bus), e in config.json non viene scritta. Vale "
      "finche' l'app resta aperta; le altre impostazioni sono salvate.";
  ASSERT_FALSE(front->boxes.empty());
  EXPECT_EQ(front->boxes.back(), "error: Chiave di accesso non salvata: " + told);
  EXPECT_EQ(front->status, "Errore: " + told);
  std::ifstream in(dirs.settings() / "config.json", std::ios::binary);
  const core::Json saved = core::parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(saved["api_key"], "the-old-key");
  // The new key is the one in use while the app runs: the list loads from the server.
  ASSERT_TRUE(front->pump_until(
      [&] { return front->summary != "Aggiornamento lista..." && !front->summaries.empty(); }));
  EXPECT_EQ(front->summary, "0 locali | 0 sul server | Totale: 0");

  // Saving other settings with the key unchanged says nothing about it.
  front->on_settings = [&](const SettingsForm& form) {
    SettingsValues typed = form.initial;
    typed.sync_interval = "90";
    EXPECT_EQ(form.save(typed), "");
  };
  const std::size_t boxes = front->boxes.size();
  app.open_settings();
  EXPECT_EQ(front->boxes.size(), boxes);
  EXPECT_EQ(front->status, "Impostazioni salvate");
  app.shared()->running = false;
  front->close();
}

}  // namespace
}  // namespace tavorin::appcore
