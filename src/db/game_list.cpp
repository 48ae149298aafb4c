#include "db/game_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <xxhash.h>

#include "app/log.h"
#include "db/encoding.h"
#include "db/parallel_sort.h"
#include "rules/bitboard.h"
#include "rules/fen.h"
#include "rules/position.h"

// Implementation notes. The search file is a header followed by the list's arrays, each
// starting on an 8-byte boundary, in the order of SECTIONS below; the rows are the in-memory
// Row structs byte for byte, so a mapped file is used as it is. The header holds the format,
// the identity of the database version, the array sizes and an XXH3 checksum of everything
// after it. Every row is checked once more after the checksum (offsets in range, dates and
// FEN marks consistent), so even a file that hashes right cannot send the scan out of bounds.
// The moves are packed while the list is built (PackedMoves): the replay that records each
// game's home-pawn chain knows the number of legal moves at every ply, so each index takes
// only the bits that number needs; a reader past a game's bytes gets a damaged move. Whole
// bytes are shared, not moves: a game's code is the same bits as any other's with the same
// moves up to there, so the leading bytes that many games have alike are kept once
// (share_openings) with no replay, and the replay reads those bytes and the game's own as one.

namespace tarvenel::db::search {
namespace fs = std::filesystem;

static_assert(sizeof(GameList::Row) == 12, "the search file stores rows as they are");
static_assert(sizeof(GameList::IdRun) == 16);
static_assert(sizeof(GameList::LongGame) == 24);

namespace {

constexpr std::string_view LOG_TARGET = "tarvenel::db::search";
constexpr char MAGIC[8] = {'T', 'V', 'G', 'A', 'M', 'E', 'S', '\n'};
constexpr std::uint32_t FORMAT = 6;

struct Header {
    char magic[8];
    std::uint32_t format;
    std::uint32_t row_size;
    DatabaseIdentity source;  // generation 0: it means nothing to another process
    std::uint64_t rows;
    std::uint64_t moves;
    std::uint64_t player_words;
    std::int64_t player_base;
    std::uint64_t player_bits;
    std::uint64_t date_words;
    std::uint64_t date_bits;
    std::uint64_t id_runs;
    std::uint64_t long_games;
    std::uint64_t dates;
    std::uint64_t date_chars;
    std::uint64_t fens;
    std::uint64_t fen_chars;
    std::uint64_t opening_words;
    std::uint64_t opening_bits;
    std::uint64_t openings;
    std::uint64_t opening_bytes;
    std::uint64_t checksum;  // XXH3 of every byte after the header
};
static_assert(sizeof(Header) % 8 == 0);

std::uint64_t padded(std::uint64_t n) { return (n + 7) & ~std::uint64_t(7); }

std::uint64_t nanoseconds(const struct timespec& t) {
    return std::uint64_t(t.tv_sec) * 1'000'000'000u + std::uint64_t(t.tv_nsec);
}

std::uint16_t home_pawns(const rules::Board& board) {
    const rules::Bitboard white =
        board.pieces(rules::WHITE, rules::PAWN) & rules::rank_bb(rules::RANK_2);
    const rules::Bitboard black =
        board.pieces(rules::BLACK, rules::PAWN) & rules::rank_bb(rules::RANK_7);
    return std::uint16_t((white >> 8) | ((black >> 48) << 8));
}

/// What the replay of one game learnt besides its packed moves.
struct Replayed {
    std::uint32_t plies = 0;
    bool damaged = false;
    HomePawnChain chain;
};

/// Packs the moves of one game (one byte a move, as in Games) into `out` while replaying them
/// from `pos`, each move in its PackedMoves code, and records the game's home-pawn chain. Stops
/// at a move that is not legal there (the game is marked damaged).
Replayed pack_game(std::span<const std::uint8_t> moves, rules::Position pos,
                   std::vector<std::uint8_t>& out) {
    MovePacker packer(home_pawns(pos.board()));
    rules::MoveList legal;
    for (std::uint8_t index : moves) {
        pos.legal_moves(legal);
        if (!packer.add(index, std::size_t(legal.size()), out)) break;
        pos.play(legal[index]);
        packer.played(home_pawns(pos.board()));
    }
    PackedGame packed;
    packer.finish(out, packed);
    return {packed.plies, packed.damaged, packed.chain};
}

/// pack_game from the game's start: the standard position, or `fen`. A start the search
/// cannot set up keeps no moves: no search reads them.
Replayed pack_from_start(std::span<const std::uint8_t> moves, std::optional<std::string_view> fen,
                         std::vector<std::uint8_t>& out) {
    if (!fen) return pack_game(moves, rules::Position(), out);
    auto setup = rules::read_fen(std::string(*fen));
    if (!setup) return {};
    auto position = encoding::start_position(*setup);
    if (!position) return {};
    return pack_game(moves, *position, out);
}

/// Completes a row with what the replay of its game learnt; its plies and bytes are set once
/// the moves of every game are in place.
void fill_row(GameList::Row& row, const Replayed& packed) {
    std::uint8_t flags = packed.damaged ? GameList::MOVES_DAMAGED : 0;
    if (!row.has_fen()) {  // the chain starts from the standard position
        row.order_low = std::uint32_t(packed.chain.order);
        row.order_high = std::uint32_t(packed.chain.order >> 32) & 0xFFFF;
        row.order_high |= std::uint32_t(packed.chain.known) << GameList::Row::KNOWN_SHIFT;
        if (packed.chain.complete) flags |= GameList::CHAIN_COMPLETE;
    }
    row.packed |= std::uint32_t(flags) << GameList::Row::FLAGS_SHIFT;
}

/// Maps `size` bytes of the open file read-only; nullptr on failure.
void* map_file(int fd, std::size_t size) {
    if (size == 0) return nullptr;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    return at == MAP_FAILED ? nullptr : at;
}

template <class T>
std::span<const T> section(const char*& at, std::uint64_t count) {
    std::span<const T> out(reinterpret_cast<const T*>(at), count);
    at += padded(count * sizeof(T));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identity

bool DatabaseIdentity::same_file_version(const DatabaseIdentity& other) const {
    DatabaseIdentity a = *this, b = other;
    a.generation = b.generation = 0;
    return a == b;
}

Result<DatabaseIdentity> identity_of_file(const std::string& path, std::uint64_t generation,
                                          std::uint32_t change_counter) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::io_errno(errno);
    DatabaseIdentity id;
    id.device = std::uint64_t(st.st_dev);
    id.inode = std::uint64_t(st.st_ino);
    id.generation = generation;
    id.size = std::uint64_t(st.st_size);
    id.modified_ns = nanoseconds(st.st_mtim);
    id.change_counter = change_counter;
    // Only stat(): the files are never opened here, as closing a handle would drop the locks
    // that this process's connections hold on them.
    if (::stat((path + "-wal").c_str(), &st) == 0) {
        id.log_size = std::uint64_t(st.st_size);
        id.log_modified_ns = nanoseconds(st.st_mtim);
    }
    return id;
}

RowResult row_result(std::optional<std::string_view> text) {
    if (!text) return RowResult::None;
    if (*text == "1-0") return RowResult::WhiteWins;
    if (*text == "0-1") return RowResult::BlackWins;
    if (*text == "1/2-1/2") return RowResult::Draw;
    return RowResult::Other;
}

// ---------------------------------------------------------------------------------------------
// The home-pawn chain

void HomePawnChain::record(std::uint16_t departed) {
    for (; departed; departed &= std::uint16_t(departed - 1)) {
        if (known == KEPT) {
            lost = true;
            return;
        }
        order |= std::uint64_t(__builtin_ctz(departed)) << (4 * known++);
    }
}

std::uint16_t HomePawnChain::first(int count) const {
    std::uint16_t set = 0;
    for (int i = 0; i < count; ++i) set |= std::uint16_t(1u << ((order >> (4 * i)) & 15));
    return set;
}

bool HomePawnChain::may_reach(std::uint16_t home) const {
    const std::uint16_t departed = std::uint16_t(~home);
    const int needed = __builtin_popcount(departed);
    if (known >= needed) return first(needed) == departed;
    if (complete) return false;
    return (first(known) & ~departed) == 0;
}

// ---------------------------------------------------------------------------------------------
// The list

GameList::GameList(GameList&& other) noexcept { *this = std::move(other); }

GameList& GameList::operator=(GameList&& other) noexcept {
    if (this == &other) return *this;
    if (mapping_) ::munmap(mapping_, mapping_size_);
    rows_ = std::exchange(other.rows_, {});
    moves_ = std::exchange(other.moves_, {});
    move_blocks_ = std::exchange(other.move_blocks_, {});
    players_ = std::exchange(other.players_, {});
    dates_ = std::exchange(other.dates_, {});
    id_runs_ = std::exchange(other.id_runs_, {});
    long_games_ = std::exchange(other.long_games_, {});
    player_base_ = std::exchange(other.player_base_, 0);
    date_offsets_ = std::exchange(other.date_offsets_, {});
    date_chars_ = std::exchange(other.date_chars_, {});
    fen_rows_ = std::exchange(other.fen_rows_, {});
    fen_offsets_ = std::exchange(other.fen_offsets_, {});
    fen_chars_ = std::exchange(other.fen_chars_, {});
    openings_ = std::exchange(other.openings_, {});
    opening_offsets_ = std::exchange(other.opening_offsets_, {});
    opening_bytes_ = std::exchange(other.opening_bytes_, {});
    owned_ = std::exchange(other.owned_, {});  // vectors keep their buffers: the spans hold
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
    source = std::exchange(other.source, std::nullopt);
    return *this;
}

GameList::~GameList() {
    if (mapping_) ::munmap(mapping_, mapping_size_);
}

void GameList::point_at_owned() {
    rows_ = owned_.rows;
    moves_ = owned_.moves;
    move_blocks_ = owned_.move_blocks;
    players_.words = owned_.players;
    dates_.words = owned_.dates;
    id_runs_ = owned_.id_runs;
    long_games_ = owned_.long_games;
    date_offsets_ = owned_.date_offsets;
    date_chars_ = owned_.date_chars;
    fen_rows_ = owned_.fen_rows;
    fen_offsets_ = owned_.fen_offsets;
    fen_chars_ = owned_.fen_chars;
    openings_.words = owned_.openings;
    opening_offsets_ = owned_.opening_offsets;
    opening_bytes_ = owned_.opening_bytes;
}

std::int32_t GameList::id(std::size_t i) const {
    const auto run =
        std::upper_bound(id_runs_.begin(), id_runs_.end(), std::uint64_t(i),
                         [](std::uint64_t row, const IdRun& r) { return row < r.row; });
    return std::int32_t(std::prev(run)->id + std::int64_t(i - std::prev(run)->row));
}

const GameList::LongGame& GameList::long_game(std::size_t i) const {
    // Every long row has its entry: the builder and the file's check see to it.
    return *std::lower_bound(
        long_games_.begin(), long_games_.end(), std::uint64_t(i),
        [](const LongGame& game, std::uint64_t row) { return game.row < row; });
}

std::optional<std::string_view> GameList::date(std::size_t i) const {
    const std::uint32_t rank = date_rank(i);
    if (rank == NO_DATE) return std::nullopt;
    const std::uint64_t from = date_offsets_[rank], to = date_offsets_[rank + 1];
    return std::string_view(date_chars_.data() + from, to - from);
}

std::uint32_t GameList::dates_before(std::string_view text, bool inclusive) const {
    // Binary search over the ranked distinct dates.
    std::uint32_t low = 0,
                  high = std::uint32_t(date_offsets_.empty() ? 0 : date_offsets_.size() - 1);
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        const std::string_view at(date_chars_.data() + date_offsets_[mid],
                                  date_offsets_[mid + 1] - date_offsets_[mid]);
        if (inclusive ? at <= text : at < text) low = mid + 1;
        else high = mid;
    }
    return low;
}

std::optional<std::string> GameList::fen(std::size_t i) const {
    if (!rows_[i].has_fen()) return std::nullopt;
    auto at = std::lower_bound(fen_rows_.begin(), fen_rows_.end(), std::uint64_t(i));
    if (at == fen_rows_.end() || *at != i) return std::nullopt;
    const std::size_t k = std::size_t(at - fen_rows_.begin());
    return std::string(fen_chars_.data() + fen_offsets_[k], fen_offsets_[k + 1] - fen_offsets_[k]);
}

std::size_t GameList::memory_bytes() const {
    return owned_.rows.capacity() * sizeof(Row) + owned_.moves.capacity() +
           owned_.id_runs.capacity() * sizeof(IdRun) +
           owned_.long_games.capacity() * sizeof(LongGame) +
           (owned_.move_blocks.capacity() + owned_.players.capacity() + owned_.dates.capacity() +
            owned_.date_offsets.capacity() + owned_.fen_rows.capacity() +
            owned_.fen_offsets.capacity() + owned_.openings.capacity() +
            owned_.opening_offsets.capacity()) *
               sizeof(std::uint64_t) +
           owned_.date_chars.capacity() + owned_.fen_chars.capacity() +
           owned_.opening_bytes.capacity();
}

// ---------------------------------------------------------------------------------------------
// Building

bool MovePacker::add(std::uint32_t index, std::size_t legal, std::vector<std::uint8_t>& out) {
    if (game_.damaged) return false;
    if (index >= legal || game_.plies == GameList::MAX_PLIES) {
        game_.damaged = true;
        return false;
    }
    if (legal > 1) {
        const PackedMoves::Code code = PackedMoves::code_of(legal);
        if (index < code.short_codes) {
            pending_ |= index << pending_bits_;
            pending_bits_ += code.short_bits;
        } else {
            const std::uint32_t above = index - code.short_codes;
            pending_ |= ((code.short_codes + above / 2) | (above % 2) << code.short_bits)
                        << pending_bits_;
            pending_bits_ += code.short_bits + 1;
        }
        for (; pending_bits_ >= 8; pending_bits_ -= 8, pending_ >>= 8)
            out.push_back(std::uint8_t(pending_));
    }
    ++game_.plies;
    return true;
}

void MovePacker::finish(std::vector<std::uint8_t>& out, PackedGame& game) {
    if (pending_bits_ > 0) out.push_back(std::uint8_t(pending_));
    pending_ = 0;
    pending_bits_ = 0;
    game.plies = game_.plies;
    game.damaged = game_.damaged;
    game.chain = game_.chain;
    game.chain.complete = !game_.damaged && !game_.chain.lost;
}

PackedGame pack_stored_game(std::span<const std::uint8_t> moves,
                            std::optional<std::string_view> fen) {
    PackedGame packed;
    const Replayed replayed = pack_from_start(moves, fen, packed.bytes);
    packed.plies = replayed.plies;
    packed.damaged = replayed.damaged;
    packed.chain = replayed.chain;
    return packed;
}

GameList::Row& GameListBuilder::add_row(std::int32_t id, std::int32_t white_id,
                                        std::int32_t black_id, std::optional<std::string_view> date,
                                        std::optional<std::string_view> fen) {
    auto& owned = list_.owned_;
    ids_.push_back(id);
    players_.push_back(white_id);
    players_.push_back(black_id);
    std::uint32_t key = 0;
    if (date) {
        auto [known, added] =
            date_keys_.try_emplace(std::string(*date), std::uint32_t(date_keys_.size() + 1));
        key = known->second;
    }
    row_dates_.push_back(key);
    plies_.push_back(0);
    if (fen) {
        if (owned.fen_offsets.empty()) owned.fen_offsets.push_back(0);
        owned.fen_rows.push_back(owned.rows.size());
        owned.fen_chars.insert(owned.fen_chars.end(), fen->begin(), fen->end());
        owned.fen_offsets.push_back(owned.fen_chars.size());
    }
    return owned.rows.emplace_back();
}

void GameListBuilder::add_moves(std::span<const std::uint8_t> bytes, bool packed) {
    auto& moves = list_.owned_.moves;
    if (raw_moves_at_.empty()) raw_moves_at_.push_back(0);
    moves.insert(moves.end(), bytes.begin(), bytes.end());
    raw_moves_at_.push_back(moves.size());
    packed_.push_back(packed);
}

namespace {

/// A row of what Games stores of a game (material and mask keep their low bits), before its
/// replay.
GameList::Row stored_row(std::optional<std::string_view> result, bool has_fen,
                         std::int64_t pawn_home, std::int64_t white_material,
                         std::int64_t black_material) {
    // A side's lowest material only ever rejects a query of less: kept at most 127, it stays
    // at or below the game's.
    auto material = [](std::int64_t value) {
        return std::uint32_t(std::clamp<std::int64_t>(value, 0, GameList::Row::MATERIAL_MASK));
    };
    GameList::Row row;
    const std::uint8_t flags = has_fen ? GameList::HAS_FEN : 0;
    using Row = GameList::Row;
    row.packed = material(white_material) << Row::WHITE_MATERIAL_SHIFT |
                 material(black_material) << Row::BLACK_MATERIAL_SHIFT |
                 std::uint32_t(row_result(result)) << Row::RESULT_SHIFT |
                 std::uint32_t(flags) << Row::FLAGS_SHIFT;
    if (has_fen) row.order_low = std::uint32_t(pawn_home & 0xFFFF);
    return row;
}

/// The shared openings of `games` (each game's packed bytes): a game starts with the longest
/// run of at most OPENING_BYTES bytes that at least OPENING_GAMES games start with. Sorted
/// by their bytes, the games that start alike are neighbours, so the run a game may take is
/// the most that any OPENING_GAMES neighbours around it have in common. The openings are
/// written to `offsets` and `bytes`; returns each game's opening + 1, 0 for none. None when
/// the column naming them would cost more than they save.
std::vector<std::uint64_t> share_openings(std::span<const std::string_view> games,
                                          std::vector<std::uint64_t>& offsets,
                                          std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t NEIGHBOURS = GameList::OPENING_GAMES;
    const std::size_t n = games.size();
    std::vector<std::uint64_t> chosen(n, 0);
    offsets.assign(1, 0);
    bytes.clear();
    if (n < NEIGHBOURS) return chosen;
    auto head = [&](std::size_t i) {
        return games[i].substr(0, std::min(games[i].size(), GameList::OPENING_BYTES));
    };
    // Game ids are 32-bit, so are the rows; ties in row order, so the list is the same each time.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    sort_in_parallel(order, [&](std::uint32_t a, std::uint32_t b) {
        const std::string_view x = head(a), y = head(b);
        return x != y ? x < y : a < b;
    });
    std::vector<std::uint8_t> common(n, 0);  // bytes games p - 1 and p of the order share
    for (std::size_t p = 1; p < n; ++p) {
        const std::string_view x = head(order[p - 1]), y = head(order[p]);
        const std::size_t shorter = std::min(x.size(), y.size());
        common[p] = std::uint8_t(std::mismatch(x.begin(), x.begin() + shorter, y.begin()).first -
                                 x.begin());
    }
    std::vector<std::uint8_t> length(n, 0);
    for (std::size_t first = 0; first + NEIGHBOURS <= n; ++first) {
        auto shared = std::uint8_t(GameList::OPENING_BYTES);
        for (std::size_t p = first + 1; p < first + NEIGHBOURS; ++p)
            shared = std::min(shared, common[p]);
        for (std::size_t p = first; p < first + NEIGHBOURS; ++p)
            length[p] = std::max(length[p], shared);
    }
    common = {};
    std::unordered_map<std::string_view, std::uint64_t> known;  // opening -> its number + 1
    std::uint64_t saved = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (length[p] == 0) continue;
        const std::string_view opening = games[order[p]].substr(0, length[p]);
        auto [entry, added] = known.try_emplace(opening, offsets.size());
        if (added) {
            bytes.insert(bytes.end(), opening.begin(), opening.end());
            offsets.push_back(bytes.size());
        }
        chosen[order[p]] = entry->second;
        saved += length[p];
    }
    const std::uint64_t bits = 64 - __builtin_clzll(std::uint64_t(offsets.size()));
    if (saved <= n * bits / 8 + bytes.size() + offsets.size() * sizeof(std::uint64_t)) {
        offsets.assign(1, 0);
        bytes.clear();
        std::fill(chosen.begin(), chosen.end(), 0);
    }
    return chosen;
}

}  // namespace

void GameListBuilder::add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
                          std::optional<std::string_view> date,
                          std::optional<std::string_view> result,
                          std::span<const std::uint8_t> moves, std::optional<std::string_view> fen,
                          std::int64_t pawn_home, std::int64_t white_material,
                          std::int64_t black_material) {
    add_row(id, white_id, black_id, date, fen) =
        stored_row(result, fen.has_value(), pawn_home, white_material, black_material);
    add_moves(moves, false);
}

void GameListBuilder::add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
                          std::optional<std::string_view> date,
                          std::optional<std::string_view> result, const PackedGame& moves,
                          std::optional<std::string_view> fen, std::int64_t pawn_home,
                          std::int64_t white_material, std::int64_t black_material) {
    GameList::Row& row = add_row(id, white_id, black_id, date, fen);
    row = stored_row(result, fen.has_value(), pawn_home, white_material, black_material);
    fill_row(row, {moves.plies, moves.damaged, moves.chain});
    plies_.back() = moves.plies;
    add_moves(moves.bytes, true);
}

void GameListBuilder::add(const GameList& games) {
    std::vector<std::uint8_t> moves;
    for (std::size_t i = 0; i < games.size(); ++i) {
        const auto fen = games.fen(i);
        GameList::Row& row =
            add_row(games.id(i), games.white_id(i), games.black_id(i), games.date(i),
                    fen ? std::optional<std::string_view>(*fen) : std::nullopt);
        row = games[i];
        plies_.back() = games.plies(i);
        const auto opening = games.opening(i);
        const auto own = games.moves_.subspan(games.moves_at(i), games.bytes(i));
        moves.assign(opening.begin(), opening.end());
        moves.insert(moves.end(), own.begin(), own.end());
        add_moves(moves, true);
    }
}

std::vector<std::uint64_t> BitColumn::pack(std::span<const std::uint64_t> values,
                                           std::uint32_t& bits) {
    const std::uint64_t high = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    bits = high == 0 ? 0 : std::uint32_t(64 - __builtin_clzll(high));
    std::vector<std::uint64_t> words(words_for(values.size(), bits), 0);
    for (std::size_t k = 0; bits && k < values.size(); ++k) {
        const std::uint64_t bit = std::uint64_t(k) * bits;
        words[bit / 64] |= values[k] << (bit % 64);
        if (bit % 64 + bits > 64) words[bit / 64 + 1] |= values[k] >> (64 - bit % 64);
    }
    return words;
}

GameList GameListBuilder::finish() && {
    auto& owned = list_.owned_;
    // Rank the distinct dates in byte order: a date filter then compares ranks.
    std::vector<std::pair<std::string_view, std::uint32_t>> distinct;  // date, key
    distinct.reserve(date_keys_.size());
    for (const auto& [text, key] : date_keys_) distinct.emplace_back(text, key);
    sort_in_parallel(distinct, std::less<>());
    std::vector<std::uint64_t> rank_of_key(distinct.size() + 1, 0);  // rank + 1, 0 for none
    owned.date_offsets.assign(1, 0);
    for (std::size_t rank = 0; rank < distinct.size(); ++rank) {
        const std::string_view d = distinct[rank].first;
        owned.date_chars.insert(owned.date_chars.end(), d.begin(), d.end());
        owned.date_offsets.push_back(owned.date_chars.size());
        rank_of_key[distinct[rank].second] = rank + 1;
    }
    distinct = {};
    date_keys_ = {};
    if (owned.fen_offsets.empty()) owned.fen_offsets.push_back(0);

    // The ids: runs that count up by one, one run for a database without gaps.
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (i == 0 || std::int64_t(ids_[i]) != std::int64_t(ids_[i - 1]) + 1)
            owned.id_runs.push_back({i, ids_[i]});
    ids_ = {};
    // The players: each id less the lowest, in as many bits as the highest needs.
    if (!players_.empty()) list_.player_base_ = *std::min_element(players_.begin(), players_.end());
    {
        std::vector<std::uint64_t> values(players_.size());
        for (std::size_t k = 0; k < players_.size(); ++k)
            values[k] = std::uint64_t(std::int64_t(players_[k]) - list_.player_base_);
        owned.players = BitColumn::pack(values, list_.players_.bits);
    }
    players_ = {};
    list_.point_at_owned();  // fen() reads the spans

    // Every game not packed yet replayed once, in blocks on the data-parallel pool: its moves
    // packed into its block's bytes (`at` keeps its offset there for now) and its chain recorded.
    constexpr std::size_t BLOCK = 4096;
    static_assert(BLOCK % GameList::BLOCK_ROWS == 0);
    std::vector<GameList::Row>& rows = owned.rows;
    std::vector<std::uint64_t> at(rows.size());
    std::vector<std::uint64_t> dates(rows.size());  // rank + 1, 0 for none
    // Each block hands its bytes over under `blocks_mutex`, and the caller takes it too before
    // it reads them and the rows: parallel_for returning orders the blocks before it already,
    // but Debian's TBB is not built with ThreadSanitizer, which sees that order only through
    // the mutex.
    std::mutex blocks_mutex;
    std::vector<std::vector<std::uint8_t>> blocks((rows.size() + BLOCK - 1) / BLOCK);
    tbb::parallel_for(std::size_t(0), blocks.size(), [&](std::size_t block) {
        std::vector<std::uint8_t> out;
        const std::size_t last = std::min(rows.size(), (block + 1) * BLOCK);
        for (std::size_t i = block * BLOCK; i != last; ++i) {
            dates[i] = rank_of_key[row_dates_[i]];
            const std::span<const std::uint8_t> moves(owned.moves.data() + raw_moves_at_[i],
                                                      raw_moves_at_[i + 1] - raw_moves_at_[i]);
            at[i] = out.size();
            if (packed_[i]) {  // packed by whoever had the game at hand
                out.insert(out.end(), moves.begin(), moves.end());
                continue;
            }
            const auto fen = rows[i].has_fen() ? list_.fen(i) : std::nullopt;
            const Replayed replayed = pack_from_start(
                moves, fen ? std::optional<std::string_view>(*fen) : std::nullopt, out);
            fill_row(rows[i], replayed);
            plies_[i] = replayed.plies;
        }
        const std::lock_guard lock(blocks_mutex);
        blocks[block] = std::move(out);
    });
    const std::lock_guard lock(blocks_mutex);
    owned.dates = BitColumn::pack(dates, list_.dates_.bits);
    dates = {};
    row_dates_ = {};
    packed_ = {};
    raw_moves_at_ = {};
    owned.moves = {};
    std::vector<std::string_view> packed(rows.size());  // each game's bytes in its block
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& block = blocks[i / BLOCK];
        const std::size_t end =
            (i + 1) % BLOCK != 0 && i + 1 != rows.size() ? at[i + 1] : block.size();
        packed[i] =
            std::string_view(reinterpret_cast<const char*>(block.data()) + at[i], end - at[i]);
    }
    at = {};
    const std::vector<std::uint64_t> openings =
        share_openings(packed, owned.opening_offsets, owned.opening_bytes);
    auto opening_size = [&](std::size_t i) {
        const std::uint64_t k = openings[i];
        return k == 0 ? 0 : owned.opening_offsets[k] - owned.opening_offsets[k - 1];
    };
    std::size_t total = PackedMoves::PAD;
    for (std::size_t i = 0; i < rows.size(); ++i) total += packed[i].size() - opening_size(i);
    owned.moves.reserve(total);
    owned.move_blocks.reserve((rows.size() + GameList::BLOCK_ROWS - 1) / GameList::BLOCK_ROWS);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % GameList::BLOCK_ROWS == 0) owned.move_blocks.push_back(owned.moves.size());
        const std::string_view own = packed[i].substr(opening_size(i));
        const std::uint64_t bytes = own.size();
        rows[i].order_high &=
            ~(GameList::LONG << GameList::Row::PLIES_SHIFT);  // a row taken from another list
        rows[i].packed &= ~GameList::LONG;
        if (plies_[i] < GameList::LONG && bytes < GameList::LONG) {
            rows[i].order_high |= plies_[i] << GameList::Row::PLIES_SHIFT;
            rows[i].packed |= std::uint32_t(bytes);
        } else {
            rows[i].order_high |= GameList::LONG << GameList::Row::PLIES_SHIFT;
            owned.long_games.push_back({i, bytes, plies_[i]});
        }
        owned.moves.insert(owned.moves.end(), own.begin(), own.end());
        if ((i + 1) % BLOCK == 0) blocks[i / BLOCK] = {};  // its games are in place
    }
    packed = {};
    blocks = {};
    owned.moves.resize(owned.moves.size() + PackedMoves::PAD, 0);
    owned.openings = BitColumn::pack(openings, list_.openings_.bits);
    plies_ = {};
    rows.shrink_to_fit();
    list_.point_at_owned();
    return std::move(list_);
}

// ---------------------------------------------------------------------------------------------
// The search file

fs::path search_file_of(const std::string& database) { return fs::path(database + ".search"); }

Result<void> write_search_file(const GameList& games, const fs::path& file) {
    if (!games.source) return Error::custom("a game list without its source");
    Header header{};
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.format = FORMAT;
    header.row_size = sizeof(GameList::Row);
    header.source = *games.source;
    header.source.generation = 0;
    header.rows = games.rows_.size();
    header.moves = games.moves_.size();
    header.player_words = games.players_.words.size();
    header.player_base = games.player_base_;
    header.player_bits = games.players_.bits;
    header.date_words = games.dates_.words.size();
    header.date_bits = games.dates_.bits;
    header.id_runs = games.id_runs_.size();
    header.long_games = games.long_games_.size();
    header.dates = games.date_offsets_.size() - 1;
    header.date_chars = games.date_chars_.size();
    header.fens = games.fen_rows_.size();
    header.fen_chars = games.fen_chars_.size();
    header.opening_words = games.openings_.words.size();
    header.opening_bits = games.openings_.bits;
    header.openings = games.shared_openings();
    header.opening_bytes = games.opening_bytes_.size();

    const std::pair<const void*, std::uint64_t> sections[] = {
        {games.rows_.data(), games.rows_.size_bytes()},
        {games.moves_.data(), games.moves_.size_bytes()},
        {games.move_blocks_.data(), games.move_blocks_.size_bytes()},
        {games.players_.words.data(), games.players_.words.size_bytes()},
        {games.dates_.words.data(), games.dates_.words.size_bytes()},
        {games.id_runs_.data(), games.id_runs_.size_bytes()},
        {games.long_games_.data(), games.long_games_.size_bytes()},
        {games.date_offsets_.data(), games.date_offsets_.size_bytes()},
        {games.date_chars_.data(), games.date_chars_.size_bytes()},
        {games.fen_rows_.data(), games.fen_rows_.size_bytes()},
        {games.fen_offsets_.data(), games.fen_offsets_.size_bytes()},
        {games.fen_chars_.data(), games.fen_chars_.size_bytes()},
        {games.openings_.words.data(), games.openings_.words.size_bytes()},
        {games.opening_offsets_.data(), games.opening_offsets_.size_bytes()},
        {games.opening_bytes_.data(), games.opening_bytes_.size_bytes()},
    };
    static constexpr char zeros[8] = {};
    XXH3_state_t* hash = XXH3_createState();
    XXH3_64bits_reset(hash);
    for (const auto& [data, size] : sections) {
        if (size) XXH3_64bits_update(hash, data, size);
        XXH3_64bits_update(hash, zeros, padded(size) - size);
    }
    header.checksum = XXH3_64bits_digest(hash);
    XXH3_freeState(hash);

    const fs::path temporary = fs::path(file).concat(fmt::format(".{}.tmp", ::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        for (const auto& [data, size] : sections) {
            if (size) out.write(static_cast<const char*>(data), std::streamsize(size));
            out.write(zeros, std::streamsize(padded(size) - size));
        }
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return Error::io_errno(errno ? errno : EIO);
        }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return Error::io(ec);
    }
    return {};
}

std::optional<GameList> read_search_file(const fs::path& file, const DatabaseIdentity& expected) {
    auto refuse = [&](std::string_view why) -> std::optional<GameList> {
        log::info(LOG_TARGET, "search file {} not used: {}", file.string(), why);
        return std::nullopt;
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;  // none yet
    struct stat st {};
    Header header{};
    const bool read_header = ::fstat(fd, &st) == 0 && std::uint64_t(st.st_size) >= sizeof header &&
                             ::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header);
    if (!read_header) {
        ::close(fd);
        return refuse("too short");
    }
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0 || header.format != FORMAT ||
        header.row_size != sizeof(GameList::Row)) {
        ::close(fd);
        return refuse("another format");
    }
    if (!header.source.same_file_version(expected)) {
        ::close(fd);
        return refuse("made from another version of the database");
    }
    constexpr std::uint64_t LIMIT = std::uint64_t(1) << 48;  // no sum below can overflow
    const std::uint64_t blocks = (header.rows + GameList::BLOCK_ROWS - 1) / GameList::BLOCK_ROWS;
    if (header.rows > LIMIT || header.moves > LIMIT || header.moves == 0 || header.dates > LIMIT ||
        header.date_chars > LIMIT || header.fens > LIMIT || header.fen_chars > LIMIT ||
        header.openings > LIMIT || header.opening_bytes > LIMIT || header.player_bits > 32 ||
        header.date_bits > 32 || header.opening_bits > 32 ||
        header.opening_words != BitColumn::words_for(header.rows, header.opening_bits) ||
        header.player_words != BitColumn::words_for(2 * header.rows, header.player_bits) ||
        header.date_words != BitColumn::words_for(header.rows, header.date_bits) ||
        header.id_runs > header.rows || (header.rows > 0) != (header.id_runs > 0) ||
        header.long_games > header.rows || header.moves < PackedMoves::PAD ||
        header.player_base < std::numeric_limits<std::int32_t>::min() ||
        header.player_base > std::numeric_limits<std::int32_t>::max()) {
        ::close(fd);
        return refuse("damaged");
    }
    const std::uint64_t body =
        padded(header.rows * sizeof(GameList::Row)) + padded(header.moves) + blocks * 8 +
        header.player_words * 8 + header.date_words * 8 + header.id_runs * sizeof(GameList::IdRun) +
        header.long_games * sizeof(GameList::LongGame) + padded((header.dates + 1) * 8) +
        padded(header.date_chars) + padded(header.fens * 8) + padded((header.fens + 1) * 8) +
        padded(header.fen_chars) + header.opening_words * 8 + padded((header.openings + 1) * 8) +
        padded(header.opening_bytes);
    if (std::uint64_t(st.st_size) != sizeof header + body) {
        ::close(fd);
        return refuse("damaged");
    }
    GameList list;
    list.mapping_size_ = std::size_t(st.st_size);
    list.mapping_ = map_file(fd, list.mapping_size_);
    ::close(fd);
    if (!list.mapping_) {
        list.mapping_size_ = 0;
        return refuse("cannot be mapped");
    }
    const char* at = static_cast<const char*>(list.mapping_) + sizeof header;
    if (XXH3_64bits(at, body) != header.checksum) return refuse("damaged");
    list.rows_ = section<GameList::Row>(at, header.rows);
    list.moves_ = section<std::uint8_t>(at, header.moves);
    list.move_blocks_ = section<std::uint64_t>(at, blocks);
    list.players_ = {section<std::uint64_t>(at, header.player_words),
                     std::uint32_t(header.player_bits)};
    list.dates_ = {section<std::uint64_t>(at, header.date_words), std::uint32_t(header.date_bits)};
    list.id_runs_ = section<GameList::IdRun>(at, header.id_runs);
    list.long_games_ = section<GameList::LongGame>(at, header.long_games);
    list.player_base_ = header.player_base;
    list.date_offsets_ = section<std::uint64_t>(at, header.dates + 1);
    list.date_chars_ = section<char>(at, header.date_chars);
    list.fen_rows_ = section<std::uint64_t>(at, header.fens);
    list.fen_offsets_ = section<std::uint64_t>(at, header.fens + 1);
    list.fen_chars_ = section<char>(at, header.fen_chars);
    list.openings_ = {section<std::uint64_t>(at, header.opening_words),
                      std::uint32_t(header.opening_bits)};
    list.opening_offsets_ = section<std::uint64_t>(at, header.openings + 1);
    list.opening_bytes_ = section<std::uint8_t>(at, header.opening_bytes);

    // The arrays agree with each other.
    auto ascending = [](std::span<const std::uint64_t> offsets, std::uint64_t end) {
        return !offsets.empty() && offsets.front() == 0 && offsets.back() == end &&
               std::is_sorted(offsets.begin(), offsets.end());
    };
    if (!ascending(list.date_offsets_, header.date_chars) ||
        !ascending(list.fen_offsets_, header.fen_chars) ||
        !ascending(list.opening_offsets_, header.opening_bytes) ||
        !std::is_sorted(list.fen_rows_.begin(), list.fen_rows_.end()) ||
        (!list.fen_rows_.empty() && list.fen_rows_.back() >= header.rows))
        return refuse("damaged");
    // Every long row has its entry in the table of long games, and only they do.
    std::uint64_t long_rows = 0;
    for (const auto& row : list.rows_) long_rows += row.is_long();
    for (std::size_t k = 0; k < list.long_games_.size(); ++k) {
        const auto& game = list.long_games_[k];
        if ((k > 0 && game.row <= list.long_games_[k - 1].row) || game.row >= header.rows ||
            !list.rows_[game.row].is_long() || game.plies > GameList::MAX_PLIES ||
            game.bytes > header.moves)
            return refuse("damaged");
    }
    if (long_rows != header.long_games) return refuse("damaged");
    // Runs of ids start at the first row, ascend, and count within 32 bits.
    constexpr std::int64_t ID_MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t ID_MAX = std::numeric_limits<std::int32_t>::max();
    for (std::size_t r = 0; r < list.id_runs_.size(); ++r) {
        const auto& run = list.id_runs_[r];
        const std::uint64_t end =
            r + 1 < list.id_runs_.size() ? list.id_runs_[r + 1].row : header.rows;
        if ((r == 0 ? run.row != 0 : run.row <= list.id_runs_[r - 1].row) || end <= run.row ||
            run.id < ID_MIN || run.id > ID_MAX || std::int64_t(end - run.row - 1) > ID_MAX - run.id)
            return refuse("damaged");
    }
    // Each block's games fill the bytes up to the next block's exactly, so no game's moves
    // reach past the array.
    std::atomic<bool> sound{true};
    std::atomic<std::uint64_t> with_fen{0};
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, list.move_blocks_.size(), 64),
        [&](const tbb::blocked_range<std::size_t>& range) {
            std::uint64_t fens = 0;
            for (std::size_t block = range.begin(); block != range.end(); ++block) {
                const std::uint64_t end = block + 1 < list.move_blocks_.size()
                                              ? list.move_blocks_[block + 1]
                                              : list.moves_end();
                std::uint64_t at = list.move_blocks_[block];
                const std::size_t last =
                    std::min<std::size_t>(list.rows_.size(), (block + 1) * GameList::BLOCK_ROWS);
                for (std::size_t i = block * GameList::BLOCK_ROWS; i != last; ++i) {
                    const auto& row = list.rows_[i];
                    at += list.bytes(i);
                    if (list.dates_.at(i) > header.dates ||
                        list.openings_.at(i) > header.openings ||
                        std::uint8_t(row.result()) > std::uint8_t(RowResult::None) ||
                        row.chain().known > HomePawnChain::KEPT ||
                        list.player_base_ + std::int64_t(list.players_.at(2 * i)) > ID_MAX ||
                        list.player_base_ + std::int64_t(list.players_.at(2 * i + 1)) > ID_MAX) {
                        sound = false;
                        return;
                    }
                    fens += row.has_fen();
                }
                if (list.move_blocks_[block] > end || at != end) {
                    sound = false;
                    return;
                }
            }
            with_fen += fens;
        });
    if (!sound || with_fen != header.fens ||
        !std::all_of(list.fen_rows_.begin(), list.fen_rows_.end(),
                     [&](std::uint64_t i) { return list.rows_[i].has_fen(); }))
        return refuse("damaged");
    list.source = expected;
    return list;
}

}  // namespace tarvenel::db::search
