// What went wrong with a request, a sync or an import, said as the user is told it: the server
// that does not answer, the access key it refused, the files it refused with its own reason.
#pragma once

#include <exception>
#include <string>

#include "core/api.h"
#include "core/settings.h"

namespace tavorin::appcore {

// The cause of a request that got no reply (`result` holds no value).
std::string request_failure_cause(const core::Config& cfg, const core::ApiResult& result);

// The cause of a failed job step: a TransferError in the words above, a file the system would
// not read or write by its plain reason and its description, any other error by its own
// description.
std::string failure_cause(const core::Config& cfg, const std::exception& error);

// Whether the failure is the server's as a whole (it does not answer, or refuses the key), so
// that every other project would fail the same way now; also a reply still trickling at its
// deadline, which every other project would wait for as long.
bool fails_every_project(const std::exception& error);

}  // namespace tavorin::appcore
