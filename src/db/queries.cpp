#include "db/queries.h"

#include <algorithm>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "db/mod.h"
#include "db/schema.h"

namespace tarvenel::db {
namespace {

using sql::column;
using sql::Column;
using sql::Value;

const Column kGameId = column("Games", "ID");

Value text(std::string_view s) { return Value(std::string(s)); }
Value number(std::int64_t n) { return Value(n); }

/// Prepares and binds a built query.
Result<sql::Statement> statement_of(sql::Connection& connection, const sql::Query& query) {
    auto statement = sql::prepare(connection, query);
    if (!statement) return to_error(statement.error());
    return std::move(*statement);
}

/// Calls `row` for every row of the statement.
template <class F>
Result<void> for_each_row(sql::Statement& statement, F&& row) {
    for (;;) {
        auto more = statement.step();
        if (!more) return to_error(more.error());
        if (!*more) return {};
        row(statement);
    }
}

/// Runs a statement that writes; its rows, if any, are ignored.
Result<void> run(sql::Connection& connection, const sql::Query& query) {
    auto statement = statement_of(connection, query);
    if (!statement) return std::move(statement).error();
    if (auto done = statement->run(); !done) return to_error(done.error());
    return {};
}

/// The single integer of a count statement (0 for no row).
Result<std::int64_t> count_of(sql::Connection& connection, const sql::Query& query) {
    auto statement = statement_of(connection, query);
    if (!statement) return std::move(statement).error();
    auto row = statement->step();
    if (!row) return to_error(row.error());
    return *row ? statement->column_int64(0) : 0;
}

std::int32_t clamp_count(std::int64_t count) {
    return std::int32_t(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

sql::Order order_of(SortDirection direction) {
    return direction == SortDirection::Asc ? sql::Order::asc : sql::Order::desc;
}

void apply_paging(sql::Select& select, const Paging& paging) {
    if (paging.limit) select.limit(*paging.limit);
    if (paging.offset) select.offset(*paging.offset);
}

/// Adds `c` to an optional running condition: (w AND c).
void add(std::optional<sql::Condition>& where, sql::Condition c) {
    where = where ? sql::both(std::move(*where), std::move(c)) : std::move(c);
}

Value range_low(const Range& r) { return number(r.first); }
Value range_high(const Range& r) { return number(r.second); }

const Column kPlayerId = column("Players", "ID");
const Column kPlayerName = column("Players", "Name");
const Column kPlayerElo = column("Players", "Elo");
const std::string kPlayerColumns = sql::column_list({kPlayerId, kPlayerName, kPlayerElo});

Player read_player(const sql::Statement& s) {
    return Player{s.get<std::int32_t>(0), s.get<std::optional<std::string>>(1),
                  s.get<std::optional<std::int32_t>>(2)};
}

sql::Select player_by_id(std::int32_t id) {
    sql::Select select(kPlayerColumns, sql::table("Players"));
    select.where(sql::eq(kPlayerId, number(id))).limit(1);
    return select;
}

Result<std::optional<Player>> find_player(sql::Connection& connection, std::int32_t id) {
    auto statement = statement_of(connection, player_by_id(id).build());
    if (!statement) return std::move(statement).error();
    auto row = statement->step();
    if (!row) return to_error(row.error());
    if (!*row) return std::optional<Player>();
    return std::optional<Player>(read_player(*statement));
}

/// Stores one named value of Info, adding the row when it is missing.
Result<void> store_info(sql::Connection& connection, std::string_view name,
                        const std::string& value) {
    return run(connection,
               sql::Query{std::string(schema::kStoreInfo), {text(name), text(value), text(value)}});
}

/// A list argument that the command refuses, in the words of the command layer's argument
/// errors.
Error bad_query(std::string_view command, std::string_view reason) {
    return Error::custom(fmt::format("invalid args `query` for command `{}`: {}", command, reason));
}

/// Refuses a page size that is negative or larger than kMaxPageSize: a list gives one page.
std::optional<Error> refused_page_size(std::string_view command,
                                       std::optional<std::int32_t> page_size) {
    if (!page_size || (*page_size >= 0 && *page_size <= kMaxPageSize)) return std::nullopt;
    return bad_query(command,
                     fmt::format("invalid value: integer `{}`, expected a page size from 0 to {}",
                                 *page_size, kMaxPageSize));
}

/// The condition that the name contains `name` as it is written; SQLite would end the
/// pattern at a NUL character, so a name holding one is refused.
Result<sql::Condition> name_contains(std::string_view command, const Column& column,
                                     std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return bad_query(command,
                         "invalid value: a name with a NUL character, expected a name without one");
    return sql::contains(column, name);
}

/// Held by a command that writes: bumps the path's write generation when the command ends,
/// whether it succeeded or not (a failure may have written part).
struct WriteScope {
    Databases& state;
    const std::string& path;
    WriteScope(Databases& databases, const std::string& written)
        : state(databases), path(written) {}
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    WriteScope(WriteScope&&) = delete;
    WriteScope& operator=(WriteScope&&) = delete;
    ~WriteScope() { bump_write_generation(state, path); }
};

std::string lower_case(std::string_view text) {
    // Most names are ASCII, whose full lower-case mapping is the ASCII one.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

constexpr std::string_view kDeleteDuplicates = R"sql(
    DELETE FROM Games
    WHERE ID IN (
        SELECT ID
        FROM (
            SELECT ID,
            ROW_NUMBER() OVER (PARTITION BY EventID, SiteID, Round, WhiteID, BlackID, Moves, Date, UTCTime ORDER BY ID) AS RowNum
            FROM Games
        ) AS Subquery
        WHERE RowNum > 1
    );
)sql";

// Sites are per-game addresses for downloaded games; the "Unknown" site (0) is shared by
// every game without a Site tag, so a mark must not travel through it.
constexpr std::string_view kPropagatePuzzleAnalysed =
    "UPDATE Games SET PuzzleAnalysed = 1 WHERE SiteID IN (SELECT DISTINCT SiteID FROM Games "
    "WHERE PuzzleAnalysed = 1 AND SiteID <> 0) AND PuzzleAnalysed = 0;";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statements

const std::string& joined_game_columns() {
    static const std::string columns = [] {
        std::vector<Column> list;
        for (const char* name :
             {"ID",       "EventID",       "SiteID",  "Date",     "UTCTime",       "Round",
              "WhiteID",  "WhiteElo",      "BlackID", "BlackElo", "WhiteMaterial", "BlackMaterial",
              "Result",   "TimeControl",   "ECO",     "PlyCount", "FEN",           "Moves",
              "PawnHome", "PuzzleAnalysed"})
            list.push_back(column("Games", name));
        for (const char* side : {"white", "black"})
            for (const char* name : {"ID", "Name", "Elo"}) list.push_back(column(side, name));
        for (const char* table : {"Events", "Sites"})
            for (const char* name : {"ID", "Name"}) list.push_back(column(table, name));
        return sql::column_list(list);
    }();
    return columns;
}

namespace {

/// The game join with Games written as `games` in FROM (the table, or the table read
/// through one index).
std::string join_games(const std::string& games) {
    auto j = sql::inner_join(games, "Players", "white",
                             sql::eq(column("Games", "WhiteID"), column("white", "ID")));
    j = sql::inner_join(j, "Players", "black",
                        sql::eq(column("Games", "BlackID"), column("black", "ID")));
    j = sql::inner_join(j, "Events", "",
                        sql::eq(column("Games", "EventID"), column("Events", "ID")));
    return sql::inner_join(j, "Sites", "",
                           sql::eq(column("Games", "SiteID"), column("Sites", "ID")));
}

}  // namespace

const std::string& game_join() {
    static const std::string join = join_games(sql::table("Games"));
    return join;
}

JoinedGameRow read_joined_row(const sql::Statement& s) {
    using OptText = std::optional<std::string>;
    using OptInt = std::optional<std::int32_t>;
    JoinedGameRow row;
    row.id = s.get<std::int32_t>(0);
    row.event_id = s.get<std::int32_t>(1);
    row.site_id = s.get<std::int32_t>(2);
    row.date = s.get<OptText>(3);
    row.utc_time = s.get<OptText>(4);
    row.round = s.get<OptText>(5);
    row.white_id = s.get<std::int32_t>(6);
    row.white_elo = s.get<OptInt>(7);
    row.black_id = s.get<std::int32_t>(8);
    row.black_elo = s.get<OptInt>(9);
    row.white_material = s.get<std::int32_t>(10);
    row.black_material = s.get<std::int32_t>(11);
    row.result = s.get<OptText>(12);
    row.time_control = s.get<OptText>(13);
    row.eco = s.get<OptText>(14);
    row.ply_count = s.get<OptInt>(15);
    row.fen = s.get<OptText>(16);
    auto moves = s.column_blob(17);
    row.moves.assign(moves.begin(), moves.end());
    row.pawn_home = s.get<std::int32_t>(18);
    row.puzzle_analysed = s.get<std::int32_t>(19);
    row.white = {s.get<std::int32_t>(20), s.get<OptText>(21), s.get<OptInt>(22)};
    row.black = {s.get<std::int32_t>(23), s.get<OptText>(24), s.get<OptInt>(25)};
    row.event = {s.get<std::int32_t>(26), s.get<OptText>(27)};
    row.site = {s.get<std::int32_t>(28), s.get<OptText>(29)};
    return row;
}

std::optional<sql::Condition> game_filter(const GameQueryJs& q) {
    const Column result = column("Games", "Result"), date = column("Games", "Date");
    const Column white = column("Games", "WhiteID"), black = column("Games", "BlackID");
    const Column white_elo = column("Games", "WhiteElo"), black_elo = column("Games", "BlackElo");
    std::optional<sql::Condition> where;
    if (q.outcome) add(where, sql::eq(result, text(*q.outcome)));
    if (q.start_date) add(where, sql::ge(date, text(*q.start_date)));
    if (q.end_date) add(where, sql::le(date, text(*q.end_date)));
    if (q.tournament_id) add(where, sql::eq(column("Games", "EventID"), number(*q.tournament_id)));
    if (q.eco_ranges && !q.eco_ranges->empty()) {
        // Ranges that name no code (unreadable, or ending before they start) select no game,
        // as a rating range that ends before it starts does.
        std::vector<Value> values;
        for (auto& code : expand_eco_ranges(*q.eco_ranges)) values.emplace_back(std::move(code));
        add(where, sql::in(column("Games", "ECO"), std::move(values)));
    }
    if (!q.sides) return where;

    auto either_side = [&](std::int32_t player) {
        return sql::either(sql::eq(white, number(player)), sql::eq(black, number(player)));
    };
    auto either_rating = [&](const Range& r) {
        return sql::either(sql::between(white_elo, range_low(r), range_high(r)),
                           sql::between(black_elo, range_low(r), range_high(r)));
    };
    switch (*q.sides) {
        case Sides::WhiteBlack:
        case Sides::BlackWhite: {
            bool white_first = *q.sides == Sides::WhiteBlack;
            const Column& first = white_first ? white : black;
            const Column& second = white_first ? black : white;
            const Column& first_elo = white_first ? white_elo : black_elo;
            const Column& second_elo = white_first ? black_elo : white_elo;
            if (q.player1) add(where, sql::eq(first, number(*q.player1)));
            if (q.player2) add(where, sql::eq(second, number(*q.player2)));
            if (q.range1)
                add(where, sql::between(first_elo, range_low(*q.range1), range_high(*q.range1)));
            if (q.range2)
                add(where, sql::between(second_elo, range_low(*q.range2), range_high(*q.range2)));
            break;
        }
        case Sides::Any:
            if (q.player1) add(where, either_side(*q.player1));
            if (q.player2) add(where, either_side(*q.player2));
            if (q.range1 && q.range2)
                add(where, sql::either(either_rating(*q.range1), either_rating(*q.range2)));
            else if (q.range1 || q.range2)
                add(where, either_rating(q.range1 ? *q.range1 : *q.range2));
            break;
    }
    return where;
}

namespace {

GameSort sort_of(const GameQueryJs& q) { return q.options ? q.options->sort : GameSort::Id; }
sql::Order direction_of(const GameQueryJs& q) {
    return order_of(q.options ? q.options->direction : SortDirection::Desc);
}

/// The order of the list: the sort key, then the id in the same direction, so that every
/// game has one place and the order read backwards is the opposite order (an index on the
/// key holds its games in id order already).
void order_games(sql::Select& select, GameSort sort, sql::Order order) {
    switch (sort) {
        case GameSort::Id: break;
        case GameSort::Date:
            select.order_by(column("Games", "Date"), order)
                .order_by(column("Games", "UTCTime"), order);
            break;
        case GameSort::WhiteElo: select.order_by(column("Games", "WhiteElo"), order); break;
        case GameSort::BlackElo: select.order_by(column("Games", "BlackElo"), order); break;
        case GameSort::PlyCount: select.order_by(column("Games", "PlyCount"), order); break;
    }
    select.order_by(kGameId, order);
}

sql::Order opposite(sql::Order order) {
    return order == sql::Order::asc ? sql::Order::desc : sql::Order::asc;
}

/// The index that holds Games in the order of the sort key (and the id within a key), as
/// the import creates it; none for the id, the order of Games itself.
constexpr std::optional<std::string_view> sort_index(GameSort sort) {
    switch (sort) {
        case GameSort::Id: return std::nullopt;
        case GameSort::Date: return "games_date_idx";
        case GameSort::WhiteElo: return "games_white_elo_idx";
        case GameSort::BlackElo: return "games_black_elo_idx";
        case GameSort::PlyCount: return "games_plycount_idx";
    }
    return std::nullopt;
}
static_assert(
    [] {
        for (auto sort :
             {GameSort::Date, GameSort::WhiteElo, GameSort::BlackElo, GameSort::PlyCount})
            if (schema::kIndexBatch.find(*sort_index(sort)) == std::string_view::npos) return false;
        return true;
    }(),
    "each sort key's index is one of those that the index batch creates");

/// How the statements of one page read Games. Given a filter, SQLite reads the games that
/// pass it through the index of a condition when it has one (a result, say) and sorts them
/// all: a quarter of a million games for "1-0" in a million. When many games pass and the
/// page lies near the end it is read from, walking the order of the sort key and filtering
/// on the way finds the page in fewer rows: about `end` x games / passing ones, against the
/// `count` passing games sorted. Then Games is read in that order only (through the sort
/// key's index, or in id order). The plan changes the work, never the rows.
/// `end`: the rows up to the page's last, from the end it is read from; `count`: the games
/// that pass the filter, when known.
Result<std::string> games_source(sql::Connection& connection, const GameQueryJs& q,
                                 std::optional<std::int64_t> end,
                                 std::optional<std::int64_t> count) {
    std::string plain = sql::table("Games");
    if (!game_filter(q) || !count || *count <= 0 || !end || *end <= 0) return plain;
    // The largest id bounds the number of games from above, for the price of one look-up.
    auto largest_id = connection.query_int64("SELECT MAX(`ID`) FROM `Games`");
    if (!largest_id) return to_error(largest_id.error());
    const long double games = std::max<std::int64_t>(*count, largest_id->value_or(0));
    if (static_cast<long double>(*end) * games > static_cast<long double>(*count) * *count)
        return plain;
    const auto index = sort_index(sort_of(q));
    if (!index) return sql::table_not_indexed("Games");
    auto statement = connection.prepare(
        "SELECT 1 FROM `sqlite_master` WHERE `type` = 'index' AND `tbl_name` = 'Games' AND "
        "`name` = ?");
    if (!statement) return to_error(statement.error());
    if (auto bound = statement->bind_each(std::string(*index)); !bound)
        return to_error(bound.error());
    auto present = statement->step();
    if (!present) return to_error(present.error());
    // Without the index the order cannot be walked: SQLite's own plan reads every game.
    return *present ? sql::table_indexed_by("Games", *index) : plain;
}

// From this offset on, a page is first found in Games alone (its indexes cover the sort
// keys but not the join), then joined: skipping rows through the join costs a look-up
// of every skipped game.
constexpr std::int64_t kDeepOffset = 1000;

/// Whether every game joins with its players, event and site, so that paging Games alone
/// gives the pages of the join. Computed once per write generation of the path.
Result<bool> join_is_complete(Databases& state, const std::string& path,
                              sql::Connection& connection) {
    auto generation = write_generation(state, path);
    if (auto known = state.db_complete_joins.find(path, generation)) return *known;
    // The distinct ids of each reference, read from the player indexes where they exist.
    constexpr std::string_view kMissingReferences[] = {
        "SELECT EXISTS (SELECT 1 FROM (SELECT DISTINCT WhiteID AS id FROM Games) "
        "WHERE id IS NULL OR id NOT IN (SELECT ID FROM Players))",
        "SELECT EXISTS (SELECT 1 FROM (SELECT DISTINCT BlackID AS id FROM Games) "
        "WHERE id IS NULL OR id NOT IN (SELECT ID FROM Players))",
        "SELECT EXISTS (SELECT 1 FROM (SELECT DISTINCT EventID AS e, SiteID AS s FROM Games) "
        "WHERE e IS NULL OR s IS NULL OR e NOT IN (SELECT ID FROM Events) "
        "OR s NOT IN (SELECT ID FROM Sites))",
    };
    bool complete = true;
    for (auto check : kMissingReferences) {
        auto missing = connection.query_int64(check);
        if (!missing) return to_error(missing.error());
        if (missing->value_or(1) != 0) {
            complete = false;
            break;
        }
    }
    state.db_complete_joins.store(path, generation, complete);
    return complete;
}

/// The date at a position of the list ordered by date alone (the same dates as in the
/// order by date and time); none past the end or for a NULL date.
Result<std::optional<std::string>> date_at(sql::Connection& connection, const std::string& games,
                                           const std::optional<sql::Condition>& where,
                                           sql::Order order, std::int64_t position) {
    sql::Select select(column("Games", "Date").qualified(), games);
    if (where) select.where(*where);
    select.order_by(column("Games", "Date"), order).limit(1).offset(position);
    auto statement = statement_of(connection, select.build());
    if (!statement) return std::move(statement).error();
    auto row = statement->step();
    if (!row) return to_error(row.error());
    if (!*row) return std::optional<std::string>();
    return statement->get<std::optional<std::string>>(0);
}

/// The ids of one deep page, read from Games alone. A page past the middle of the `count`
/// games (when known) is read from the other end, in the opposite order: the same games,
/// found by skipping the fewer rows. Sorted by date, the page is first narrowed to the dates
/// of its first and last row, so that the time that breaks ties is read only for the games
/// of those dates.
Result<sql::Query> deep_page_ids(sql::Connection& connection, const GameQueryJs& q, Paging paging,
                                 std::optional<std::int64_t> count) {
    const auto where = game_filter(q);
    const auto sort = sort_of(q);
    auto order = direction_of(q);
    if (count && paging.limit && *paging.limit >= 0 &&
        *paging.offset + *paging.limit / 2 > *count / 2) {
        const std::int64_t end = std::min(*count, *paging.offset + *paging.limit);
        order = opposite(order);
        paging.limit = std::max<std::int64_t>(0, end - *paging.offset);
        paging.offset = *count - end;
    }
    std::optional<std::int64_t> page_end;
    if (paging.limit) page_end = *paging.offset + *paging.limit;
    auto games = games_source(connection, q, page_end, count);
    if (!games) return std::move(games).error();
    sql::Select ids(kGameId.qualified(), *games);
    if (where) ids.where(*where);
    if (sort == GameSort::Date && paging.limit && *paging.limit > 0) {
        const Column date = column("Games", "Date");
        auto first = date_at(connection, *games, where, order, *paging.offset);
        if (!first) return std::move(first).error();
        auto last = date_at(connection, *games, where, order, *paging.offset + *paging.limit - 1);
        if (!last) return std::move(last).error();
        if (*first && *last) {
            // Rows before the window: later dates (descending), or earlier dates and every
            // NULL date (ascending, where NULL sorts first).
            sql::Select before("COUNT(*)", *games);
            if (where) before.where(*where);
            if (order == sql::Order::desc)
                before.where(sql::Condition{"(" + date.qualified() + " > ?)", {text(**first)}});
            else
                before.where(
                    sql::either(sql::Condition{"(" + date.qualified() + " < ?)", {text(**first)}},
                                sql::is_null(date)));
            auto skipped = count_of(connection, before.build());
            if (!skipped) return std::move(skipped).error();
            const auto& low = order == sql::Order::desc ? **last : **first;
            const auto& high = order == sql::Order::desc ? **first : **last;
            ids.where(sql::between(date, text(low), text(high)));
            paging.offset = *paging.offset - *skipped;
        }
    }
    order_games(ids, sort, order);
    apply_paging(ids, paging);
    return ids.build();
}

}  // namespace

namespace {

sql::Query list_query(const GameQueryJs& q, const std::string& join) {
    sql::Select select(joined_game_columns(), join);
    if (auto where = game_filter(q)) select.where(std::move(*where));
    order_games(select, sort_of(q), direction_of(q));
    if (q.options) apply_paging(select, paging_of(*q.options));
    return select.build();
}

}  // namespace

sql::Query game_list_query(const GameQueryJs& q) { return list_query(q, game_join()); }

sql::Query game_count_query(const GameQueryJs& q) {
    // COUNT(*) is count(ID): the id is never NULL, and SQLite counts rows from the
    // smallest index.
    sql::Select select("COUNT(*)", sql::table("Games"));
    if (auto where = game_filter(q)) select.where(std::move(*where));
    select.limit(1);
    return select.build();
}

Result<sql::Query> game_page_query(Databases& state, const std::string& path,
                                   sql::Connection& connection, const GameQueryJs& q,
                                   std::optional<std::int64_t> count) {
    Paging paging = q.options ? paging_of(*q.options) : Paging{};
    if (!paging.offset || *paging.offset < kDeepOffset) {
        std::optional<std::int64_t> page_end;
        if (paging.limit) page_end = paging.offset.value_or(0) + *paging.limit;
        auto games = games_source(connection, q, page_end, count);
        if (!games) return std::move(games).error();
        if (*games == sql::table("Games")) return game_list_query(q);
        return list_query(q, join_games(*games));
    }
    auto complete = join_is_complete(state, path, connection);
    if (!complete) return std::move(complete).error();
    if (!*complete) return game_list_query(q);
    auto ids = deep_page_ids(connection, q, paging, count);
    if (!ids) return std::move(ids).error();
    sql::Select select(joined_game_columns(), game_join());
    select.where(sql::Condition{"(" + kGameId.qualified() + " IN (" + ids->sql + "))",
                                std::move(ids->params)});
    order_games(select, sort_of(q), direction_of(q));
    return select.build();
}

// ---------------------------------------------------------------------------------------------
// Lists

Result<QueryResponse<NormalizedGame>> get_games(Databases& state, const std::string& path,
                                                const GameQueryJs& query) {
    if (query.options)
        if (auto refused = refused_page_size("get_games", query.options->page_size))
            return *refused;
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    QueryResponse<NormalizedGame> response;
    std::optional<std::int64_t> counted;
    if (!query.options || !query.options->skip_count) {
        auto count = count_of(connection->get(), game_count_query(query));
        if (!count) return std::move(count).error();
        counted = *count;
        response.count = clamp_count(*count);
    }
    auto page = game_page_query(state, path, connection->get(), query, counted);
    if (!page) return std::move(page).error();
    auto statement = statement_of(connection->get(), *page);
    if (!statement) return std::move(statement).error();
    auto rows = for_each_row(*statement, [&](const sql::Statement& s) {
        response.data.push_back(normalize_game(read_joined_row(s)));
    });
    if (!rows) return std::move(rows).error();
    return response;
}

Result<QueryResponse<Player>> get_players(Databases& state, const std::string& path,
                                          const PlayerQuery& query) {
    if (auto refused = refused_page_size("get_players", query.options.page_size)) return *refused;
    std::optional<sql::Condition> where = sql::is_not(kPlayerName, text("Unknown"));
    if (query.name) {
        auto named = name_contains("get_players", kPlayerName, *query.name);
        if (!named) return std::move(named).error();
        add(where, std::move(*named));
    }
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    if (query.range)
        add(where, sql::between(kPlayerElo, range_low(*query.range), range_high(*query.range)));

    QueryResponse<Player> response;
    if (!query.options.skip_count) {
        sql::Select count("COUNT(*)", sql::table("Players"));
        count.where(*where);
        auto counted = count_of(connection->get(), count.build());
        if (!counted) return std::move(counted).error();
        response.count = clamp_count(*counted);
    }
    sql::Select select(kPlayerColumns, sql::table("Players"));
    select.where(std::move(*where));
    const Column& sort = query.options.sort == PlayerSort::Id     ? kPlayerId
                         : query.options.sort == PlayerSort::Name ? kPlayerName
                                                                  : kPlayerElo;
    select.order_by(sort, order_of(query.options.direction));
    apply_paging(select, paging_of(query.options));
    auto statement = statement_of(connection->get(), select.build());
    if (!statement) return std::move(statement).error();
    auto rows = for_each_row(
        *statement, [&](const sql::Statement& s) { response.data.push_back(read_player(s)); });
    if (!rows) return std::move(rows).error();
    return response;
}

Result<std::optional<Player>> get_player(Databases& state, const std::string& path,
                                         std::int32_t id) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    return find_player(connection->get(), id);
}

Result<QueryResponse<Event>> get_tournaments(Databases& state, const std::string& path,
                                             const TournamentQuery& query) {
    if (auto refused = refused_page_size("get_tournaments", query.options.page_size))
        return *refused;
    const Column id = column("Events", "ID"), name = column("Events", "Name");
    // Neither the "Unknown" row nor events named with the empty text; NULL names stay.
    std::optional<sql::Condition> where =
        sql::both(sql::is_not(name, text("Unknown")), sql::is_not(name, text("")));
    if (query.name) {
        auto named = name_contains("get_tournaments", name, *query.name);
        if (!named) return std::move(named).error();
        add(where, std::move(*named));
    }
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();

    QueryResponse<Event> response;
    if (!query.options.skip_count) {
        sql::Select count("COUNT(*)", sql::table("Events"));
        count.where(*where);
        auto counted = count_of(connection->get(), count.build());
        if (!counted) return std::move(counted).error();
        response.count = clamp_count(*counted);
    }
    sql::Select select(sql::column_list({id, name}), sql::table("Events"));
    select.where(std::move(*where));
    select.order_by(query.options.sort == TournamentSort::Id ? id : name,
                    order_of(query.options.direction));
    apply_paging(select, paging_of(query.options));
    auto statement = statement_of(connection->get(), select.build());
    if (!statement) return std::move(statement).error();
    auto rows = for_each_row(*statement, [&](const sql::Statement& s) {
        response.data.push_back(
            Event{s.get<std::int32_t>(0), s.get<std::optional<std::string>>(1)});
    });
    if (!rows) return std::move(rows).error();
    return response;
}

// ---------------------------------------------------------------------------------------------
// Maintenance

Result<void> delete_db_game(Databases& state, const std::string& path, std::int32_t game_id) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    WriteScope write{state, path};
    return run(connection->get(),
               sql::Delete("Games").where(sql::eq(kGameId, number(game_id))).build());
}

Result<void> delete_duplicated_games(Databases& state, const std::string& path) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    WriteScope write{state, path};
    if (auto done = connection->get().execute(kDeleteDuplicates); !done)
        return to_error(done.error());
    return {};
}

Result<void> delete_empty_games(Databases& state, const std::string& path) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    WriteScope write{state, path};
    return run(connection->get(),
               sql::Delete("Games").where(sql::eq(column("Games", "PlyCount"), number(0))).build());
}

Result<void> merge_players(Databases& state, const std::string& path, std::int32_t player1,
                           std::int32_t player2) {
    auto pooled = get_db_or_create(state, path);
    if (!pooled) return std::move(pooled).error();
    if (player1 == player2) return Error::custom("A player cannot be merged with itself");
    sql::Connection& connection = pooled->get();
    WriteScope write{state, path};
    // Immediate: the checks and the changes see one state of the file.
    auto transaction = sql::Transaction::begin(connection, sql::Transaction::Kind::immediate);
    if (!transaction) return to_error(transaction.error());

    for (std::int32_t id : {player1, player2}) {
        auto player = find_player(connection, id);
        if (!player) return std::move(player).error();
        if (!*player) return Error::custom(fmt::format("No player with id {}", id));
        if ((*player)->id == 0 || (*player)->name == "Unknown")
            return Error::custom("The Unknown player cannot be merged");
    }
    const Column white = column("Games", "WhiteID"), black = column("Games", "BlackID");
    sql::Select met("COUNT(*)", sql::table("Games"));
    met.where(
           sql::either(sql::both(sql::eq(white, number(player1)), sql::eq(black, number(player2))),
                       sql::both(sql::eq(white, number(player2)), sql::eq(black, number(player1)))))
        .limit(1);
    auto meetings = count_of(connection, met.build());
    if (!meetings) return std::move(meetings).error();
    if (*meetings > 0) return Error(ErrorKind::NotDistinctPlayers);

    for (const Column& side : {white, black}) {
        auto moved = run(connection, sql::Update("Games")
                                         .set(side, number(player2))
                                         .where(sql::eq(side, number(player1)))
                                         .build());
        if (!moved) return moved;
    }
    if (auto deleted = run(
            connection, sql::Delete("Players").where(sql::eq(kPlayerId, number(player1))).build());
        !deleted)
        return deleted;
    auto players = count_of(connection, sql::Select("COUNT(*)", sql::table("Players")).build());
    if (!players) return std::move(players).error();
    if (auto stored = store_info(connection, "PlayerCount", std::to_string(*players)); !stored)
        return stored;
    if (auto committed = transaction->commit(); !committed) return to_error(committed.error());
    return {};
}

// ---------------------------------------------------------------------------------------------
// Puzzle generation

Result<std::vector<NormalizedGame>> get_unanalysed_games(Databases& state, const std::string& path,
                                                         const std::string& player_name,
                                                         std::int32_t limit) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    auto players =
        statement_of(connection->get(), sql::Select(kPlayerColumns, sql::table("Players")).build());
    if (!players) return std::move(players).error();
    const std::string wanted = lower_case(player_name);
    std::optional<std::int32_t> found;
    for (;;) {
        auto row = players->step();
        if (!row) return to_error(row.error());
        if (!*row) break;
        if (players->is_null(1)) continue;
        if (lower_case(players->column_text(1)) == wanted) {
            found = players->column_int(0);
            break;
        }
    }
    players->reset();
    std::vector<NormalizedGame> games;
    if (!found) return games;

    sql::Select select(joined_game_columns(), game_join());
    select
        .where(sql::both(sql::eq(column("Games", "PuzzleAnalysed"), number(0)),
                         sql::either(sql::eq(column("Games", "WhiteID"), number(*found)),
                                     sql::eq(column("Games", "BlackID"), number(*found)))))
        .order_by(kGameId, sql::Order::desc)
        .limit(limit);
    auto statement = statement_of(connection->get(), select.build());
    if (!statement) return std::move(statement).error();
    auto rows = for_each_row(*statement, [&](const sql::Statement& s) {
        games.push_back(normalize_game(read_joined_row(s)));
    });
    if (!rows) return std::move(rows).error();
    return games;
}

Result<void> mark_games_puzzle_analysed(Databases& state, const std::string& path,
                                        const std::vector<std::int32_t>& game_ids) {
    auto pooled = get_db_or_create(state, path);
    if (!pooled) return std::move(pooled).error();
    if (game_ids.empty()) return {};
    sql::Connection& connection = pooled->get();
    WriteScope write{state, path};
    // One parameter is the mark itself.
    const std::size_t chunk = std::size_t(std::max(1, connection.variable_limit() - 1));
    auto transaction = sql::Transaction::begin(connection, sql::Transaction::Kind::immediate);
    if (!transaction) return to_error(transaction.error());
    std::span<const std::int32_t> rest(game_ids);
    while (!rest.empty()) {
        auto part = rest.first(std::min(chunk, rest.size()));
        rest = rest.subspan(part.size());
        std::vector<Value> ids(part.begin(), part.end());
        auto marked = run(connection, sql::Update("Games")
                                          .set(column("Games", "PuzzleAnalysed"), number(1))
                                          .where(sql::in(kGameId, std::move(ids)))
                                          .build());
        if (!marked) return marked;
    }
    if (auto committed = transaction->commit(); !committed) return to_error(committed.error());
    return {};
}

Result<void> propagate_puzzle_analysed(Databases& state, const std::string& path) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    WriteScope write{state, path};
    if (auto done = connection->get().execute(kPropagatePuzzleAnalysed); !done)
        return to_error(done.error());
    return {};
}

}  // namespace tarvenel::db
