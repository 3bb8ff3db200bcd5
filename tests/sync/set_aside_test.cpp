// The two steps that move a file aside safely: a rename that never replaces a file, and a
// removal that leaves a file another program still holds open, or that changed since it was
// checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sync/scan.h"
#include "sync/set_aside.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

TEST(SetAside, ARenameNeverReplacesAFile) {
  TempDir dir;
  write_text(dir / "a", "mine");
  write_text(dir / "b", "someone else's");
  EXPECT_FALSE(rename_no_replace(dir / "a", dir / "b"));
  EXPECT_EQ(read_text(dir / "a"), "mine");
  EXPECT_EQ(read_text(dir / "b"), "someone else's");
  EXPECT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_text(dir / "c"), "mine");
  EXPECT_THROW(rename_no_replace(dir / "missing", dir / "d"), std::runtime_error);
}

// Another process keeps the file open in append mode, as a program writing a log does.
class HolderProcess {
 public:
  explicit HolderProcess(const fs::path& file) {
    int ready[2], done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(done[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c != 'y') ADD_FAILURE() << "the holder did not open";
    ::close(ready[0]);
  }
  ~HolderProcess() {
    ::close(done_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
};

TEST(SetAside, AFileIsRemovedOnlyWhenUnusedAndAsChecked) {
  TempDir dir;
  const fs::path file = dir / "aside";
  write_text(file, "checked");
  {
    const FileStamp checked = file_stamp(file);
    HolderProcess holder(file);
    EXPECT_FALSE(remove_if_unused(file, checked));
    EXPECT_EQ(read_text(file), "checked");
  }
  FileStamp checked = file_stamp(file);
  write_text(file, "checked, then one more line");
  EXPECT_FALSE(remove_if_unused(file, checked)) << "changed since the check";
  EXPECT_TRUE(fs::exists(file));
  checked = file_stamp(file);
  EXPECT_TRUE(remove_if_unused(file, checked));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(remove_if_unused(file, checked)) << "nothing left to remove";
}

}  // namespace tavorin::sync
