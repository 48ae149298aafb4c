#pragma once
// The games of one database as the position search scans them, and the search file kept
// beside the database (`<database>.search`), from which a new process maps the list instead
// of reading every row of Games again. The file carries the identity of the database version
// it was made from and a checksum of its contents; a file of another version, of another
// format or with a wrong checksum is never read, and is replaced at the next load.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"

namespace tarvenel::db::search {

/// One version of one database file: the file itself (device and inode, whatever path names
/// it), this process's write generation of the path, and what any program's write changes:
/// the size and modification time of the file and of its write-ahead log, and SQLite's change
/// counter in the file header.
struct DatabaseIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    std::uint64_t size = 0;
    std::uint64_t modified_ns = 0;
    std::uint64_t change_counter = 0;
    std::uint64_t log_size = 0;
    std::uint64_t log_modified_ns = 0;
    bool operator==(const DatabaseIdentity&) const = default;
    /// The same file content, whichever process looks: all but the write generation.
    bool same_file_version(const DatabaseIdentity& other) const;
};

/// The identity of the file at `path` now, with `generation` and the `change_counter` read
/// through a connection (sql::file_change_counter); Io when it cannot be read.
Result<DatabaseIdentity> identity_of_file(const std::string& path, std::uint64_t generation,
                                          std::uint32_t change_counter);

/// A game's result as the scan needs it.
enum class RowResult : std::uint8_t { WhiteWins, BlackWins, Draw, Other, None };
RowResult row_result(std::optional<std::string_view> text);

/// The order in which a game's home-rank pawns left their squares: home pawns never come
/// back, so an exact position is reachable only if the pawns it lacks left before all the
/// others it has. Known for every game from the standard start whose moves all replay, up to
/// the first KEPT departures.
struct HomePawnChain {
    /// Departures kept: later ones only make the chain incomplete.
    static constexpr int KEPT = 12;
    std::uint64_t order = 0;  // 4 bits per departure: the bit of the pawn-home mask
    std::uint8_t known = 0;
    bool complete = false;  // the game was replayed to its end, and every departure is known
    bool lost = false;      // departures after the first KEPT were left out

    void record(std::uint16_t departed);
    /// The pawns of the first `count` departures.
    std::uint16_t first(int count) const;
    /// False when no position of the game can have exactly `home` as its home-rank pawns.
    bool may_reach(std::uint16_t home) const;
};

/// The moves of one game as the list keeps them: each move's index among the legal moves of
/// its position in a truncated binary code for their number (none for a forced move; among n
/// moves, the first 2^(k+1) - n indices take k = floor(log2 n) bits and the others k + 1), so
/// they are read only while replaying the game: about 4.6 bits a move instead of a byte.
class PackedMoves {
public:
    PackedMoves(const std::uint8_t* bytes, std::uint64_t size, std::uint32_t plies, bool damaged)
        : bytes_(bytes), bits_(size * 8), plies_(plies), damaged_(damaged) {}
    /// The bytes of a shared opening, then the game's own: one code read across both.
    PackedMoves(std::span<const std::uint8_t> opening, const std::uint8_t* bytes,
                std::uint64_t size, std::uint32_t plies, bool damaged)
        : opening_(opening.data()),
          opening_size_(opening.size()),
          bytes_(bytes),
          bits_((opening.size() + size) * 8),
          plies_(plies),
          damaged_(damaged) {}
    /// From one byte a move, as Games stores them.
    explicit PackedMoves(std::span<const std::uint8_t> indices)
        : bytes_(indices.data()), plies_(std::uint32_t(indices.size())), bytes_per_move_(true) {}

    std::uint32_t plies() const { return plies_; }
    /// The game goes on after the last ply with a move that is not legal.
    bool ends_damaged() const { return damaged_; }
    /// The index of the next move among `legal` legal moves (at most 256); `legal` or more
    /// when the stored moves are damaged.
    std::uint32_t next(std::size_t legal) {
        if (bytes_per_move_) return bytes_[read_++];
        if (legal <= 1) return 0;  // forced; with no legal move, 0 is already out of range
        if (read_ >= bits_) return std::uint32_t(legal);
        const Code code = code_of(legal);
        // Two bytes hold any code (at most 8 bits) from any bit of its first byte, which is one
        // of the game's; the array has PAD bytes after the last game.
        const std::uint32_t word = two_bytes(read_ >> 3) >> (read_ & 7);
        const std::uint32_t value = word & ((1u << code.short_bits) - 1);
        // Without a branch: whether the code is a long one is as good as random.
        const std::uint32_t long_code = value >= code.short_codes;
        const std::uint64_t end = read_ + std::uint64_t(code.short_bits) + long_code;
        if (end > bits_) return std::uint32_t(legal);
        read_ = end;
        return value + long_code * (value - code.short_codes + ((word >> code.short_bits) & 1));
    }

    /// The code of a move index among `legal` (2 to 256) legal moves: indices below
    /// `short_codes` are written in `short_bits` bits as they are; index i above is written as
    /// short_codes + (i - short_codes) / 2 in `short_bits` bits, then (i - short_codes) % 2.
    struct Code {
        int short_bits;
        std::uint32_t short_codes;
    };
    /// Bytes after a game's last that reading its last move may touch.
    static constexpr std::size_t PAD = 1;
    static Code code_of(std::size_t legal) {
        const int bits = 31 - __builtin_clz(std::uint32_t(legal));
        return {bits, (2u << bits) - std::uint32_t(legal)};
    }

private:
    /// Bytes `at` and `at` + 1 of the opening and the game's own bytes as one.
    std::uint32_t two_bytes(std::uint64_t at) const {
        if (at >= opening_size_) {
            const std::uint8_t* own = bytes_ + (at - opening_size_);
            return own[0] | std::uint32_t(own[1]) << 8;
        }
        const std::uint32_t next = at + 1 < opening_size_ ? opening_[at + 1] : bytes_[0];
        return opening_[at] | next << 8;
    }

    const std::uint8_t* opening_ = nullptr;
    std::uint64_t opening_size_ = 0;
    const std::uint8_t* bytes_;
    std::uint64_t bits_ = 0;
    std::uint64_t read_ = 0;  // bits read, or moves read from bytes
    std::uint32_t plies_;
    bool damaged_ = false;
    bool bytes_per_move_ = false;
};

/// Unsigned values of `bits` bits each (0 to 32), packed into 64-bit words with one word
/// after the last value.
struct BitColumn {
    std::span<const std::uint64_t> words;
    std::uint32_t bits = 0;

    std::uint64_t at(std::size_t k) const {
        if (bits == 0) return 0;
        const std::uint64_t bit = std::uint64_t(k) * bits;
        const std::uint64_t word = bit / 64, shift = bit % 64;
        std::uint64_t value = words[word] >> shift;
        if (shift + bits > 64) value |= words[word + 1] << (64 - shift);
        return value & ((std::uint64_t(1) << bits) - 1);
    }
    /// The words of `values` in as many bits as the highest needs; `bits` is set.
    static std::vector<std::uint64_t> pack(std::span<const std::uint64_t> values,
                                           std::uint32_t& bits);
    /// The number of words of `count` values of `bits` bits.
    static std::uint64_t words_for(std::uint64_t count, std::uint64_t bits) {
        return (count * bits + 63) / 64 + 1;
    }
};

/// The games of one database, packed into a few flat arrays: either built in memory from
/// the rows of Games (GameListBuilder) or mapped from a search file. Games that begin alike
/// share the leading bytes of their packed moves: each keeps only its own bytes after the
/// shared opening it names, and a replay reads the two as one.
class GameList {
public:
    /// What the scan reads of every game, 12 bytes; exactly the layout of the search file.
    /// The ids of the games and their players and the dates are kept beside the rows (id(),
    /// white_id(), black_id(), date_rank()): only a query for them or a found game reads them.
    struct Row {
        /// The home-pawn chain's first 8 departures; for a game with a FEN, its final
        /// home-rank pawns instead (it has no chain).
        std::uint32_t order_low = 0;
        /// Departures 8 to 11, then the plies (LONG for a long game) and the known count.
        std::uint32_t order_high = 0;
        /// Bytes of the own packed moves (after the shared opening), then white and black
        /// material (the lowest of the game, at most 127), the result and the flags.
        std::uint32_t packed = 0;

        /// Where the fields above start; the search file stores rows as they are.
        static constexpr unsigned PLIES_SHIFT = 16;  // of order_high
        static constexpr unsigned KNOWN_SHIFT = 28;  // of order_high
        static constexpr unsigned WHITE_MATERIAL_SHIFT = 12;
        static constexpr unsigned BLACK_MATERIAL_SHIFT = 19;
        static constexpr unsigned RESULT_SHIFT = 26;
        static constexpr unsigned FLAGS_SHIFT = 29;
        static constexpr std::uint32_t MATERIAL_MASK = 127;

        std::uint32_t short_plies() const { return (order_high >> PLIES_SHIFT) & LONG; }
        bool is_long() const { return short_plies() == LONG; }
        std::uint32_t short_bytes() const { return packed & LONG; }
        std::uint8_t white_material() const {
            return std::uint8_t((packed >> WHITE_MATERIAL_SHIFT) & MATERIAL_MASK);
        }
        std::uint8_t black_material() const {
            return std::uint8_t((packed >> BLACK_MATERIAL_SHIFT) & MATERIAL_MASK);
        }
        RowResult result() const { return RowResult((packed >> RESULT_SHIFT) & 7); }
        std::uint8_t flags() const { return std::uint8_t(packed >> FLAGS_SHIFT); }
        bool has_fen() const { return flags() & HAS_FEN; }
        /// The final home-rank pawns of a game with a FEN.
        std::uint16_t fen_pawn_home() const { return std::uint16_t(order_low); }
        HomePawnChain chain() const {
            return {std::uint64_t(order_high & 0xFFFF) << 32 | order_low,
                    std::uint8_t(order_high >> KNOWN_SHIFT), (flags() & CHAIN_COMPLETE) != 0};
        }
    };
    /// The plies (and bytes) field of a game too long for it: its figures are in a table
    /// beside the rows.
    static constexpr std::uint32_t LONG = 4095;
    /// The date rank of a game without a date.
    static constexpr std::uint32_t NO_DATE = 0xFFFFFFFF;
    static constexpr std::uint8_t HAS_FEN = 1;
    static constexpr std::uint8_t CHAIN_COMPLETE = 2;
    /// The stored moves go on with one that is not legal there: replaying past them is an
    /// error, as it is from the rows.
    static constexpr std::uint8_t MOVES_DAMAGED = 4;
    static constexpr std::uint32_t MAX_PLIES = (1u << 20) - 1;
    /// Rows whose packed moves are located from one 64-bit offset and their rows' bytes.
    static constexpr std::size_t BLOCK_ROWS = 32;

    GameList() = default;
    GameList(GameList&&) noexcept;
    GameList& operator=(GameList&&) noexcept;
    GameList(const GameList&) = delete;
    GameList& operator=(const GameList&) = delete;
    ~GameList();

    void clear() { *this = GameList(); }
    bool empty() const { return rows_.empty(); }
    std::size_t size() const { return rows_.size(); }
    const Row& operator[](std::size_t i) const { return rows_[i]; }

    /// The game's ID in Games.
    std::int32_t id(std::size_t i) const;
    std::int32_t white_id(std::size_t i) const { return player(2 * i); }
    std::int32_t black_id(std::size_t i) const { return player(2 * i + 1); }

    PackedMoves moves(std::size_t i) const {
        const Row& row = rows_[i];
        const bool damaged = (row.flags() & MOVES_DAMAGED) != 0;
        if (!row.is_long())
            return PackedMoves(opening(i), moves_.data() + moves_at(i), row.short_bytes(),
                               row.short_plies(), damaged);
        const LongGame& game = long_game(i);
        return PackedMoves(opening(i), moves_.data() + moves_at(i), game.bytes, game.plies,
                           damaged);
    }
    /// The shared opening that game i's packed moves start with; empty for none.
    std::span<const std::uint8_t> opening(std::size_t i) const {
        const std::uint64_t k = openings_.at(i);
        if (k == 0) return {};
        return opening_bytes_.subspan(opening_offsets_[k - 1],
                                      opening_offsets_[k] - opening_offsets_[k - 1]);
    }
    /// The number of distinct shared openings.
    std::size_t shared_openings() const {
        return opening_offsets_.empty() ? 0 : opening_offsets_.size() - 1;
    }
    /// An opening is shared when at least this many games start with its bytes, and holds at
    /// most OPENING_BYTES of them: beyond, games rarely agree.
    static constexpr std::size_t OPENING_GAMES = 8;
    static constexpr std::size_t OPENING_BYTES = 16;
    /// The plies of game i that replay.
    std::uint32_t plies(std::size_t i) const {
        return rows_[i].is_long() ? std::uint32_t(long_game(i).plies) : rows_[i].short_plies();
    }
    /// Rank of game i's date among the distinct date texts, in byte order; NO_DATE for none.
    std::uint32_t date_rank(std::size_t i) const {
        const std::uint64_t value = dates_.at(i);
        return value == 0 ? NO_DATE : std::uint32_t(value - 1);
    }
    std::optional<std::string_view> date(std::size_t i) const;
    /// The number of distinct dates that sort before `text` (`inclusive`: at or before).
    std::uint32_t dates_before(std::string_view text, bool inclusive) const;
    /// The start position of game i; nullopt for the standard start.
    std::optional<std::string> fen(std::size_t i) const;

    /// Bytes of this process's heap that the list holds.
    std::size_t memory_bytes() const;
    /// Bytes mapped from the search file (shared with the page cache, which may drop them).
    std::size_t mapped_bytes() const { return mapping_size_; }
    bool mapped() const { return mapping_ != nullptr; }

    /// The database version the rows came from.
    std::optional<DatabaseIdentity> source;

    /// A run of rows whose ids count up by one from `id`, up to the next run.
    struct IdRun {
        std::uint64_t row;
        std::int64_t id;
    };
    /// The figures of a game whose plies or bytes do not fit its row.
    struct LongGame {
        std::uint64_t row;
        std::uint64_t bytes;
        std::uint64_t plies;
    };

private:
    friend class GameListBuilder;
    friend Result<void> write_search_file(const GameList&, const std::filesystem::path&);
    friend std::optional<GameList> read_search_file(const std::filesystem::path&,
                                                    const DatabaseIdentity&);
    void point_at_owned();
    const LongGame& long_game(std::size_t i) const;
    /// Game i's own bytes of packed moves, after its shared opening.
    std::uint64_t bytes(std::size_t i) const {
        return rows_[i].is_long() ? long_game(i).bytes : rows_[i].short_bytes();
    }
    /// Where game i's packed moves start: its block's offset and the bytes of the rows
    /// before it in the block.
    std::uint64_t moves_at(std::size_t i) const {
        std::uint64_t at = move_blocks_[i / BLOCK_ROWS];
        for (std::size_t j = i - i % BLOCK_ROWS; j != i; ++j) at += bytes(j);
        return at;
    }
    /// The packed moves end PAD bytes before their array does: a move is read as four bytes.
    std::uint64_t moves_end() const {
        return moves_.empty() ? 0 : moves_.size() - PackedMoves::PAD;
    }
    /// Value k of the player column: White of game k / 2 for even k, else Black.
    std::int32_t player(std::size_t k) const {
        return std::int32_t(player_base_ + std::int64_t(players_.at(k)));
    }

    // What the list reads: the owned vectors or the mapping.
    std::span<const Row> rows_;
    std::span<const std::uint8_t> moves_;
    std::span<const std::uint64_t> move_blocks_;  // offset of each block's first game's moves
    BitColumn players_;                           // player ids less player_base_
    BitColumn dates_;                             // date rank + 1, 0 for none
    std::span<const IdRun> id_runs_;
    std::span<const LongGame> long_games_;         // ascending rows
    std::span<const std::uint64_t> date_offsets_;  // one more than the dates
    std::span<const char> date_chars_;
    std::span<const std::uint64_t> fen_rows_;  // ascending row indices of games with a FEN
    std::span<const std::uint64_t> fen_offsets_;
    std::span<const char> fen_chars_;
    BitColumn openings_;                              // shared opening + 1 of each game, 0 for none
    std::span<const std::uint64_t> opening_offsets_;  // one more than the openings
    std::span<const std::uint8_t> opening_bytes_;
    std::int64_t player_base_ = 0;

    struct Owned {
        std::vector<Row> rows;
        std::vector<std::uint8_t> moves;
        std::vector<std::uint64_t> move_blocks;
        std::vector<std::uint64_t> players;
        std::vector<std::uint64_t> dates;
        std::vector<IdRun> id_runs;
        std::vector<LongGame> long_games;
        std::vector<std::uint64_t> date_offsets;
        std::vector<char> date_chars;
        std::vector<std::uint64_t> fen_rows;
        std::vector<std::uint64_t> fen_offsets;
        std::vector<char> fen_chars;
        std::vector<std::uint64_t> openings;
        std::vector<std::uint64_t> opening_offsets;
        std::vector<std::uint8_t> opening_bytes;
    } owned_;
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
};

/// One game's moves packed as the list keeps them, with what their replay learnt: made where
/// the game is at hand (the import), so that the list takes it without replaying it again.
struct PackedGame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t plies = 0;
    bool damaged = false;
    HomePawnChain chain;
};

/// Writes one game's moves in the PackedMoves code while whoever holds the game replays it,
/// and records its home-pawn chain: the list's own replay and the import's use it alike.
class MovePacker {
public:
    /// `home_pawns`: the home-rank pawns of the start position (pawn_home_mask).
    explicit MovePacker(std::uint16_t home_pawns = 0xFFFF) : home_(home_pawns) {}
    /// The move of `index` among `legal` legal moves, before it is played. False when the game
    /// cannot go on in the list (an index out of range, or past the longest game kept): it is
    /// marked damaged, and nothing more is added.
    bool add(std::uint32_t index, std::size_t legal, std::vector<std::uint8_t>& out);
    /// The home-rank pawns after the move added last.
    void played(std::uint16_t home_pawns) {
        if (home_pawns != home_) game_.chain.record(std::uint16_t(home_ & ~home_pawns));
        home_ = home_pawns;
    }
    /// The game's end: its last bits written to `out`; the replay's findings in `game`
    /// (all but its bytes).
    void finish(std::vector<std::uint8_t>& out, PackedGame& game);

private:
    PackedGame game_;            // the findings so far; its bytes are not used
    std::uint32_t pending_ = 0;  // bits not yet written, lowest first
    int pending_bits_ = 0;
    std::uint16_t home_;
};

/// The moves of a game as Games stores them (one byte a move), from the standard start or
/// `fen`, packed as the list keeps them.
PackedGame pack_stored_game(std::span<const std::uint8_t> moves,
                            std::optional<std::string_view> fen);

/// Collects the games one by one, then makes the list: the dates ranked, and the home-pawn
/// chain of every game not packed yet replayed on the data-parallel pool. Games are kept in
/// the order they are added.
class GameListBuilder {
public:
    /// Appends one game; values as stored in Games (material and mask keep their low bits).
    void add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
             std::optional<std::string_view> date, std::optional<std::string_view> result,
             std::span<const std::uint8_t> moves, std::optional<std::string_view> fen,
             std::int64_t pawn_home, std::int64_t white_material, std::int64_t black_material);
    /// The same with its moves packed already (pack_stored_game of the stored moves).
    void add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
             std::optional<std::string_view> date, std::optional<std::string_view> result,
             const PackedGame& moves, std::optional<std::string_view> fen, std::int64_t pawn_home,
             std::int64_t white_material, std::int64_t black_material);
    /// Appends every game of `games` as it is.
    void add(const GameList& games);
    std::size_t size() const { return list_.owned_.rows.size(); }
    /// The id of the last game added.
    std::optional<std::int32_t> last_id() const {
        if (ids_.empty()) return std::nullopt;
        return ids_.back();
    }
    GameList finish() &&;

private:
    GameList::Row& add_row(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
                           std::optional<std::string_view> date,
                           std::optional<std::string_view> fen);
    void add_moves(std::span<const std::uint8_t> bytes, bool packed);

    GameList list_;
    std::vector<std::int32_t> ids_;
    std::vector<std::int32_t> players_;                         // White and Black of each game
    std::unordered_map<std::string, std::uint32_t> date_keys_;  // each distinct date's key
    std::vector<std::uint32_t> row_dates_;  // each row's date key, 0 for none; ranked by finish()
    std::vector<std::uint64_t> raw_moves_at_;  // where each game's bytes start, and the end
    std::vector<bool> packed_;                 // each game's bytes are packed already
    std::vector<std::uint32_t> plies_;         // each game's plies that replay
};

/// The search file of the database at `database`.
std::filesystem::path search_file_of(const std::string& database);

/// Writes `games` (with their source) to `file` through a temporary file and a rename, so a
/// failure leaves no file or the old one whole. Io on failure.
Result<void> write_search_file(const GameList& games, const std::filesystem::path& file);

/// The list mapped from `file` when the file holds exactly the games of `expected` (the
/// same database file version) in this format with an intact checksum; nullopt otherwise.
std::optional<GameList> read_search_file(const std::filesystem::path& file,
                                         const DatabaseIdentity& expected);

}  // namespace tarvenel::db::search
