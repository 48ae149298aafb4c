#pragma once
// Bitboards (bit i = square i) and attack look-ups.
//
// Sliding attacks use magic bitboards: portable multiplication, correct on every x86-64 CPU
// (no BMI2 needed) and as fast as PEXT on the CPUs where PEXT is slow. All tables are constant
// data written by a build-time generator (gen/gen_attacks.cpp).

#include <cstdint>

#include "rules/types.h"

namespace rules {

using Bitboard = uint64_t;

constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
constexpr Bitboard FILE_H_BB = FILE_A_BB << 7;
constexpr Bitboard RANK_1_BB = 0xFFULL;
constexpr Bitboard RANK_8_BB = RANK_1_BB << 56;
constexpr Bitboard BACK_RANKS_BB = RANK_1_BB | RANK_8_BB;
constexpr Bitboard DARK_SQUARES_BB = 0xAA55AA55AA55AA55ULL;
constexpr Bitboard LIGHT_SQUARES_BB = ~DARK_SQUARES_BB;

constexpr Bitboard square_bb(Square s) { return Bitboard(1) << s; }
constexpr Bitboard file_bb(File f) { return FILE_A_BB << f; }
constexpr Bitboard rank_bb(Rank r) { return RANK_1_BB << (8 * r); }

constexpr int popcount(Bitboard b) { return __builtin_popcountll(b); }
constexpr bool more_than_one(Bitboard b) { return b & (b - 1); }
/// Lowest square of a non-empty bitboard.
constexpr Square lsb(Bitboard b) { return Square(__builtin_ctzll(b)); }
/// Highest square of a non-empty bitboard.
constexpr Square msb(Bitboard b) { return Square(63 ^ __builtin_clzll(b)); }
/// Removes and returns the lowest square of a non-empty bitboard.
inline Square pop_lsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

/// Shifts every square of b by delta (positive: towards h8), dropping squares that would wrap
/// around a board edge for the file-changing deltas +-7 and +-9.
template <int Delta>
constexpr Bitboard shift(Bitboard b) {
    if constexpr (Delta == 8) return b << 8;
    if constexpr (Delta == -8) return b >> 8;
    if constexpr (Delta == 16) return b << 16;
    if constexpr (Delta == -16) return b >> 16;
    if constexpr (Delta == 7) return (b & ~FILE_A_BB) << 7;
    if constexpr (Delta == 9) return (b & ~FILE_H_BB) << 9;
    if constexpr (Delta == -7) return (b & ~FILE_H_BB) >> 7;
    if constexpr (Delta == -9) return (b & ~FILE_A_BB) >> 9;
}

namespace detail {

struct Magic {
    Bitboard mask;
    Bitboard magic;
    const Bitboard* attacks;
    unsigned shift;

    unsigned index(Bitboard occupied) const {
        return unsigned(((occupied & mask) * magic) >> shift);
    }
};

extern const Bitboard KNIGHT_ATTACKS[64];
extern const Bitboard KING_ATTACKS[64];
extern const Bitboard PAWN_ATTACKS[2][64];
extern const Bitboard BETWEEN_FLAT[64 * 64];
extern const Bitboard LINE_FLAT[64 * 64];
extern const Magic ROOK_MAGICS[64];
extern const Magic BISHOP_MAGICS[64];

}  // namespace detail

inline Bitboard knight_attacks(Square s) { return detail::KNIGHT_ATTACKS[s]; }
inline Bitboard king_attacks(Square s) { return detail::KING_ATTACKS[s]; }
/// Squares a pawn of colour c on s attacks.
inline Bitboard pawn_attacks(Color c, Square s) { return detail::PAWN_ATTACKS[c][s]; }
inline Bitboard rook_attacks(Square s, Bitboard occupied) {
    const detail::Magic& m = detail::ROOK_MAGICS[s];
    return m.attacks[m.index(occupied)];
}
inline Bitboard bishop_attacks(Square s, Bitboard occupied) {
    const detail::Magic& m = detail::BISHOP_MAGICS[s];
    return m.attacks[m.index(occupied)];
}
inline Bitboard queen_attacks(Square s, Bitboard occupied) {
    return rook_attacks(s, occupied) | bishop_attacks(s, occupied);
}
/// Attacks of a piece kind other than pawn from s.
inline Bitboard attacks(PieceKind k, Square s, Bitboard occupied) {
    switch (k) {
        case KNIGHT: return knight_attacks(s);
        case BISHOP: return bishop_attacks(s, occupied);
        case ROOK: return rook_attacks(s, occupied);
        case QUEEN: return queen_attacks(s, occupied);
        case KING: return king_attacks(s);
        default: return 0;
    }
}

/// Squares strictly between a and b when they share a rank, file or diagonal; empty otherwise.
inline Bitboard between(Square a, Square b) { return detail::BETWEEN_FLAT[a * 64 + b]; }
/// The whole line (edge to edge) through a and b when they are aligned; empty otherwise.
inline Bitboard line(Square a, Square b) { return detail::LINE_FLAT[a * 64 + b]; }
/// Whether a, b and c lie on one rank, file or diagonal.
inline bool aligned(Square a, Square b, Square c) { return line(a, b) & square_bb(c); }

}  // namespace rules
