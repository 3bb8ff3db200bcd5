// File stamps on Linux: one stat, links followed.
#include <fcntl.h>
#include <sys/stat.h>

#include "sync/scan.h"

namespace tavorin::sync {

FileStamp file_stamp(const std::filesystem::path& p) {
  struct stat st {};
  FileStamp stamp;
  // A missing file or a link to nothing returns here, before ok is set.
  if (::stat(p.c_str(), &st) != 0) return stamp;
  stamp.ok = true;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  // The same sum as stamp_of in folder_entries_linux.cpp, so both readings of an unchanged file
  // agree.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.file_id = static_cast<std::uint64_t>(st.st_ino);
  stamp.executable = (st.st_mode & S_IXUSR) != 0;
  return stamp;
}

bool set_file_time(const std::filesystem::path& p, std::int64_t mtime_ns) {
  constexpr std::int64_t NS = 1000000000;
  std::int64_t sec = mtime_ns / NS;
  std::int64_t nsec = mtime_ns % NS;
  if (nsec < 0) {  // before 1970: the nanoseconds still count forward
    // An mtime_ns of -1 divides into 0 s and -1 ns, and becomes -1 s and 999999999 ns; utimensat
    // refuses negative nanoseconds.
    nsec += NS;
    --sec;
  }
  struct timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  // Flag 0 follows a symbolic link, so the time lands on the file whose stamp file_stamp reads.
  return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

}  // namespace tavorin::sync
