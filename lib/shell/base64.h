#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {

/// Standard base64 (RFC 4648) with its padding, and nothing else: no other alphabet, no
/// whitespace, no padding but at the end of the last group, no stray bits in it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace shell
