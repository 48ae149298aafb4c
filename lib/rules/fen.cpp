/*
 * Reads a position from FEN text into a Setup and writes one back. read_fen trims the text, splits
 * it at blanks and takes the parts in order; the board comes first because pockets are cut off it
 * and castling letters are resolved against its rooks. Parts missing at the end leave the Setup's
 * initial values, and the first bad part ends the reading with an error. write_fen emits the parts
 * in an order read_fen accepts, and the castling letters it writes lead parse_castling back to the
 * same rook squares.
 */
#include "rules/fen.h"

#include <charconv>

namespace rules {

std::string_view to_string(FenError error) {
    switch (error) {
        case FenError::Fen: return "invalid fen";
        case FenError::Board: return "invalid board part in fen";
        case FenError::Pockets: return "invalid pocket in fen";
        case FenError::Turn: return "invalid turn part in fen";
        case FenError::Castling: return "invalid castling part in fen";
        case FenError::EpSquare: return "invalid ep square in fen";
        case FenError::RemainingChecks: return "invalid remaining checks in fen";
        case FenError::Halfmoves: return "invalid halfmove clock in fen";
        case FenError::Fullmoves: return "invalid fullmove part in fen";
    }
    return "invalid fen";
}

Setup Setup::standard() {
    Setup setup;
    setup.board = Board::standard();
    // A castling right is stored as the square of its rook, so the rook may also start on a file
    // other than a or h.
    setup.castling_rights =
        square_bb(SQ_A1) | square_bb(SQ_H1) | square_bb(SQ_A8) | square_bb(SQ_H8);
    return setup;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

Piece piece_from_char(char c) {
    const bool white = c >= 'A' && c <= 'Z';
    const PieceKind k = kind_from_char(white ? c : char(c - 32));
    if (k == NO_PIECE_KIND || (!white && !(c >= 'a' && c <= 'z'))) return NO_PIECE;
    return make_piece(white ? WHITE : BLACK, k);
}

// Walks from a8 to h1. file counts the squares covered in the current rank, and '/' is accepted
// only when it has reached 8; in 4P3 it goes 4, 5, 8. No square is visited twice, as put()
// requires.
bool parse_board(std::string_view text, Board& board, Bitboard& promoted) {
    int rank = 7, file = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/') {
            if (file != 8 || rank == 0) return false;
            file = 0;
            --rank;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8) return false;
        } else {
            const Piece p = piece_from_char(c);
            if (p == NO_PIECE || file >= 8) return false;
            const Square s = make_square(File(file), Rank(rank));
            board.put(s, p);
            // A '~' belongs to the piece before it and is used up here; anywhere else it is an
            // invalid character.
            if (i + 1 < text.size() && text[i + 1] == '~') {
                promoted |= square_bb(s);
                ++i;
            }
            ++file;
        }
    }
    return rank == 0 && file == 8;
}

bool parse_pockets(std::string_view text, Pockets& pockets) {
    pockets = {};
    for (char c : text) {
        const Piece p = piece_from_char(c);
        if (p == NO_PIECE) return false;
        uint8_t& n = pockets[color_of(p)][kind_of(p)];
        // A pocket count is 8 bits wide; one more would wrap 255 to 0.
        if (n == 255) return false;
        ++n;
    }
    return true;
}

// Records each right as a rook square. K and Q mean the outermost rook on the back rank: with
// rooks on f1 and h1, K gives h1. With no rook there, they fall back to the h and a files. Letters
// a to h name the file directly, whether or not a rook stands on it.
bool parse_castling(std::string_view text, const Board& board, Bitboard& rights) {
    rights = 0;
    if (text == "-") return true;
    if (text.empty()) return false;
    for (char c : text) {
        const Color color = c >= 'A' && c <= 'Z' ? WHITE : BLACK;
        const char lower = color == WHITE ? char(c + 32) : c;
        const Rank back = relative_rank(color, RANK_1);
        const Bitboard rooks = board.pieces(color, ROOK) & rank_bb(back);
        if (lower == 'k') {
            rights |= square_bb(rooks ? msb(rooks) : make_square(FILE_H, back));
        } else if (lower == 'q') {
            rights |= square_bb(rooks ? lsb(rooks) : make_square(FILE_A, back));
        } else if (lower >= 'a' && lower <= 'h') {
            rights |= square_bb(make_square(File(lower - 'a'), back));
        } else {
            return false;
        }
    }
    return true;
}

bool parse_square(std::string_view text, Square& s) {
    if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8')
        return false;
    s = make_square(File(text[0] - 'a'), Rank(text[1] - '1'));
    return true;
}

bool parse_u32(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    // Digits only, so signs are refused; from_chars then catches overflow, as with 4294967296.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_check_count(std::string_view text, uint8_t& value) {
    // The limit of 3 keeps the subtraction in parse_checks_given from going below zero.
    if (text.size() != 1 || text[0] < '0' || text[0] > '3') return false;
    value = uint8_t(text[0] - '0');
    return true;
}

// "W+B": remaining checks of White and Black.
bool parse_remaining_checks(std::string_view text, RemainingChecks& checks) {
    // Splits at the first '+'; a second one ends up in Black's part, which then isn't a single
    // digit and fails.
    const size_t plus = text.find('+');
    if (plus == std::string_view::npos) return false;
    return parse_check_count(text.substr(0, plus), checks[WHITE]) &&
           parse_check_count(text.substr(plus + 1), checks[BLACK]);
}

// "+W+B": checks already given by White and Black.
bool parse_checks_given(std::string_view text, RemainingChecks& checks) {
    if (text.empty() || text[0] != '+') return false;
    RemainingChecks given{};
    if (!parse_remaining_checks(text.substr(1), given)) return false;
    // Turns checks given into checks left: +1+0 becomes 2 for White and 3 for Black.
    checks = {uint8_t(3 - given[WHITE]), uint8_t(3 - given[BLACK])};
    return true;
}

}  // namespace

Result<Setup, FenError> read_fen(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);

    // Board, turn, castling, ep square, checks left, halfmoves, fullmoves and checks given make 8;
    // a ninth part is an error. Two blanks in a row produce an empty part, which every field
    // rejects.
    std::string_view parts[8];
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t blank = text.find(' ', start);
        if (count == std::size(parts)) return unexpected(FenError::Fen);
        parts[count++] =
            text.substr(start, blank == std::string_view::npos ? blank : blank - start);
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    size_t next = 0;
    auto take = [&]() -> std::optional<std::string_view> {
        if (next < count) return parts[next++];
        return std::nullopt;
    };

    Setup setup;
    std::string_view board_part = *take();
    if (!board_part.empty() && board_part.back() == ']') {
        const size_t open = board_part.find('[');
        if (open == std::string_view::npos) return unexpected(FenError::Fen);
        Pockets pockets;
        // The 2 drops both brackets from the length. Empty brackets give pockets with nothing in
        // them, while a board without pockets leaves setup.pockets untouched.
        if (!parse_pockets(board_part.substr(open + 1, board_part.size() - open - 2), pockets))
            return unexpected(FenError::Pockets);
        setup.pockets = pockets;
        board_part = board_part.substr(0, open);
    } else {
        // A ninth "rank" after the eighth '/' holds the pockets.
        size_t slashes = 0, split = std::string_view::npos;
        // Only the eighth '/' sets split; a ninth stays in the pocket text and is refused there.
        for (size_t i = 0; i < board_part.size(); ++i)
            if (board_part[i] == '/' && ++slashes == 8) split = i;
        if (split != std::string_view::npos) {
            Pockets pockets;
            if (!parse_pockets(board_part.substr(split + 1), pockets))
                return unexpected(FenError::Pockets);
            setup.pockets = pockets;
            board_part = board_part.substr(0, split);
        }
    }
    if (!parse_board(board_part, setup.board, setup.promoted)) return unexpected(FenError::Board);

    if (auto turn = take()) {
        if (*turn == "w") setup.turn = WHITE;
        else if (*turn == "b") setup.turn = BLACK;
        else return unexpected(FenError::Turn);
    }
    if (auto castling = take()) {
        if (!parse_castling(*castling, setup.board, setup.castling_rights))
            return unexpected(FenError::Castling);
    }
    if (auto ep = take()) {
        if (*ep != "-" && !parse_square(*ep, setup.ep_square))
            return unexpected(FenError::EpSquare);
    }
    auto halfmoves = take();
    // A '+' tells checks left, as in 3+3, from a halfmove clock. When present, it moves the two
    // counters one part later.
    if (halfmoves && halfmoves->find('+') != std::string_view::npos) {
        RemainingChecks checks;
        if (!parse_remaining_checks(*halfmoves, checks))
            return unexpected(FenError::RemainingChecks);
        setup.remaining_checks = checks;
        halfmoves = take();
    }
    if (halfmoves && !parse_u32(*halfmoves, setup.halfmoves))
        return unexpected(FenError::Halfmoves);
    if (auto fullmoves = take()) {
        if (!parse_u32(*fullmoves, setup.fullmoves)) return unexpected(FenError::Fullmoves);
        // A fullmove number of 0, seen in the wild, means the first move.
        if (setup.fullmoves == 0) setup.fullmoves = 1;
    }
    if (auto checks = take()) {
        if (checks->empty() || checks->front() != '+') return unexpected(FenError::Fen);
        RemainingChecks given;
        // The check count may come in one form only, checks left or checks given, never both.
        if (setup.remaining_checks || !parse_checks_given(*checks, given))
            return unexpected(FenError::RemainingChecks);
        setup.remaining_checks = given;
    }
    // Eight parts without a checks-left part leave one over here.
    if (next != count) return unexpected(FenError::Fen);
    return setup;
}

std::string write_board_fen(const Board& board, Bitboard promoted) {
    std::string out;
    // Ranks go from 8 down to 1. A run of empty squares is written as one digit, before the next
    // piece or at the end of the rank: a lone white pawn on the e-file gives 4P3.
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            const Square s = make_square(File(f), Rank(r));
            const Piece p = board.piece_at(s);
            if (p == NO_PIECE) {
                ++empty;
                continue;
            }
            if (empty) out += char('0' + empty);
            empty = 0;
            out += piece_char(p);
            if (promoted & square_bb(s)) out += '~';
        }
        if (empty) out += char('0' + empty);
        if (r) out += '/';
    }
    return out;
}

namespace {

void append_castling(std::string& out, const Setup& setup, CastlingNotation notation) {
    const size_t before = out.size();
    for (Color c : {WHITE, BLACK}) {
        const Rank back = relative_rank(c, RANK_1);
        const Bitboard rooks = setup.board.pieces(c, ROOK) & rank_bb(back);
        const Square king = setup.board.king_of(c);
        const bool king_home = king != SQ_NONE && rank_of(king) == back;
        Bitboard rights = setup.castling_rights & rank_bb(back);
        while (rights) {
            // Taking the highest square first puts the king side before the queen side, so the
            // standard rights on a1 and h1 come out as KQ in X-FEN.
            const Square rook = msb(rights);
            rights ^= square_bb(rook);
            char letter = file_char(file_of(rook));
            if (notation == CastlingNotation::XFen && king_home && rooks) {
                // k or q is used only for the outermost rook on that side of the king, since that
                // is the rook parse_castling picks. With the king on e1, rooks on f1 and h1 and
                // the right on f1, the letter is F.
                if (rook == msb(rooks) && king < rook) letter = 'k';
                else if (rook == lsb(rooks) && rook < king) letter = 'q';
            }
            out += c == WHITE ? char(letter - 32) : letter;
        }
    }
    if (out.size() == before) out += '-';
}

void append_number(std::string& out, uint32_t n) { out += std::to_string(n); }

}  // namespace

std::string write_fen(const Setup& setup, CastlingNotation notation) {
    std::string out = write_board_fen(setup.board, setup.promoted);
    if (setup.pockets) {
        out += '[';
        // Each letter is repeated once per piece held, so two white pawns and a black knight give
        // [PPn].
        for (Color c : {WHITE, BLACK})
            for (PieceKind k : {KING, QUEEN, ROOK, BISHOP, KNIGHT, PAWN})
                out.append((*setup.pockets)[c][k], piece_char(make_piece(c, k)));
        out += ']';
    }
    out += setup.turn == WHITE ? " w " : " b ";
    append_castling(out, setup, notation);
    out += ' ';
    if (setup.ep_square == SQ_NONE) {
        out += '-';
    } else {
        out += file_char(file_of(setup.ep_square));
        out += rank_char(rank_of(setup.ep_square));
    }
    out += ' ';
    // Goes between the ep square and the halfmove clock, where read_fen looks for a part with a
    // '+'.
    if (setup.remaining_checks) {
        append_number(out, (*setup.remaining_checks)[WHITE]);
        out += '+';
        append_number(out, (*setup.remaining_checks)[BLACK]);
        out += ' ';
    }
    append_number(out, setup.halfmoves);
    out += ' ';
    append_number(out, setup.fullmoves);
    return out;
}

}  // namespace rules
