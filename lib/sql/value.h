#pragma once
// A value bound to a statement parameter.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sql {

using Blob = std::vector<std::uint8_t>;

/// NULL, an integer, a real, a text or a blob; what a query builder collects for binding.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

}  // namespace sql
