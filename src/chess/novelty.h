#pragma once
// The question game analysis asks of a reference database for its novelty mark.

#include <string>

#include <asio/awaitable.hpp>

#include "error/error.h"
#include "main/state.h"

namespace tarvenel::chess {

/// Whether any game of the database at `db_path` reaches the position of `fen`.
asio::awaitable<Result<bool>> is_position_in_reference(AppState& state, std::string db_path,
                                                        std::string fen);

}  // namespace tarvenel::chess
