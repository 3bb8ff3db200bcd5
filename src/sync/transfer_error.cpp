// Transfer failures.
#include "sync/transfer_error.h"

namespace tavorin::sync {
namespace {

std::string description(const std::string& detail, std::int64_t refused_files) {
  if (refused_files == 0) return detail;
  return "the server refused " + std::to_string(refused_files) + " files: " + detail;
}

}  // namespace

TransferError::TransferError(const core::ApiResult& result, std::int64_t refused_files)
    : std::runtime_error(description(result.error, refused_files)),
      failure(result.failure),
      status(result.status),
      reason(result.reason),
      refused_files(refused_files),
      detail(result.error),
      fault(result.fault),
      fault_limit(result.fault_limit) {}

TransferError TransferError::with_more_refused(std::int64_t more) const {
  // Starts from `detail`, not what(), because what() may already carry the count. With 2 files
  // refused and `more` = 3, the new text reads "the server refused 5 files: " and the detail once;
  // starting from what() would nest one prefix inside the other. This object stays unchanged.
  core::ApiResult same;
  same.failure = failure;
  same.status = status;
  same.reason = reason;
  same.error = detail;
  same.fault = fault;
  same.fault_limit = fault_limit;
  return TransferError(same, refused_files + more);
}

}  // namespace tavorin::sync
