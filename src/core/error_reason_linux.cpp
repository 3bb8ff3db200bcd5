// The system's own codes on Linux are errno values.
#include <system_error>

#include "core/error_reason.h"

namespace tavorin::core {

ErrorReason system_code_reason(int code) {
  return error_reason(std::error_code(code, std::generic_category()));
}

}  // namespace tavorin::core
