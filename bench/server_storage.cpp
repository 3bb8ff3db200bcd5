// How the server should keep file content: as blobs in the SQLite database (what SyncStore
// does) or as content-addressed files beside it with only digests in the database. Both store
// the same 200 MB in 1,000 files in batches the way clients send them, then read it all back
// in path order, then store it again over itself (every file changed).
//
//   server_storage_bench [DIR]     (DIR defaults to a fresh folder under /tmp; same disk
//                                   as a real data directory should be used)
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/digest.h"
#include "server/sqlite.h"
#include "server/sync_store.h"

namespace fs = std::filesystem;
using namespace tavorin::server;
using Clock = std::chrono::steady_clock;

namespace {

// Measures two ways of keeping the same files on disk: a SyncStore database, and digest-named
// files with an SQLite index, the latter without and with fdatasync. main makes two sets of files
// with equal paths and different content; each runner pushes the first, reads everything back,
// then pushes the second over it. batches_of groups the files for both runners, so the stores get
// the same batches. The runners return seconds, which print turns into MB/s. Each round starts
// from removed folders, because the runners build their stores anew.
constexpr int FILES = 1000;
// The division drops the fraction: 209,715,200 / 1000 gives 209,715 bytes a file, so a set holds
// 209,715,000 bytes.
constexpr std::size_t FILE_BYTES = 200 * 1024 * 1024 / FILES;
constexpr std::size_t BATCH_BYTES = 5242880;

std::vector<StoredFile> make_files(unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<StoredFile> files(FILES);
  for (int i = 0; i < FILES; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "src/module%02d/file%04d.bin", i % 37, i);
    files[i].path = name;
    files[i].content.resize(FILE_BYTES);
    // Fills whole 8-byte words only: 26,214 words cover 209,712 bytes, and the last 3 bytes stay
    // zero from resize.
    for (std::size_t b = 0; b + 8 <= FILE_BYTES; b += 8) {
      std::uint64_t v = random();
      std::memcpy(files[i].content.data() + b, &v, 8);
    }
    files[i].md5 = tavorin::core::md5_hex(files[i].content);
  }
  return files;
}

// The batches hold pointers into files, so that vector must outlive them and must not be resized
// meanwhile.
std::vector<std::vector<const StoredFile*>> batches_of(const std::vector<StoredFile>& files) {
  std::vector<std::vector<const StoredFile*>> out(1);
  std::size_t bytes = 0;
  for (const StoredFile& f : files) {
    out.back().push_back(&f);
    bytes += f.content.size();
    // The file that reaches a limit still belongs to the batch. 25 files make 5,242,875 bytes, 5
    // short of the limit, so the 26th closes it: 38 batches of 26 files and a last one of 12. At
    // this file size the limit of 50 is not reached.
    if (out.back().size() == 50 || bytes >= BATCH_BYTES) {
      out.emplace_back();
      bytes = 0;
    }
  }
  // A batch that closes on the very last file leaves an empty one open behind it, which must not
  // be pushed as a request.
  if (out.back().empty()) out.pop_back();
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts raw content in units of 1e6 bytes: a pass of 2 s over 209.715 MB gives 104.9 MB/s.
double mb_per_s(double seconds) {
  return FILES * FILE_BYTES / 1e6 / seconds;
}

// --- blobs: the real store -------------------------------------------------------------
struct Figures {
  double first_push, read_all, second_push;
};

Figures run_blobs(const fs::path& dir, const std::vector<StoredFile>& first,
                  const std::vector<StoredFile>& second) {
  SyncStore store(dir);
  auto push_all = [&](const std::vector<StoredFile>& files) {
    // The clock covers batching and copying as well as the store's work, but not the opening of
    // the store.
    auto start = Clock::now();
    for (const auto& batch : batches_of(files)) {
      PushBatch b{"bench", "PC-A", "project-files", "app", {}};
      for (const StoredFile* f : batch) b.files.push_back(*f);  // the copy a request decodes into
      store.push(b);
    }
    return seconds_since(start);
  };
  Figures fig{};
  fig.first_push = push_all(first);
  auto start = Clock::now();
  std::size_t got = 0;
  std::int64_t offset = 0;
  while (true) {
    PullPage page = store.pull("bench", "project-files", "PC-B", offset, 8 << 20);
    got += page.files.size();
    // next_offset is used only while has_more is set; the last page ends the loop after its files
    // are counted.
    if (!page.has_more) break;
    offset = page.next_offset;
  }
  fig.read_all = seconds_since(start);
  if (got != FILES) std::fprintf(stderr, "blobs: read %zu files\n", got);
  fig.second_push = push_all(second);
  return fig;
}

// --- content-addressed files: a prototype of the alternative ---------------------------
bool write_object(const fs::path& objects, const StoredFile& f, bool durable) {
  fs::path target = objects / f.md5.substr(0, 2) / f.md5;
  // The name is the digest of the content, so an existing file already holds these bytes and the
  // write is skipped.
  if (fs::exists(target)) return true;
  fs::create_directories(target.parent_path());
  // The data goes to a temporary name beside the target, in the same folder, so that the rename
  // stays within one file system and the final name does not show a half-written file while
  // writing goes on.
  fs::path temp = target;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok =
      ::write(fd, f.content.data(), f.content.size()) == static_cast<ssize_t>(f.content.size());
  if (durable) ok = ok && ::fdatasync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when the write or
  // the sync has failed.
  ok = ::close(fd) == 0 && ok;
  fs::rename(temp, target);
  return ok;
}

Figures run_objects(const fs::path& dir, const std::vector<StoredFile>& first,
                    const std::vector<StoredFile>& second, bool durable) {
  fs::create_directories(dir);
  fs::path objects = dir / "objects";
  SqliteDb db(dir / "index.db", 30000);
  db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  // There is no IF NOT EXISTS, so index.db must not hold this table yet; main removes the folder
  // before each round.
  db.exec("CREATE TABLE files (path TEXT PRIMARY KEY, md5 TEXT NOT NULL, size INTEGER NOT NULL)");
  auto push_all = [&](const std::vector<StoredFile>& files) {
    auto start = Clock::now();
    for (const auto& batch : batches_of(files)) {
      // Objects are written before the transaction opens: by the time a row names a digest, its
      // file has been handled, and the database is not held in a write during the file I/O.
      for (const StoredFile* f : batch) write_object(objects, *f, durable);
      SqliteTransaction tx(db);
      // The replaced objects must go once nothing refers to them: found and unlinked here.
      std::vector<std::string> replaced;
      auto old = db.prepare("SELECT md5 FROM files WHERE path = ?1");
      auto put = db.prepare(
          "INSERT INTO files (path, md5, size) VALUES (?1, ?2, ?3) ON CONFLICT (path) DO "
          "UPDATE SET md5 = excluded.md5, size = excluded.size");
      for (const StoredFile* f : batch) {
        old.bind_text(1, f->path);
        if (old.step()) replaced.push_back(old.column_text(0));
        // Both statements are prepared once per batch and reused; SQLite takes new bindings only
        // after a reset.
        old.reset();
        put.bind_text(1, f->path).bind_text(2, f->md5).bind(3, f->content.size());
        put.step();
        put.reset();
      }
      tx.commit();
      // Old objects go only after the commit, since until then the committed rows still name them.
      for (const std::string& md5 : replaced) fs::remove(objects / md5.substr(0, 2) / md5);
    }
    return seconds_since(start);
  };
  Figures fig{};
  fig.first_push = push_all(first);
  auto start = Clock::now();
  std::size_t got = 0;
  auto rows = db.prepare("SELECT md5 FROM files ORDER BY path");
  std::string content;
  while (rows.step()) {
    std::string md5 = rows.column_text(0);
    std::ifstream in(objects / md5.substr(0, 2) / md5, std::ios::binary);
    content.assign(FILE_BYTES, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Only a file that yields its full length counts; a missing or short one shows up in the
    // message below. The content itself is not compared.
    if (in.gcount() == static_cast<std::streamsize>(FILE_BYTES)) ++got;
  }
  fig.read_all = seconds_since(start);
  if (got != FILES) std::fprintf(stderr, "objects: read %zu files\n", got);
  fig.second_push = push_all(second);
  return fig;
}

void print(const char* name, const Figures& f) {
  std::printf("%-38s first push %7.1f MB/s   read all %7.1f MB/s   push over it %7.1f MB/s\n", name,
              mb_per_s(f.first_push), mb_per_s(f.read_all), mb_per_s(f.second_push));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  if (argc > 1) {
    root = argv[1];
  } else {
    std::string pattern = (fs::temp_directory_path() / "tavorin-storage-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) return 1;
    root = pattern;
  }
  std::printf("%d files of %zu bytes (%.1f MB), batches of up to 50 files or 5 MiB, in %s\n", FILES,
              FILE_BYTES, FILES * FILE_BYTES / 1e6, root.c_str());
  const auto first = make_files(1);
  const auto second = make_files(2);
  for (int round = 1; round <= 3; ++round) {
    std::printf("round %d\n", round);
    // With DIR given, these three sub-folders of it are deleted too, whatever they held.
    fs::remove_all(root / "blobs");
    fs::remove_all(root / "objects");
    fs::remove_all(root / "objects-durable");
    print("  SQLite blobs (SyncStore)", run_blobs(root / "blobs", first, second));
    print("  content-addressed files", run_objects(root / "objects", first, second, false));
    print("  content-addressed files + fdatasync",
          run_objects(root / "objects-durable", first, second, true));
  }
  // Only the folder made here is removed; in a DIR given by the user the last round's data stays.
  if (argc <= 1) fs::remove_all(root);
  return 0;
}
