// Display texts of session files and the lines appended to Claude Code's history.
#include "claude/history.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>

#include <gtest/gtest.h>

#include "claude/session_dir.h"
#include "core/json_text.h"
#include "core/log.h"
#include "temp_dir.h"

namespace tavorin::claude {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string user_line(const std::string& content_json) {
  return R"({"type": "user", "message": {"role": "user", "content": )" + content_json + "}}\n";
}

TEST(SessionDisplay, FirstQualifyingUserMessage) {
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "\xC3\xA8";  // è, two bytes each
  struct Case {
    const char* what;
    std::string content;
    std::string display;
  };
  const Case cases[] = {
      {"plain text", user_line(R"("Fix the login form")"), "Fix the login form"},
      {"assistant lines and junk first",
       "not json\n[1, 2]\n"
       R"({"type": "assistant", "message": {"content": "no"}})"
       "\n" +
           user_line(R"("hi")"),
       "hi"},
      {"blocks: first block without text is passed over",
       user_line(R"([{"type": "image"}, {"type": "text", "text": ""}, {"text": "second"}])"),
       "second"},
      {"blocks: a bare text block counts even when empty", user_line(R"([{"x": 1}, "", "b"])"), ""},
      {"blocks without any text: next line",
       user_line(R"([{"type": "image"}])") + user_line(R"("later")"), "later"},
      {"empty contents only", user_line(R"("")") + user_line("[]") + user_line("null"), "(synced)"},
      {"message of the wrong type",
       R"({"type": "user", "message": "text"})"
       "\n",
       "(synced)"},
      {"content of another kind", user_line(R"({"text": "obj"})") + user_line("7"), "(synced)"},
      {"cut at 200 code points", user_line("\"" + long_text + "\""), long_text.substr(0, 400)},
      {"blank padded line", "   " + user_line(R"("padded")"), "padded"},
      {"invalid UTF-8 before a qualifying line", "\xFF\xFE\n" + user_line(R"("late")"), "(synced)"},
      {"no line at all", "", "(synced)"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    fs::path file = tmp.path() / "s.jsonl";
    write_file(file, c.content);
    EXPECT_EQ(session_display(file), c.display) << c.what;
  }
  EXPECT_EQ(session_display(tmp.path() / "missing.jsonl"), "(synced)");
  EXPECT_EQ(session_display(tmp.path()), "(synced)");  // a folder cannot be read
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_dir_ = tmp_.path() / "work" / "shop";
    fs::create_directories(project_dir_);
    sessions_ = tmp_.path() / "claude" / "projects" / path_to_slug(project_dir_);
    fs::create_directories(sessions_);
    history_ = tmp_.path() / "claude" / "history.jsonl";
    log_file_ = tmp_.path() / "app.log";
    core::log::open(log_file_);
  }
  void TearDown() override { core::log::open(tmp_.path() / "after.log"); }

  void add_session(const std::string& id, const std::string& content, std::int64_t ms) {
    fs::path file = sessions_ / (id + ".jsonl");
    write_file(file, content);
    auto t = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
    fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
  }

  std::string history_line(const std::string& id, const std::string& project) {
    return R"({"display": "x", "pastedContents": {}, "timestamp": 1, "project": )" +
           core::json_compact_ascii(project) + R"(, "sessionId": ")" + id + "\"}\n";
  }

  std::string log_text() { return read_file(log_file_); }

  TempDir tmp_;
  fs::path project_dir_, sessions_, history_, log_file_;
};

TEST_F(HistoryTest, NoHistoryFileAddsEverySessionInTheExactForm) {
  add_session("7f3e-demo", user_line(R"("Fix the login form")"), 1718000000123);
  add_session("b", user_line(R"("caf\u00e9 \ud83d\ude00 \"q\" a\\b/c")"), 1718000000999);
  write_file(sessions_ / "notes.JSONL", "ignored");
  write_file(sessions_ / "memory" / "x.md", "ignored");
  update_history_for_sessions(project_dir_, sessions_, history_);

  const std::string project = project_dir_.string();
  std::string text = read_file(history_);
  EXPECT_NE(text.find(R"({"display": "Fix the login form", "pastedContents": {}, )"
                      R"("timestamp": 1718000000123, "project": ")" +
                      project +
                      R"(", "sessionId": "7f3e-demo"})"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"display": "caf\u00e9 \ud83d\ude00 \"q\" a\\b/c", )"
                      R"("pastedContents": {}, "timestamp": 1718000000999, )"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(log_text().find("History: 2 added, 0 updated for " + project + "\n"),
            std::string::npos);
}

TEST_F(HistoryTest, KnownSessionsAreUpdatedOnlyWhenTheirProjectDiffers) {
  const std::string project = project_dir_.string();
  std::string upper = project;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  add_session("same", user_line(R"("a")"), 1000);
  add_session("other-pc", user_line(R"("b")"), 2000);
  add_session("other-case", user_line(R"("c")"), 3000);
  add_session("later-wins", user_line(R"("d")"), 4000);
  add_session("new", user_line(R"("e")"), 5000);
  const std::string before =
      history_line("same", project) + history_line("other-pc", "C:\\Users\\other\\shop") +
      history_line("other-case", upper) + "{broken json\n" + history_line("later-wins", project) +
      history_line("later-wins", "/elsewhere");
  write_file(history_, before);

  update_history_for_sessions(project_dir_, sessions_, history_);
  std::string text = read_file(history_);
  ASSERT_TRUE(text.starts_with(before));  // the old lines stay, the broken one too
  std::string appended = text.substr(before.size());
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\n'), 4) << appended;
  for (const char* id : {"other-pc", "other-case", "later-wins", "new"})
    EXPECT_NE(appended.find(std::string("\"sessionId\": \"") + id + "\""), std::string::npos) << id;
  EXPECT_EQ(appended.find("\"same\""), std::string::npos);
  EXPECT_NE(log_text().find("History: 1 added, 3 updated for " + project), std::string::npos);

  // A second registration right after the first appends nothing and logs nothing.
  auto written = fs::last_write_time(history_);
  std::string log_before = log_text();
  update_history_for_sessions(project_dir_, sessions_, history_);
  EXPECT_EQ(read_file(history_), text);
  EXPECT_EQ(fs::last_write_time(history_), written);
  EXPECT_EQ(log_text(), log_before);
}

// A history line whose sessionId is an empty text records nothing, so the session file named
// just ".jsonl" (id "") counts as unknown.
TEST_F(HistoryTest, EmptySessionIdInTheHistoryRecordsNothing) {
  const std::string project = project_dir_.string();
  write_file(history_, history_line("", project));
  add_session("", user_line(R"("a")"), 1000);
  update_history_for_sessions(project_dir_, sessions_, history_);
  EXPECT_NE(log_text().find("History: 1 added, 0 updated for " + project), std::string::npos);
  EXPECT_TRUE(read_file(history_).ends_with("\"sessionId\": \"\"}\n"));
}

TEST_F(HistoryTest, MissingFinalLineBreakIsAddedBeforeTheNewLine) {
  const std::string project = project_dir_.string();
  std::string open_line = history_line("old", "/x");
  open_line.pop_back();
  write_file(history_, open_line);
  add_session("s1", user_line(R"("a")"), 1000);
  update_history_for_sessions(project_dir_, sessions_, history_);
  std::string text = read_file(history_);
  ASSERT_TRUE(text.starts_with(open_line + "\n{\"display\": \"a\"")) << text;
  EXPECT_TRUE(text.ends_with("\"sessionId\": \"s1\"}\n"));
}

TEST_F(HistoryTest, MissingSessionFolderWritesAndLogsNothing) {
  update_history_for_sessions(project_dir_, tmp_.path() / "nowhere", history_);
  EXPECT_FALSE(fs::exists(history_));
  EXPECT_EQ(log_text().find("History:"), std::string::npos);
}

TEST_F(HistoryTest, ProjectValueIsThePhysicalPath) {
  fs::create_directory_symlink(tmp_.path() / "work", tmp_.path() / "alias");
  add_session("s1", user_line(R"("a")"), 1000);
  update_history_for_sessions(tmp_.path() / "alias" / "shop" / "", sessions_, history_);
  EXPECT_NE(read_file(history_).find("\"project\": \"" + project_dir_.string() + "\""),
            std::string::npos);
}

TEST_F(HistoryTest, UnreadableHistoryFails) {
  add_session("s1", user_line(R"("a")"), 1000);
  write_file(history_, history_line("x", "/y") + "\xC3\x28\n");  // not UTF-8
  EXPECT_THROW(update_history_for_sessions(project_dir_, sessions_, history_), std::runtime_error);
  if (geteuid() != 0) {
    write_file(history_, "");
    fs::permissions(history_, fs::perms::none);
    EXPECT_THROW(update_history_for_sessions(project_dir_, sessions_, history_),
                 std::runtime_error);
    fs::permissions(history_, fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace tavorin::claude
