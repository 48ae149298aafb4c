#pragma once

#include <system_error>

#include "base/expected.h"

namespace runtime {

/// The failure side of an Expected: `return Unexpected{ec};`.
using Unexpected = base::Unexpected<std::error_code>;

/// A value or the std::error_code of why there is none. The runtime's fallible operations return
/// this instead of throwing. value() on a failure throws std::system_error: check first; error()
/// of a success is the empty error_code.
template <class T>
using Expected = base::Expected<T, std::error_code>;

}  // namespace runtime
