#pragma once
// One engine "info" line as a best line for the user interface.

#include <string_view>
#include <vector>

#include "chess/types.h"
#include "error/error.h"
#include "rules/position.h"
#include "uci/message.h"

namespace tarvenel::chess {

/// The best line that the attributes of an "info" line describe, for the engine searching
/// `searched`. The variation is played to give its UCI and SAN texts; the score is turned to
/// White's point of view. ParseUciMove or IllegalUciMove for a bad move of the variation,
/// NoMovesFound for a line without one. Nothing of a partly converted line is returned.
Result<BestMoves> best_line(const std::vector<uci::Attribute>& attributes,
                            const rules::Position& searched);

/// As best_line(), for the position after `moves` from `fen` (ChessPosition, ParseUciMove or
/// IllegalUciMove when that position cannot be reached; Fen for an unreadable FEN).
Result<BestMoves> parse_uci_attrs(const std::vector<uci::Attribute>& attributes,
                                  std::string_view fen, const std::vector<std::string>& moves);

}  // namespace tarvenel::chess
