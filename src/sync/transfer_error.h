// The failure of a transfer that the server did not complete, carried to the caller of a sync
// or an import so that it can say what went wrong instead of counting the transfer as done.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/api.h"

namespace tavorin::sync {

// Thrown by push_files, pull_files, sync_project and import_project. what() is the English
// description for the log; the members are what a user is told.
class TransferError : public std::runtime_error {
 public:
  // A request that failed as a whole (`result` holds no reply), or, with `refused_files` > 0,
  // push batches of that many files that the server refused while the others went through.
  explicit TransferError(const core::ApiResult& result, std::int64_t refused_files = 0);

  core::ApiFailure failure;
  long status;         // the HTTP status of the failed answer; 0 when none arrived
  std::string reason;  // the server's own words for its refusal; "" when it gave none
  std::int64_t refused_files;
  std::string detail;      // the request's failure as the log has it
  core::ReplyFault fault;  // for ApiFailure::bad_reply: what the server did
  std::int64_t fault_limit;

  // The same failure with `more` refused files counted in: the refused batches of one sync end
  // in one error that counts them all.
  TransferError with_more_refused(std::int64_t more) const;
};

}  // namespace tavorin::sync
