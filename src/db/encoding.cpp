/*
 * Translates between moves and the one-byte indexes that stored games hold. Both directions number
 * a move by its place in the legal-move list of the position before it, so the order of that list
 * is part of the stored format: changing it would make existing bytes decode to other moves.
 * Decoding therefore has to replay the game from its start.
 */
#include "db/encoding.h"

#include "rules/san.h"
#include "rules/uci.h"

namespace tarvenel::db::encoding {

Result<std::uint8_t> encode_move(rules::Move m, const rules::Position& pos) {
    return encode_move(m, pos, pos.legal_moves());
}

Result<std::uint8_t> encode_move(rules::Move m, const rules::Position& pos,
                                 const rules::MoveList& legal) {
    const int index = legal.index_of(m);
    if (index < 0) return Error::custom("illegal move " + rules::write_uci(pos, m));
    return std::uint8_t(index);
}

Result<rules::Position> start_position(const rules::Setup& setup) {
    auto pos = rules::Position::from_setup(setup, rules::CastlingMode::Chess960,
                                           std::uint16_t(rules::PositionReason::TooMuchMaterial));
    if (!pos) return Error(ErrorKind::ChessPosition, pos.error().message());
    return *pos;
}

Result<std::vector<std::string>> decode_moves(const rules::Setup& setup,
                                              std::span<const std::uint8_t> bytes) {
    auto start = start_position(setup);
    if (!start) return std::move(start).error();
    rules::Position pos = *start;
    std::vector<std::string> sans;
    sans.reserve(bytes.size());
    rules::MoveList legal;
    pos.legal_moves(legal);
    for (size_t ply = 0; ply < bytes.size(); ++ply) {
        const std::uint8_t index = bytes[ply];
        // With 20 legal moves, bytes 0 to 19 are accepted and 20 is refused, before the list is
        // indexed.
        if (index >= legal.size())
            return Error::custom("invalid move index " + std::to_string(index) + " at ply " +
                                 std::to_string(ply + 1) + " (" + std::to_string(legal.size()) +
                                 " legal moves)");
        const rules::Move m = legal[index];
        // SAN is worked out from the position before the move, so the text must be made before
        // play() changes pos.
        std::string text = rules::to_string(rules::san_of(pos, m, legal));
        pos.play(m);
        // The next list serves both the check-mate suffix and the next byte.
        pos.legal_moves(legal);
        if (pos.is_check()) text += legal.empty() ? '#' : '+';
        sans.push_back(std::move(text));
    }
    return sans;
}

}  // namespace tarvenel::db::encoding
