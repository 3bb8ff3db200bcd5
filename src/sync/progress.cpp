// The process's one progress record.
#include "sync/progress.h"

#include <algorithm>

#include "core/project_list.h"

namespace tavorin {

TransferProgress& transfer_progress() {
  static TransferProgress progress;
  return progress;
}

ProgressMark progress_mark() {
  const TransferProgress& p = transfer_progress();
  return {p.files_sent + p.files_pulled, p.bytes_sent + p.bytes_pulled, p.files_planned,
          p.bytes_planned};
}

std::string progress_text(const ProgressMark& since) {
  const ProgressMark now = progress_mark();
  const std::int64_t planned = now.files_planned - since.files_planned;
  if (planned <= 0) return {};
  // Entries found equal count as moved too: the moved figure may pass the plan briefly.
  const std::int64_t moved = std::min(now.files_moved - since.files_moved, planned);
  const std::int64_t bytes_planned = now.bytes_planned - since.bytes_planned;
  const std::int64_t bytes = std::min(now.bytes_moved - since.bytes_moved, bytes_planned);
  return std::to_string(moved) + "/" + std::to_string(planned) + " file, " + format_size(bytes) +
         " di " + format_size(bytes_planned);
}

}  // namespace tavorin
