#pragma once
// application/x-www-form-urlencoded, as query strings and form bodies use it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvenel::oauth::form {

using Pairs = std::vector<std::pair<std::string, std::string>>;

/// Unreserved characters stay, a blank becomes "+", every other byte "%XX".
std::string encode(std::string_view text);
/// "k=v&k2=v2", each part encoded, in the given order.
std::string encode(const Pairs& pairs);

/// The pairs of a query or form body, in their order; "+" is a blank. None when a percent
/// escape is malformed.
std::optional<Pairs> decode(std::string_view text);

}  // namespace tarvenel::oauth::form
