// The process's one progress record.
#include "sync/progress.h"

namespace tavorin {

TransferProgress& transfer_progress() {
  static TransferProgress progress;
  return progress;
}

}  // namespace tavorin
