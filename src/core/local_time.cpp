// strftime on the local time, on both platforms.
#include "core/local_time.h"

namespace tavorin::core {

std::string local_time_text(const char* format, std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace tavorin::core
