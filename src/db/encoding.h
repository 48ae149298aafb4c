#pragma once
// The move index encoding of stored games: one byte per half-move, the index of the move in
// the legal-move list of the position before it (the fixed order of rules::Position).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "rules/position.h"
#include "rules/setup.h"

namespace tarvenel::db::encoding {

/// The index of m in the legal-move list of pos, as one byte. Fails (Custom "illegal move
/// ...") only when m is not a legal move of pos.
Result<std::uint8_t> encode_move(rules::Move m, const rules::Position& pos);
/// As encode_move(), with the legal moves of pos that the caller already generated.
Result<std::uint8_t> encode_move(rules::Move m, const rules::Position& pos,
                                 const rules::MoveList& legal);

/// The start position of a stored game: the setup with castling rights read in Chess960 mode
/// (rook squares wherever the rooks stand), accepting too much material. Fails with
/// ChessPosition for any other defect.
Result<rules::Position> start_position(const rules::Setup& setup);

/// The SAN texts ("+" after a check, "#" after a mate) of the stored bytes replayed from the
/// setup, one per byte. Fails with ChessPosition when the setup is no valid start position,
/// and with Custom "invalid move index ..." when a byte is not below the number of legal moves
/// of its position; no texts are returned then.
Result<std::vector<std::string>> decode_moves(const rules::Setup& setup,
                                              std::span<const std::uint8_t> bytes);

}  // namespace tarvenel::db::encoding
