// SAN syntax: reading and writing move descriptions without a position.

#include "rules/san.h"

namespace rules {

std::string_view to_string(SanError error) {
    switch (error) {
        case SanError::Invalid: return "invalid san";
        case SanError::Illegal: return "illegal san";
        case SanError::Ambiguous: return "ambiguous san";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "invalid san";
}

namespace {

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

}  // namespace

// Eats text from both ends and accepts it only if nothing is left over. For "Nbxd7+" the back
// gives up "+", then "d7", then "x", while the front gives up "N" and "b".
Result<SanPlus, SanError> parse_san(std::string_view text) {
    const auto invalid = unexpected(SanError::Invalid);
    SanPlus result;
    // The suffix has to go first, since the castling and null forms below are compared as whole
    // strings: "O-O+" matches only once it is "O-O".
    if (!text.empty() && (text.back() == '+' || text.back() == '#')) {
        result.suffix = text.back() == '+' ? SanSuffix::Check : SanSuffix::Checkmate;
        text.remove_suffix(1);
    }
    San& san = result.san;
    if (text == "--") {
        san.kind = SanKind::Null;
        return result;
    }
    if (text == "O-O" || text == "0-0") {
        san.kind = SanKind::CastleKingSide;
        return result;
    }
    if (text == "O-O-O" || text == "0-0-0") {
        san.kind = SanKind::CastleQueenSide;
        return result;
    }
    // Also catches a lone "+" or "#", and must stay ahead of the front() call below, which is
    // undefined on an empty view.
    if (text.empty()) return invalid;

    // Piece letter; none for pawns (a leading "P" is tolerated).
    if (text.front() >= 'A' && text.front() <= 'Z') {
        // Only capitals get here, so the "b" of "bxc3" is left to be read as a file, while "Bxc3"
        // names a piece.
        san.piece = kind_from_char(text.front());
        if (san.piece == NO_PIECE_KIND) return invalid;
        text.remove_prefix(1);
    }

    // Promotion at the end: "=Q", "=q" or a bare upper-case letter.
    if (text.size() >= 2) {
        const char last = text.back();
        const char before = text[text.size() - 2];
        PieceKind promotion = kind_from_char(last);
        // Lower case counts only after "="; subtracting 32 turns ASCII 'q' (113) into 'Q' (81).
        if (promotion == NO_PIECE_KIND && before == '=' && last >= 'a' && last <= 'z')
            promotion = kind_from_char(char(last - 32));
        if (promotion != NO_PIECE_KIND) {
            if (promotion == PAWN || san.piece != PAWN) return invalid;
            san.promotion = promotion;
            // "e8=Q" loses two characters and "e8Q" one, so both leave "e8" for the destination
            // step.
            text.remove_suffix(before == '=' ? 2 : 1);
        } else if (last == '=') {
            return invalid;
        }
    }

    // Destination square.
    if (text.size() < 2) return invalid;
    const char to_file = text[text.size() - 2];
    const char to_rank = text[text.size() - 1];
    if (!is_file(to_file) || !is_rank(to_rank)) return invalid;
    // The range checks above keep both casts within 0 to 7: "d7" gives file 3 and rank 6.
    san.to = make_square(File(to_file - 'a'), Rank(to_rank - '1'));
    text.remove_suffix(2);

    // Capture mark, then disambiguation: nothing, a file, a rank, or both.
    if (!text.empty() && text.back() == 'x') {
        san.capture = true;
        text.remove_suffix(1);
    }
    // File comes before rank, so the "h4" left from "Qh4xe1" fills both fields, whereas "4h" would
    // leave an "h" behind and be rejected.
    if (!text.empty() && is_file(text.front())) {
        san.from_file = File(text.front() - 'a');
        text.remove_prefix(1);
    }
    if (!text.empty() && is_rank(text.front())) {
        san.from_rank = Rank(text.front() - '1');
        text.remove_prefix(1);
    }
    if (!text.empty()) return invalid;
    return result;
}

// Writes the fields in the order parse_san() expects them, without checking that they fit
// together.
void append_san(std::string& out, const San& san) {
    switch (san.kind) {
        case SanKind::CastleKingSide: out += "O-O"; return;
        case SanKind::CastleQueenSide: out += "O-O-O"; return;
        case SanKind::Null: out += "--"; return;
        case SanKind::Normal: break;
    }
    if (san.piece != PAWN) out += kind_char(san.piece);
    if (san.from_file) out += file_char(*san.from_file);
    if (san.from_rank) out += rank_char(*san.from_rank);
    if (san.capture) out += 'x';
    out += file_char(file_of(san.to));
    out += rank_char(rank_of(san.to));
    if (san.promotion != NO_PIECE_KIND) {
        out += '=';
        out += kind_char(san.promotion);
    }
}

// The suffix follows the whole move, castling included, and None adds nothing.
void append_san(std::string& out, const SanPlus& san) {
    append_san(out, san.san);
    if (san.suffix == SanSuffix::Check) out += '+';
    if (san.suffix == SanSuffix::Checkmate) out += '#';
}

std::string to_string(const San& san) {
    std::string out;
    append_san(out, san);
    return out;
}

std::string to_string(const SanPlus& san) {
    std::string out;
    append_san(out, san);
    return out;
}

}  // namespace rules
