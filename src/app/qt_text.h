// The program's UTF-8 texts as QStrings.
#pragma once

#include <QString>

#include <string>

namespace tavorin::app {

inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

inline QString qs(const char* s) {
  return QString::fromUtf8(s);
}

}  // namespace tavorin::app
