// The process's one progress record.
#include "sync/progress.h"

namespace tavorin::sync {

TransferProgress& transfer_progress() {
  static TransferProgress progress;
  return progress;
}

ProgressMark progress_mark() {
  const TransferProgress& p = transfer_progress();
  // Each counter is loaded on its own, so a mark taken during a transfer may mix slightly
  // different moments.
  return {p.files_sent + p.files_pulled, p.bytes_sent + p.bytes_pulled, p.files_planned,
          p.bytes_planned};
}

}  // namespace tavorin::sync
