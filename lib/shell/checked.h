#pragma once
// A value or the text of why there is none: how the shell reports its own failures.

#include <string>

#include "base/expected.h"

namespace shell {

/// `return Failure{"text"};`
using Failure = base::Unexpected<std::string>;

template <class T>
using Checked = base::Expected<T, std::string>;

}  // namespace shell
