// Failures in a user's words.
#include "appcore/failure_cause.h"

#include "appcore/texts.h"
#include "sync/transfer_error.h"

namespace tavorin::appcore {
namespace {

// Turns a failed request or job step into the text a user is shown, and decides whether a failure
// would meet every project alike. One entry point starts from an ApiResult, the other from an
// exception; both answer a not_sent failure with its own error text when a server address is set,
// and otherwise hand the fields to this function, which picks the wording by failure kind. Nothing
// is kept between calls.
std::string cause_of(const core::Config& cfg, core::ApiFailure failure, long status,
                     const std::string& reason, std::int64_t refused_files,
                     core::ReplyFault fault = core::ReplyFault::none, std::int64_t limit = 0) {
  switch (failure) {
    case core::ApiFailure::bad_reply:
      return text::cause_bad_reply(fault, limit);
    case core::ApiFailure::unreachable:
      return text::cause_unreachable(cfg.server_url());
    case core::ApiFailure::server_error:
      return text::cause_server_error(status);
    case core::ApiFailure::key_refused:
      return text::CAUSE_KEY_REFUSED;
    case core::ApiFailure::refused:
      // Only a TransferError brings a file count; a plain request passes 0 and so gets the wording
      // with the status.
      if (refused_files > 0) return text::cause_files_refused(refused_files, reason);
      return text::cause_request_refused(status, reason);
    // Both callers return earlier when a server address is set, so not_sent arrives here only with
    // an empty one.
    case core::ApiFailure::not_sent:
      break;
  }
  return text::CAUSE_NO_SERVER;
}

}  // namespace

std::string request_failure_cause(const core::Config& cfg, const core::ApiResult& result) {
  if (result.failure == core::ApiFailure::not_sent && !cfg.server_url().empty())
    return result.error;
  return cause_of(cfg, result.failure, result.status, result.reason, 0, result.fault,
                  result.fault_limit);
}

std::string failure_cause(const core::Config& cfg, const std::exception& error) {
  const auto* transfer = dynamic_cast<const sync::TransferError*>(&error);
  // The pointer form of dynamic_cast gives null instead of throwing, so this return must stay
  // ahead of the dereferences below.
  if (transfer == nullptr) return text::cause_file_error(core::error_reason(error), error.what());
  if (transfer->failure == core::ApiFailure::not_sent && !cfg.server_url().empty())
    return transfer->detail;
  return cause_of(cfg, transfer->failure, transfer->status, transfer->reason,
                  transfer->refused_files, transfer->fault, transfer->fault_limit);
}

bool fails_every_project(const std::exception& error) {
  const auto* transfer = dynamic_cast<const sync::TransferError*>(&error);
  // The null test comes first and guards the rest. Slowness is read from `fault`, not `failure`,
  // so other bad replies do not count.
  return transfer != nullptr && (transfer->failure == core::ApiFailure::unreachable ||
                                 transfer->failure == core::ApiFailure::key_refused ||
                                 transfer->failure == core::ApiFailure::not_sent ||
                                 // A server that trickles would cost every project the wait.
                                 transfer->fault == core::ReplyFault::too_slow);
}

}  // namespace tavorin::appcore
