#pragma once
// The records of the game-database commands as they cross the command boundary: the list
// filters the user interface sends (games, players, tournaments, with their paging), the
// rows the core answers with, and the key of the position-search result cache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "wire/wire.h"

namespace tarvenel::db {

// ---------------------------------------------------------------------------------------------
// Filters and paging

enum class GameSort : std::uint8_t { Id, Date, WhiteElo, BlackElo, PlyCount };
enum class PlayerSort : std::uint8_t { Id, Name, Elo };
enum class TournamentSort : std::uint8_t { Id, Name };
enum class SortDirection : std::uint8_t { Asc, Desc };
/// Which colours player1 and player2 of a game filter stand for.
enum class Sides : std::uint8_t { BlackWhite, WhiteBlack, Any };
/// A game's result seen from one player.
enum class GameOutcome : std::uint8_t { Won, Drawn, Lost };

/// Paging and sorting of a list; `page` counts from 1.
template <class SortT>
struct QueryOptions {
    bool skip_count = false;
    std::optional<std::int32_t> page;
    std::optional<std::int32_t> page_size;
    SortT sort{};
    SortDirection direction = SortDirection::Asc;
    bool operator==(const QueryOptions&) const = default;
};

/// An inclusive range of ECO codes ("E60" to "E99").
struct EcoRange {
    std::string start;
    std::string end;
    bool operator==(const EcoRange&) const = default;
};

/// A position the games must reach; `type` is "exact" or "partial" (wire key "type_").
struct PositionQueryJs {
    std::string fen;
    std::string type;
    bool operator==(const PositionQueryJs&) const = default;
};

using Range = std::pair<std::int32_t, std::int32_t>;  // low, high

/// The game filter. Every field is optional and an absent field does not filter.
struct GameQueryJs {
    std::optional<QueryOptions<GameSort>> options;
    std::optional<std::int32_t> player1;
    std::optional<std::int32_t> player2;
    std::optional<std::int32_t> tournament_id;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<Range> range1;
    std::optional<Range> range2;
    std::optional<Sides> sides;
    std::optional<std::string> outcome;
    std::optional<PositionQueryJs> position;
    std::optional<std::string> wanted_result;
    std::optional<std::vector<EcoRange>> eco_ranges;
    /// Field by field, texts byte for byte, no normalisation.
    bool operator==(const GameQueryJs&) const = default;
};

/// Covers every field in order; an absent field hashes differently from a present one.
std::size_t hash_value(const GameQueryJs& query);

struct PlayerQuery {
    QueryOptions<PlayerSort> options;
    std::optional<std::string> name;
    std::optional<Range> range;
};

struct TournamentQuery {
    QueryOptions<TournamentSort> options;
    std::optional<std::string> name;
};

// ---------------------------------------------------------------------------------------------
// Answers

/// A game result as the user interface shows it.
enum class Outcome : std::uint8_t { WhiteWins, BlackWins, Draw, Unknown };

/// The exact texts "1-0", "0-1", "1/2-1/2", "*"; anything else is no outcome.
std::optional<Outcome> outcome_from_text(std::string_view text);

/// One page of a list; `count` is absent when the query asked to skip counting.
template <class T>
struct QueryResponse {
    std::vector<T> data;
    std::optional<std::int32_t> count;
};

/// One game as the user interface lists it.
struct NormalizedGame {
    std::int32_t id = 0;
    std::string fen;
    std::string event;
    std::int32_t event_id = 0;
    std::string site;
    std::int32_t site_id = 0;
    std::optional<std::string> date;
    std::optional<std::string> time;
    std::optional<std::string> round;
    std::string white;
    std::int32_t white_id = 0;
    std::optional<std::int32_t> white_elo;
    std::string black;
    std::int32_t black_id = 0;
    std::optional<std::int32_t> black_elo;
    Outcome result = Outcome::Unknown;
    std::optional<std::string> time_control;
    std::optional<std::string> eco;
    std::optional<std::int32_t> ply_count;
    std::string moves;  // SAN texts joined by single blanks
    bool puzzle_analysed = false;
    bool operator==(const NormalizedGame&) const = default;
};

/// A row of Players.
struct Player {
    std::int32_t id = 0;
    std::optional<std::string> name;
    std::optional<std::int32_t> elo;
    bool operator==(const Player&) const = default;
};

/// A row of Events (a tournament).
struct Event {
    std::int32_t id = 0;
    std::optional<std::string> name;
    bool operator==(const Event&) const = default;
};

/// The thirty columns of the game join: the game's twenty, White's and Black's player rows,
/// the event and the site. Columns that files of this program never leave NULL hold their
/// empty value when another program's file does.
struct JoinedGameRow {
    std::int32_t id = 0;
    std::int32_t event_id = 0;
    std::int32_t site_id = 0;
    std::optional<std::string> date;
    std::optional<std::string> utc_time;
    std::optional<std::string> round;
    std::int32_t white_id = 0;
    std::optional<std::int32_t> white_elo;
    std::int32_t black_id = 0;
    std::optional<std::int32_t> black_elo;
    std::int32_t white_material = 0;
    std::int32_t black_material = 0;
    std::optional<std::string> result;
    std::optional<std::string> time_control;
    std::optional<std::string> eco;
    std::optional<std::int32_t> ply_count;
    std::optional<std::string> fen;
    std::vector<std::uint8_t> moves;
    std::int32_t pawn_home = 0;
    std::int32_t puzzle_analysed = 0;
    Player white;
    Player black;
    Event event;
    Event site;
};

/// The game as the user interface lists it: the start position written as FEN again (the
/// stored text unchanged when it does not read as FEN), the moves replayed into SAN (empty
/// when the bytes or the start position do not replay), an unknown result as "*", a missing
/// name as the empty text. Never fails.
NormalizedGame normalize_game(const JoinedGameRow& row);

// ---------------------------------------------------------------------------------------------
// ECO codes

struct EcoCode {
    char letter = 'A';
    int number = 0;
    bool operator==(const EcoCode&) const = default;
};

/// "c20" -> C20, " B7 " -> B07, "A+5" -> A05; none unless it is a letter A to E followed by a
/// number from 0 to 99 (after trimming white space and upper-casing).
std::optional<EcoCode> parse_eco_code(std::string_view text);

/// The codes of the ranges in order ("B20" to "B22" gives B20, B21, B22), each code once:
/// overlapping ranges add a code only the first time, so at most 500 codes come back. A
/// range that does not parse, or ends before it starts, adds nothing.
std::vector<std::string> expand_eco_ranges(const std::vector<EcoRange>& ranges);

// ---------------------------------------------------------------------------------------------
// The key of the position-search result cache

/// A game filter and a database path. Paths compare by their components: doubled
/// separators, a trailing separator and "." components make no difference.
struct SearchCacheKey {
    GameQueryJs query;
    std::filesystem::path path;
    bool operator==(const SearchCacheKey& other) const;
};

/// The components by which database paths compare ("a//./b/" -> {"a", "b"}).
std::vector<std::string> path_components(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
std::size_t hash_path(const std::filesystem::path& path);
std::size_t hash_value(const SearchCacheKey& key);

/// Hashing and equality in the form a concurrent hash map takes them.
struct SearchCacheKeyCompare {
    static std::size_t hash(const SearchCacheKey& key) { return hash_value(key); }
    static bool equal(const SearchCacheKey& a, const SearchCacheKey& b) { return a == b; }
};

}  // namespace tarvenel::db

template <>
struct std::hash<tarvenel::db::GameQueryJs> {
    std::size_t operator()(const tarvenel::db::GameQueryJs& q) const { return hash_value(q); }
};
template <>
struct std::hash<tarvenel::db::SearchCacheKey> {
    std::size_t operator()(const tarvenel::db::SearchCacheKey& k) const { return hash_value(k); }
};

// ---------------------------------------------------------------------------------------------
// Wire declarations

namespace tarvenel::wire {

template <class T, std::size_t N>
using EnumValues = std::array<std::pair<T, std::string_view>, N>;

template <>
struct Enum<db::GameSort> {
    static constexpr std::string_view name = "GameSort";
    static constexpr EnumValues<db::GameSort, 5> values{{{db::GameSort::Id, "id"},
                                                         {db::GameSort::Date, "date"},
                                                         {db::GameSort::WhiteElo, "whiteElo"},
                                                         {db::GameSort::BlackElo, "blackElo"},
                                                         {db::GameSort::PlyCount, "ply_count"}}};
};
template <>
struct Enum<db::PlayerSort> {
    static constexpr std::string_view name = "PlayerSort";
    static constexpr EnumValues<db::PlayerSort, 3> values{
        {{db::PlayerSort::Id, "id"}, {db::PlayerSort::Name, "name"}, {db::PlayerSort::Elo, "elo"}}};
};
template <>
struct Enum<db::TournamentSort> {
    static constexpr std::string_view name = "TournamentSort";
    static constexpr EnumValues<db::TournamentSort, 2> values{
        {{db::TournamentSort::Id, "id"}, {db::TournamentSort::Name, "name"}}};
};
template <>
struct Enum<db::SortDirection> {
    static constexpr std::string_view name = "SortDirection";
    static constexpr EnumValues<db::SortDirection, 2> values{
        {{db::SortDirection::Asc, "asc"}, {db::SortDirection::Desc, "desc"}}};
};
template <>
struct Enum<db::Sides> {
    static constexpr std::string_view name = "Sides";
    static constexpr EnumValues<db::Sides, 3> values{{{db::Sides::BlackWhite, "BlackWhite"},
                                                      {db::Sides::WhiteBlack, "WhiteBlack"},
                                                      {db::Sides::Any, "Any"}}};
};
template <>
struct Enum<db::GameOutcome> {
    static constexpr std::string_view name = "GameOutcome";
    static constexpr EnumValues<db::GameOutcome, 3> values{{{db::GameOutcome::Won, "Won"},
                                                            {db::GameOutcome::Drawn, "Drawn"},
                                                            {db::GameOutcome::Lost, "Lost"}}};
};
template <>
struct Enum<db::Outcome> {
    static constexpr std::string_view name = "Outcome";
    static constexpr EnumValues<db::Outcome, 4> values{{{db::Outcome::WhiteWins, "1-0"},
                                                        {db::Outcome::BlackWins, "0-1"},
                                                        {db::Outcome::Draw, "1/2-1/2"},
                                                        {db::Outcome::Unknown, "*"}}};
};

template <class S>
struct Record<db::QueryOptions<S>> {
    using T = db::QueryOptions<S>;
    static constexpr std::string_view name = "QueryOptions";
    static constexpr std::array<std::string_view, 1> type_params{"SortT"};
    using type_args = std::tuple<S>;
    template <class... P>
    using generic = db::QueryOptions<P...>;
    static constexpr auto fields =
        std::make_tuple(field("skipCount", &T::skip_count), field("page", &T::page),
                        field("pageSize", &T::page_size), field("sort", &T::sort),
                        field("direction", &T::direction));
};

template <>
struct Record<db::EcoRange> {
    using T = db::EcoRange;
    static constexpr std::string_view name = "EcoRange";
    static constexpr auto fields =
        std::make_tuple(field("start", &T::start), field("end", &T::end));
};

template <>
struct Record<db::PositionQueryJs> {
    using T = db::PositionQueryJs;
    static constexpr std::string_view name = "PositionQueryJs";
    static constexpr auto fields = std::make_tuple(field("fen", &T::fen), field("type_", &T::type));
};

template <>
struct Record<db::GameQueryJs> {
    using T = db::GameQueryJs;
    static constexpr std::string_view name = "GameQueryJs";
    static constexpr auto fields = std::make_tuple(
        field("options", &T::options), field("player1", &T::player1), field("player2", &T::player2),
        field("tournament_id", &T::tournament_id), field("start_date", &T::start_date),
        field("end_date", &T::end_date), field("range1", &T::range1), field("range2", &T::range2),
        field("sides", &T::sides), field("outcome", &T::outcome), field("position", &T::position),
        field("wanted_result", &T::wanted_result), field("eco_ranges", &T::eco_ranges));
};

template <>
struct Record<db::PlayerQuery> {
    using T = db::PlayerQuery;
    static constexpr std::string_view name = "PlayerQuery";
    static constexpr auto fields = std::make_tuple(
        field("options", &T::options), field("name", &T::name), field("range", &T::range));
};

template <>
struct Record<db::TournamentQuery> {
    using T = db::TournamentQuery;
    static constexpr std::string_view name = "TournamentQuery";
    static constexpr auto fields =
        std::make_tuple(field("options", &T::options), field("name", &T::name));
};

template <class E>
struct Record<db::QueryResponse<E>> {
    using T = db::QueryResponse<E>;
    static constexpr std::string_view name = "QueryResponse";
    static constexpr std::array<std::string_view, 1> type_params{"T"};
    using type_args = std::tuple<E>;
    template <class... P>
    using generic = db::QueryResponse<P...>;
    static constexpr auto fields =
        std::make_tuple(field("data", &T::data), field("count", &T::count));
};

template <>
struct Record<db::NormalizedGame> {
    using T = db::NormalizedGame;
    static constexpr std::string_view name = "NormalizedGame";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("fen", &T::fen), field("event", &T::event),
        field("event_id", &T::event_id), field("site", &T::site), field("site_id", &T::site_id),
        omittable_field("date", &T::date), omittable_field("time", &T::time),
        omittable_field("round", &T::round), field("white", &T::white),
        field("white_id", &T::white_id), omittable_field("white_elo", &T::white_elo),
        field("black", &T::black), field("black_id", &T::black_id),
        omittable_field("black_elo", &T::black_elo), field("result", &T::result),
        omittable_field("time_control", &T::time_control), omittable_field("eco", &T::eco),
        omittable_field("ply_count", &T::ply_count), field("moves", &T::moves),
        field("puzzle_analysed", &T::puzzle_analysed));
};

template <>
struct Record<db::Player> {
    using T = db::Player;
    static constexpr std::string_view name = "Player";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("elo", &T::elo));
};

template <>
struct Record<db::Event> {
    using T = db::Event;
    static constexpr std::string_view name = "Event";
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name));
};

}  // namespace tarvenel::wire
