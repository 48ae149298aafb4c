#pragma once
// The position search: which games of a game database reach a position (exactly, or as a
// pattern of pieces), with per-move statistics of what was played next and up to ten of the
// games; and the existence test of game analysis. Games are scanned from an in-memory list of
// the database's rows on the data-parallel pool, results are kept in a bounded cache; both
// remember the database they came from and go stale when a command writes to it.
//
// Two permits: every search and existence test holds one while it runs, and a scan stops as
// soon as none is free, so a newer search stops an older one ("Search stopped").

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "wire/wire.h"
#include "db/models.h"
#include "db/search_state.h"
#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"
#include "rules/board.h"
#include "rules/position.h"

namespace tarvenel::db::search {

/// Payload of "search_progress".
struct ProgressPayload {
    double progress = 0;
    std::string id;
    bool finished = false;
};

/// A position query made ready for the scan.
struct PositionQuery {
    enum class Kind { Exact, Partial };
    Kind kind = Kind::Exact;
    rules::Board board;
    rules::Color turn = rules::WHITE;
    /// Home-rank pawns of the query: exactly these for Exact, at least these for Partial.
    std::uint16_t pawn_home = 0;
    std::uint8_t white_material = 0;
    std::uint8_t black_material = 0;
    /// Pawns, knights, bishops, rooks and queens of each side (by PieceKind): exactly these
    /// for Exact, at least these for Partial.
    std::array<std::array<std::uint8_t, rules::KING>, rules::COLOR_NB> pieces{};

    bool matches(const rules::Position& position) const;
};

/// Reads the FEN ("exact": as a legal position, castling in Chess960 mode; "partial": any
/// placement). Fen, ChessPosition, or Custom for a type other than "exact" or "partial".
Result<PositionQuery> convert_position_query(const PositionQueryJs& query);

/// Bit f: a white pawn on rank 2 of file f; bit 8 + f: a black pawn on rank 7.
std::uint16_t pawn_home_mask(const rules::Board& board);
/// Pawns 1, knights and bishops 3, rooks 5, queens 9.
std::uint8_t material(const rules::Board& board, rules::Color color);

/// The move played after the first position of the game that matches: its SAN, "*" when that
/// position ended the game, nullopt when none matches. Fen or ChessPosition for a start
/// position that does not read, Custom for a move byte that is no legal-move index.
Result<std::optional<std::string>> get_move_after_match(std::span<const std::uint8_t> moves,
                                                        const std::optional<std::string>& fen,
                                                        const PositionQuery& query);

/// The body of `search_position`: the statistics and up to ten games of `file` that reach
/// the query's position. Errors: those of get_db_or_create, Fen / ChessPosition / Custom for
/// a position that does not convert, Database, SearchStopped.
asio::awaitable<Result<std::pair<std::vector<PositionStats>, std::vector<NormalizedGame>>>>
search_position(std::filesystem::path file, GameQueryJs query, std::string tab_id, App& app,
                Databases& state);

/// Whether some game of the database at `path` reaches the position `fen` (exact match;
/// castling rights, en passant square and move counters are not compared). Errors: those of
/// get_db_or_create; Fen or ChessPosition for a FEN that is no legal position; Database when
/// the games cannot be loaded; SearchStopped when a newer search took the permits before an
/// answer was certain (then nothing is known: set no novelty mark).
asio::awaitable<Result<bool>> is_position_in_db(App& app, Databases& state, std::string path,
                                                std::string fen);

}  // namespace tarvenel::db::search

namespace tarvenel::db {
/// The body of `clear_games`: the game list is emptied now when no scan holds it, else as it
/// is next taken. Never waits.
void clear_games(Databases& state);
}  // namespace tarvenel::db

template <>
struct tarvenel::wire::Record<tarvenel::db::search::PositionStats> {
    using T = tarvenel::db::search::PositionStats;
    static constexpr std::string_view name = "PositionStats";
    static constexpr auto fields =
        std::make_tuple(field("move", &T::move), field("white", &T::white), field("draw", &T::draw),
                        field("black", &T::black));
};
template <>
struct tarvenel::wire::Record<tarvenel::db::search::ProgressPayload> {
    using T = tarvenel::db::search::ProgressPayload;
    static constexpr std::string_view name = "ProgressPayload";
    static constexpr auto fields = std::make_tuple(
        field("progress", &T::progress), field("id", &T::id), field("finished", &T::finished));
};
