#pragma once
// Positions as engines are given them: a FEN under Chess960 castling rules, then UCI moves.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "rules/position.h"

namespace tarvenel::chess {

/// The position of a FEN under Chess960 castling rules. A position whose only fault is more
/// material than a game can reach is taken as it is. Fen or ChessPosition otherwise.
Result<rules::Position> position_from_fen(std::string_view fen);

/// Plays UCI `moves` on `pos`: ParseUciMove for text that is no UCI move, IllegalUciMove
/// for a move that is not legal where it is played.
Result<void> play_uci_moves(rules::Position& pos, const std::vector<std::string>& moves);

/// Both steps.
Result<rules::Position> position_after(std::string_view fen, const std::vector<std::string>& moves);

/// Line breaks would let a text end the command it stands in and start another.
bool has_line_break(std::string_view text);

}  // namespace tarvenel::chess
