// One key per PC: the key file's forms, adding and revoking keys, a running server that follows
// the file, labels in the log and the last use in `keys list`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/log.h"
#include "server/access_keys.h"
#include "server/admin_commands.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// Follows access keys from the text of the key file to their use by a live server and by the admin
// commands. AccessKeys::from_file parses the file, add_key and revoke_key rewrite it, and a server
// told to follow it takes each change while running. The tests read files back as raw bytes
// through this helper, because what must stay out of the key file, the log and the listing matters
// as much as what goes in.
std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string DIGEST_OF_ABC =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"

TEST(KeyFile, ReadsPlainAndDigestLinesWithTheirLabels) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "keys";
  // The second key's line has leading spaces, spaces after its label and a carriage return, none
  // of which may end up in the digest or the label "laptop". The third digest is in capitals, yet
  // its label below is in lower case.
  std::ofstream(file) << "# keys\nold-plain-key\n  sha256:" << DIGEST_OF_ABC
                      << "   laptop \r\nsha256:" << std::string(64, 'A') << "\n";
  AccessKeys keys = AccessKeys::from_file(file);
  ASSERT_EQ(keys.size(), 3u);
  // A key without a label is named after its digest: "key-" and the first 8 hex digits, so the
  // name can be shown without giving the key away.
  EXPECT_EQ(keys.label_of("old-plain-key"),
            "key-" + hex_of(key_digest("old-plain-key")).substr(0, 8));
  EXPECT_TRUE(keys.keys()[0].plain);
  EXPECT_EQ(keys.label_of("abc"), "laptop");
  EXPECT_FALSE(keys.keys()[1].plain);
  EXPECT_EQ(keys.keys()[2].label, "key-aaaaaaaa");  // a digest line without a label
  // None of these is a key: keys are compared with their case, so "ABC" is not "abc", and a label
  // does not open anything.
  for (const char* wrong : {"", "sha256:" /* the line's text is not the key */, "ABC", "laptop"}) {
    EXPECT_FALSE(keys.accepts(wrong)) << wrong;
  }

  // Each content breaks one rule, and the error must name the line at fault. The third has two
  // good digests under the same label, so it is the second line that is reported; the fourth has
  // the right length of 64 but ends in a letter that is not hex.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"sha256:abc laptop\n", "line 1"},
      {"ok\nsha256:" + DIGEST_OF_ABC + " two words\n", "line 2"},
      {"sha256:" + DIGEST_OF_ABC + " a\nsha256:" + std::string(64, '0') + " a\n", "line 2"},
      {"sha256:" + std::string(63, '0') + "g x\n", "line 1"},
  };
  for (const auto& [content, where] : bad) {
    std::ofstream(file, std::ios::trunc) << content;
    try {
      AccessKeys::from_file(file);
      ADD_FAILURE() << "accepted: " << content;
    } catch (const KeyFileError& e) {
      EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
      // The message may point at the line but must not repeat the digest on it.
      EXPECT_EQ(std::string(e.what()).find(DIGEST_OF_ABC), std::string::npos) << e.what();
    }
  }
  std::ofstream(file, std::ios::trunc) << "# none\n";
  EXPECT_THROW(AccessKeys::from_file(file), KeyFileError);
  // Passing false lifts the demand for at least one key, and the result is an empty set instead of
  // an error.
  EXPECT_EQ(AccessKeys::from_file(file, false).size(), 0u);
}

TEST(KeyFile, AddsDigestsAndRevokesByLabelKeepingTheRestOfTheFile) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "keys";
  std::ofstream(file) << "# my keys\n\nold-plain-key\n";
  ::chmod(file.c_str(), 0640);

  std::string laptop = add_key(file, "laptop");
  std::string desk = add_key(file, "desk.home_2");
  EXPECT_EQ(laptop.size(), 48u);
  EXPECT_NE(laptop, desk);
  std::string text = text_of(file);
  EXPECT_EQ(text.find(laptop), std::string::npos) << "the key itself is never stored";
  // rfind with position 0 tests how the text begins: the comment, the blank line and the old key
  // keep their places and the new digests follow them.
  EXPECT_EQ(text.rfind("# my keys\n\nold-plain-key\nsha256:", 0), 0u) << text;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file was set to 0640 above, so adding a key also takes the group's access away.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AccessKeys keys = AccessKeys::from_file(file);
  EXPECT_EQ(keys.label_of(laptop), "laptop");
  EXPECT_EQ(keys.label_of(desk), "desk.home_2");
  EXPECT_TRUE(keys.accepts("old-plain-key"));

  // The first label is already in use; the others are empty or hold a space, a slash or a letter
  // outside ASCII.
  for (const char* label : {"laptop", "", "two words", "a/b", "k\xc3\xa9y"}) {
    EXPECT_THROW(add_key(file, label), KeyFileError) << label;
  }
  EXPECT_THROW(add_key(file, std::string(65, 'x')), KeyFileError);
  EXPECT_THROW(revoke_key(file, "nobody"), KeyFileError);

  revoke_key(file, "laptop");
  // A plain key has no label in the file, so it is revoked by the one derived from its digest.
  revoke_key(file, AccessKeys::from_file(file).label_of("old-plain-key").value());
  keys = AccessKeys::from_file(file);
  EXPECT_FALSE(keys.accepts(laptop));
  EXPECT_FALSE(keys.accepts("old-plain-key"));
  EXPECT_TRUE(keys.accepts(desk));
  EXPECT_EQ(text_of(file).rfind("# my keys\n\nsha256:", 0), 0u) << text_of(file);

  // A file that does not read is never rewritten.
  std::ofstream(file, std::ios::app) << "sha256:nothex x\n";
  std::string before = text_of(file);
  EXPECT_THROW(add_key(file, "other"), KeyFileError);
  EXPECT_THROW(revoke_key(file, "desk.home_2"), KeyFileError);
  EXPECT_EQ(text_of(file), before);

  // The first key of a file that does not exist yet makes it.
  std::filesystem::path fresh = dir.path() / "fresh";
  std::string first = add_key(fresh, "first");
  EXPECT_EQ(AccessKeys::from_file(fresh).label_of(first), "first");
}

TEST(KeyFile, ARunningServerFollowsTheFileAndLogsLabelsNeverKeys) {
  TempDir dir;
  std::filesystem::path file = dir.path() / "keys";
  std::filesystem::path log_file = dir.path() / "server.log";
  std::ofstream(file) << TEST_KEY << "\n";
  core::log::set_stderr_copy(false);
  core::log::open(log_file);

  ServerOptions options;
  options.data_dir = dir.path() / "data";
  // Port 0 lets the system pick a free port, so the address is asked for only after start.
  options.port = 0;
  options.api_key_file = file;
  std::string laptop;
  {
    // The inner block ends the server's life before the log and the stored last use are read.
    SyncServer server(options, AccessKeys::from_file(file));
    server.follow_key_file(file);
    server.start();
    const std::string url = server.base_url();
    const std::string push =
        R"({"project":"p","pc_name":"Laptop","category":"project-files","files":[{"path":"a","content_b64":"aGk="}]})";

    // The next request with the new key must pass with no restart and no wait, so the change has
    // to be seen by the time that request is checked.
    laptop = add_key(file, "laptop");
    EXPECT_EQ(raw_request(url, "POST", "/push", push, laptop).status, 200);
    std::string desk = add_key(file, "desk");
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", desk).status, 200);
    revoke_key(file, "desk");
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", desk).status, 401);

    // A file broken by hand leaves the keys as they were.
    std::string good = text_of(file);
    std::ofstream(file, std::ios::app) << "sha256:broken\n";
    // The last keys that read well stay in force: laptop still passes and the revoked desk does
    // not come back.
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", laptop).status, 200);
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", desk).status, 401);
    std::ofstream(file, std::ios::trunc) << good;
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", TEST_KEY).status, 200);
    // Revoking every key refuses everything, the file saying so.
    std::ofstream(file, std::ios::trunc) << "# none left\n";
    // A file that reads well but holds no key counts as a revocation, unlike the broken one above,
    // which changed nothing.
    EXPECT_EQ(raw_request(url, "GET", "/projects", "", laptop).status, 401);
    // Puts laptop and the test key back, since the listing further down expects both.
    std::ofstream(file, std::ios::trunc) << good;
  }
  std::string log = text_of(log_file);
  core::log::open(dir.path() / "after.log");
  EXPECT_NE(log.find("Push p project-files: 1 files from Laptop with key laptop"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Kept the access keys in use"), std::string::npos) << log;
  EXPECT_NE(log.find("holds no key"), std::string::npos) << log;
  EXPECT_EQ(log.find(laptop), std::string::npos) << log;

  // The use went to the store when the server stopped; `keys list` names it, and never a key.
  add_key(file, "unused");
  options.command = Command::keys_list;
  std::ostringstream out, err;
  ASSERT_EQ(run_admin_command(options, out, err), 0) << err.str();
  std::string listed = out.str();
  EXPECT_EQ(listed.find(laptop), std::string::npos) << listed;
  EXPECT_EQ(listed.find(TEST_KEY), std::string::npos) << listed;
  std::istringstream lines(listed);
  std::string line;
  std::map<std::string, std::string> last_use;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string label, when;
    // Only the first two words of a line are used: the label and the day of last use, or "never".
    words >> label >> when;
    last_use[label] = when;
  }
  EXPECT_EQ(last_use["laptop"].size(), 10u) << listed;  // a date
  // This key was added after the server had stopped, so it cannot have been used.
  EXPECT_EQ(last_use["unused"], "never") << listed;
  // The test key has no label in the file, so its derived one is worked out by building a key set
  // from it.
  EXPECT_EQ(last_use[AccessKeys({TEST_KEY}).keys()[0].label].size(), 10u) << listed;
}

TEST(KeyCommands, RefuseADataFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  ServerOptions options;
  options.data_dir = dir.path() / "data";
  std::filesystem::create_directory(options.data_dir);
  std::ofstream(options.data_dir / "tavorin.db");
  ASSERT_EQ(::chown(options.data_dir.c_str(), 54321, 54321), 0);
  for (Command command : {Command::keys_add, Command::backup, Command::check}) {
    options.command = command;
    options.label = "x";
    options.backup_file = dir.path() / "copy.db";
    std::ostringstream out, err;
    EXPECT_EQ(run_admin_command(options, out, err), 1);
    EXPECT_NE(err.str().find("run this as that user (sudo -u 54321"), std::string::npos)
        << err.str();
  }
  // The refusal must come before anything is written: no key file from keys_add, no copy from
  // backup, and no write-ahead log beside the database.
  EXPECT_FALSE(std::filesystem::exists(options.data_dir / "api-keys"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "copy.db"));
  EXPECT_FALSE(std::filesystem::exists(options.data_dir / "tavorin.db-wal"));
}

}  // namespace
}  // namespace tavorin::server::testing
