/*
 * Turns UCI move text into a legal move and back, with a Uci value as the halfway form in both
 * directions. Reading checks the text's shape first, without a position, then searches the
 * position's legal moves, so a resolved Move is one of that list and never built from the text.
 */
#include "rules/uci.h"

#include "rules/position.h"

namespace rules {

std::string_view to_string(UciError error) {
    return error == UciError::Invalid ? "invalid uci" : "illegal uci";
}

Result<Uci, UciError> parse_uci(std::string_view text) {
    Uci uci;
    if (text == "0000") {
        uci.null = true;
        return uci;
    }
    // Must come before the square checks, which index up to text[3] without testing the length.
    if (text.size() != 4 && text.size() != 5) return unexpected(UciError::Invalid);
    auto square = [&](size_t i, Square& s) {
        if (text[i] < 'a' || text[i] > 'h' || text[i + 1] < '1' || text[i + 1] > '8') return false;
        s = make_square(File(text[i] - 'a'), Rank(text[i + 1] - '1'));
        return true;
    };
    if (!square(0, uci.from) || !square(2, uci.to)) return unexpected(UciError::Invalid);
    if (text.size() == 5) {
        const char c = text[4];
        // A king letter passes here but fails in resolve(), as Move::promotion() yields only
        // knight to queen.
        uci.promotion = kind_from_char(c >= 'a' && c <= 'z' ? char(c - 32) : c);
        if (uci.promotion == NO_PIECE_KIND || uci.promotion == PAWN)
            return unexpected(UciError::Invalid);
    }
    return uci;
}

Result<Move, UciError> resolve(const Uci& uci, const Position& pos) {
    if (uci.null) return unexpected(UciError::Illegal);
    const MoveList moves = pos.legal_moves();
    // Castling stores the rook's square as its target, so "e1h1" matches here. A promotion without
    // its letter matches nothing: "e7e8" is not read as a queen.
    for (Move m : moves)
        if (m.from() == uci.from && m.to() == uci.to && m.promotion() == uci.promotion) return m;
    // Castling written as the king's step to its destination. Only reached when no legal
    // move has these squares, so in Chess960 a king move to the same square wins.
    for (Move m : moves)
        if (m.is_castling() && m.from() == uci.from && uci.promotion == NO_PIECE_KIND &&
            castle_king_to(pos.turn(), Position::castling_side(m)) == uci.to)
            return m;
    return unexpected(UciError::Illegal);
}

Result<Move, UciError> parse_uci_move(std::string_view text, const Position& pos) {
    auto uci = parse_uci(text);
    if (!uci) return unexpected(uci.error());
    return resolve(*uci, pos);
}

std::string to_string(const Uci& uci) {
    if (uci.null) return "0000";
    std::string out{file_char(file_of(uci.from)), rank_char(rank_of(uci.from)),
                    file_char(file_of(uci.to)), rank_char(rank_of(uci.to))};
    if (uci.promotion != NO_PIECE_KIND) out += char(kind_char(uci.promotion) + 32);
    return out;
}

std::string write_uci(const Position& pos, Move m) {
    // The null move's raw value 65 would otherwise print as "b1b1".
    if (m == Move::null()) return "0000";
    Uci uci{m.from(), m.to(), m.promotion(), false};
    // White's king-side castling is held as e1h1 and becomes e1g1 here.
    if (m.is_castling() && pos.castling_mode() == CastlingMode::Standard)
        uci.to = castle_king_to(pos.turn(), Position::castling_side(m));
    return to_string(uci);
}

}  // namespace rules
