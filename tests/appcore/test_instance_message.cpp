// The command line a later start hands to the running app.
#include <gtest/gtest.h>

#include <optional>

#include "appcore/instance_message.h"
#include "core/platform.h"

namespace tavorin::appcore {
namespace {

// Arguments are packed into one line of JSON and unpacked again, with a missing value for input
// that cannot be packed or parsed; before that, a relative folder after --add is made absolute.
TEST(InstanceMessage, RoundTripInOneAsciiLine) {
  const std::vector<std::string> args = {"--add", "/home/u/Citt\xC3\xA0 \"nuova\"", "--minimized"};
  const std::string line = instance_message(args).value_or("");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;
  EXPECT_EQ(parse_instance_message(line), args);
  // An empty array is a valid message with no arguments, unlike a refused one, and whitespace
  // around it is accepted.
  EXPECT_EQ(parse_instance_message("  []\r\n"), std::vector<std::string>{});
  // A lone 0xFF byte is never valid UTF-8, so no message can carry it.
  EXPECT_EQ(instance_message({"\xFF"}), std::nullopt);
}

TEST(InstanceMessage, AnythingButAnArrayOfTextsIsRefused) {
  for (const char* line : {"", "ok", "{\"a\": 1}", "[1]", "[\"a\", null]", "[\"a\"", "\"a\""})
    EXPECT_FALSE(parse_instance_message(line).has_value()) << line;
}

TEST(InstanceMessage, AddGetsAnAbsoluteFolderOtherArgumentsStay) {
  // A relative path means something only in the working directory of the process that received it.
  const auto add = forwardable_args({"--add", "rel/dir"});
  ASSERT_EQ(add.size(), 2u);
  EXPECT_EQ(add[1], core::absolute_path("rel/dir").string());
  EXPECT_TRUE(std::filesystem::path(add[1]).is_absolute());
  EXPECT_EQ(forwardable_args({"--minimized", "rel"}),
            std::vector<std::string>({"--minimized", "rel"}));
  // An empty folder stays empty instead of turning into the current directory.
  EXPECT_EQ(forwardable_args({"--add", ""}), std::vector<std::string>({"--add", ""}));
}

}  // namespace
}  // namespace tavorin::appcore
