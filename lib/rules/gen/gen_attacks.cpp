// Build-time generator of the attack tables of the rules library.
//
// Writes one C++ source file that defines, as constant data:
//   - the leaper tables (knight, king, pawn attacks),
//   - BETWEEN (squares strictly between two aligned squares) and LINE (the whole line through
//     two aligned squares, edge to edge),
//   - the magic-bitboard tables of rooks and bishops: per square a relevant-occupancy mask, a
//     magic factor, a shift and an offset into one shared attack array.
// The magics are found by a deterministic search (fixed seed), so the output never changes
// between builds. Running the search at build time keeps the library free of start-up work
// and of mutable global tables.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bitboard = uint64_t;

Bitboard bit(int sq) { return Bitboard(1) << sq; }
bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

Bitboard leaper(int sq, const int (*steps)[2], int count) {
    Bitboard result = 0;
    for (int i = 0; i < count; ++i) {
        const int f = sq % 8 + steps[i][0], r = sq / 8 + steps[i][1];
        if (on_board(f, r)) result |= bit(r * 8 + f);
    }
    return result;
}

const int ROOK_DIRS[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const int BISHOP_DIRS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

Bitboard slide(int sq, Bitboard occupied, const int (*dirs)[2]) {
    Bitboard result = 0;
    for (int d = 0; d < 4; ++d) {
        int f = sq % 8 + dirs[d][0], r = sq / 8 + dirs[d][1];
        while (on_board(f, r)) {
            result |= bit(r * 8 + f);
            if (occupied & bit(r * 8 + f)) break;
            f += dirs[d][0];
            r += dirs[d][1];
        }
    }
    return result;
}

// Relevant occupancy: the slider's rays without their last square (the board edge).
Bitboard relevant_mask(int sq, const int (*dirs)[2]) {
    Bitboard result = 0;
    for (int d = 0; d < 4; ++d) {
        int f = sq % 8 + dirs[d][0], r = sq / 8 + dirs[d][1];
        while (on_board(f + dirs[d][0], r + dirs[d][1])) {
            result |= bit(r * 8 + f);
            f += dirs[d][0];
            r += dirs[d][1];
        }
    }
    return result;
}

struct Prng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    uint64_t sparse() { return next() & next() & next(); }
};

struct MagicEntry {
    Bitboard mask, magic;
    unsigned shift, offset;
};

// Finds magics for all squares of one slider kind and appends their attacks to table.
void find_magics(const int (*dirs)[2], MagicEntry* entries, std::vector<Bitboard>& table,
                 Prng& prng) {
    for (int sq = 0; sq < 64; ++sq) {
        MagicEntry& e = entries[sq];
        e.mask = relevant_mask(sq, dirs);
        const int bits = __builtin_popcountll(e.mask);
        e.shift = 64 - bits;
        e.offset = unsigned(table.size());
        const size_t size = size_t(1) << bits;
        std::vector<Bitboard> occupancy, reference;
        Bitboard subset = 0;
        do {
            occupancy.push_back(subset);
            reference.push_back(slide(sq, subset, dirs));
            subset = (subset - e.mask) & e.mask;
        } while (subset);

        std::vector<Bitboard> used(size);
        std::vector<unsigned> epoch(size, 0);
        for (unsigned attempt = 1;; ++attempt) {
            const Bitboard magic = prng.sparse();
            if (__builtin_popcountll((e.mask * magic) >> 56) < 6) continue;
            bool ok = true;
            for (size_t i = 0; i < occupancy.size() && ok; ++i) {
                const size_t index = size_t((occupancy[i] * magic) >> e.shift);
                if (epoch[index] != attempt) {
                    epoch[index] = attempt;
                    used[index] = reference[i];
                } else if (used[index] != reference[i]) {
                    ok = false;
                }
            }
            if (ok) {
                e.magic = magic;
                break;
            }
        }
        table.resize(table.size() + size);
        for (size_t i = 0; i < occupancy.size(); ++i)
            table[e.offset + ((occupancy[i] * e.magic) >> e.shift)] = reference[i];
    }
}

void print_array(FILE* out, const char* decl, const Bitboard* data, size_t count) {
    std::fprintf(out, "%s = {\n", decl);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(out, "0x%016llxULL,%s", (unsigned long long)data[i], i % 4 == 3 ? "\n" : " ");
    std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_attacks OUTPUT.cpp\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }

    const int knight_steps[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                    {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    const int king_steps[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                  {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    const int white_pawn_steps[2][2] = {{-1, 1}, {1, 1}};
    const int black_pawn_steps[2][2] = {{-1, -1}, {1, -1}};

    Bitboard knight[64], king[64], pawn[2][64];
    for (int sq = 0; sq < 64; ++sq) {
        knight[sq] = leaper(sq, knight_steps, 8);
        king[sq] = leaper(sq, king_steps, 8);
        pawn[0][sq] = leaper(sq, white_pawn_steps, 2);
        pawn[1][sq] = leaper(sq, black_pawn_steps, 2);
    }

    static Bitboard between[64][64], line[64][64];
    for (int a = 0; a < 64; ++a) {
        for (const auto* dirs : {ROOK_DIRS, BISHOP_DIRS}) {
            for (int b = 0; b < 64; ++b) {
                if (a == b || !(slide(a, 0, dirs) & bit(b))) continue;
                line[a][b] = (slide(a, 0, dirs) & slide(b, 0, dirs)) | bit(a) | bit(b);
                between[a][b] = line[a][b] & slide(a, bit(b), dirs) & slide(b, bit(a), dirs);
            }
        }
    }

    Prng prng{0x9E3779B97F4A7C15ULL};
    MagicEntry rook[64], bishop[64];
    std::vector<Bitboard> rook_table, bishop_table;
    find_magics(ROOK_DIRS, rook, rook_table, prng);
    find_magics(BISHOP_DIRS, bishop, bishop_table, prng);

    std::fprintf(out, "// Generated by gen_attacks at build time. Do not edit.\n");
    std::fprintf(out, "#include \"rules/bitboard.h\"\n\nnamespace rules::detail {\n\n");
    print_array(out, "const Bitboard KNIGHT_ATTACKS[64]", knight, 64);
    print_array(out, "const Bitboard KING_ATTACKS[64]", king, 64);
    std::fprintf(out, "const Bitboard PAWN_ATTACKS[2][64] = {\n");
    for (int c = 0; c < 2; ++c) {
        std::fprintf(out, "{\n");
        for (int sq = 0; sq < 64; ++sq)
            std::fprintf(out, "0x%016llxULL,\n", (unsigned long long)pawn[c][sq]);
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n\n");
    print_array(out, "const Bitboard BETWEEN_FLAT[64 * 64]", &between[0][0], 64 * 64);
    print_array(out, "const Bitboard LINE_FLAT[64 * 64]", &line[0][0], 64 * 64);
    print_array(out, "const Bitboard ROOK_TABLE[]", rook_table.data(), rook_table.size());
    print_array(out, "const Bitboard BISHOP_TABLE[]", bishop_table.data(), bishop_table.size());
    for (int kind = 0; kind < 2; ++kind) {
        const MagicEntry* entries = kind == 0 ? rook : bishop;
        std::fprintf(out, "const Magic %s[64] = {\n", kind == 0 ? "ROOK_MAGICS" : "BISHOP_MAGICS");
        for (int sq = 0; sq < 64; ++sq)
            std::fprintf(
                out, "{0x%016llxULL, 0x%016llxULL, %s + %u, %u},\n",
                (unsigned long long)entries[sq].mask, (unsigned long long)entries[sq].magic,
                kind == 0 ? "ROOK_TABLE" : "BISHOP_TABLE", entries[sq].offset, entries[sq].shift);
        std::fprintf(out, "};\n\n");
    }
    std::fprintf(out, "}  // namespace rules::detail\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
