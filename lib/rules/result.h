#pragma once
// A small expected-like result: either a value or an error, never both. Untrusted input (FEN,
// SAN, UCI) is answered with one of these instead of exceptions or assertions.

#include "base/expected.h"

namespace rules {

template <class E>
using Unexpected = base::Unexpected<E>;
using base::unexpected;

template <class T, class E>
using Result = base::Expected<T, E>;

}  // namespace rules
