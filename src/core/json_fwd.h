// The name of the JSON type alone, for headers that only pass values of it along. Code that
// reads, builds or writes JSON includes core/json_text.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tavorin::core {

using Json = nlohmann::ordered_json;

}  // namespace tavorin::core
