// A file changed in its middle pushed as its changed blocks: the server's copy is cut into
// content-defined chunks (core/content_chunks.h) on /blocks, the file here into its own, and
// /push/blocks carries only the chunks the copy lacks, with the runs of the copy that make the
// rest; a pull does the same the other way round (/blocks of the server's version, then
// /fetch/ranges for the bytes the local file lacks). Only a server whose /info names `blocks`
// is asked; any other sees the classic requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/hash_state.h"
#include "sync/scan.h"
#include "sync/server_client.h"
#include "sync/server_files.h"
#include "sync/transfer.h"

namespace tavorin::sync {

// A smaller file goes whole or as an append: its chunk list would save little.
inline constexpr std::int64_t BLOCK_PUSH_MIN_BYTES = 1024 * 1024;

// Pushes by their changed blocks those of `files` whose listed copy in `listed` is a base of
// BLOCK_PUSH_MIN_BYTES or more, when the file is that large too and does not merely grow from
// the base (an append carries less), to a server that takes them. The server checks the whole
// file it makes against the file's digest from the scan and stores it only while it still holds
// the base; a digest recorded here is one the server stored. Returns the files still to be sent
// in full or as appends: those not worth it, one the server turns down for a digest, a changed
// file (its read then finds the change), and every file on a server without blocks. A base
// that moved on is counted in `outcome.changed_there`, the rest of `outcome` as push_entries
// counts it. Throws TransferError when the server stops answering or refuses the key.
std::vector<const FileEntry*> push_changed_blocks(ServerClient& server, HashRecorder& rec,
                                                  const CategoryHead& head,
                                                  const std::vector<const FileEntry*>& files,
                                                  const ListedCopies& listed, PushOutcome& outcome);

// The server's version of `path` (listed with `listed_md5` and `listed_size`), made here from
// the chunks the local file `local` shares with it and the rest fetched on /fetch/ranges, when
// both are BLOCK_PUSH_MIN_BYTES or more, the server takes blocks, and less than half of the
// file must come. Its content has the listed digest, checked; `fetched` is set to the bytes
// that came. With `held` (the local file's size and digest, offered as the beginning of a
// longer listed file), a server version that begins with it is left to the fetch of its tail.
// No value otherwise: the caller fetches the file whole (or its tail). Throws TransferError
// when the server stops answering or refuses the key.
std::optional<FetchedFile> fetch_changed_blocks(
    ServerClient& server, const CategoryHead& head, const std::string& path,
    const std::string& listed_md5, std::int64_t listed_size, const std::filesystem::path& local,
    const std::optional<WantedFile>& held, std::int64_t& fetched);

// Pushes those of `files` larger than the whole-file requests carry (the scan took them because
// this server syncs them in pieces: ServerClient::largest_file) on /push/blocks with their
// bytes read from the disk as they go: by their changed blocks over a listed copy where that
// pays, whole otherwise. A file the server refuses for its digest (it changed while it was read)
// is counted in `outcome.moved_on`, one whose copy moved on in `changed_there`, one the server
// refuses otherwise in `refused`; each is logged. Returns the other files. Throws
// TransferError when the server stops answering or refuses the key.
std::vector<const FileEntry*> push_large_files(ServerClient& server, HashRecorder& rec,
                                               const CategoryHead& head,
                                               const std::vector<const FileEntry*>& files,
                                               const ListedCopies& listed, PushOutcome& outcome);

// Bytes one /fetch/ranges of a large file asks for: what the client holds of it at once.
inline constexpr std::int64_t LARGE_FETCH_PIECE = 8 * 1024 * 1024;

// The server's version of a large file (`listed_md5`, `listed_size` bytes), fetched on
// /fetch/ranges a piece at a time and handed to `place` as content in pieces with the file's
// executable bit and time: `place` writes it beside the target (place_server_pieces), and the
// pieces throw, leaving nothing placed, when the bytes do not have the listed digest or the
// server stops giving them. Throws TransferError when the server stops answering or refuses the
// key, std::runtime_error for a reply that does not fit.
using LargePlacer = std::function<Placement(const core::ContentPieces& content, bool executable,
                                            std::optional<std::int64_t> mtime_ns)>;
Placement pull_large_file(ServerClient& server, const CategoryHead& head, const std::string& path,
                          const std::string& listed_md5, std::int64_t listed_size,
                          const LargePlacer& place);

}  // namespace tavorin::sync
