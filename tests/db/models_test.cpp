// The game-database records: how filters decode (object and array forms, the reasons of a
// rejection), how they compare and hash as a cache key, ECO expansion, and how a joined row
// becomes the game the user interface lists.

#include "db/models.h"

#include <gtest/gtest.h>

#include "commands/bindings.h"
#include "db/encoding.h"
#include "rules/fen.h"
#include "rules/san.h"

namespace tarvenel::db {
namespace {

using wire::Json;

// The return value is the reason of a rejection, so nullopt means that the text was accepted and
// out holds the record.
std::optional<std::string> decode(std::string_view text, GameQueryJs& out) {
    return wire::read(Json::parse(text), out);
}

// One record is decoded into twice and a fresh one takes the array form; the three inputs cover
// absent keys, explicit nulls and positional fields.
TEST(GameQueryDecoding, AcceptedForms) {
    GameQueryJs q;
    // An empty object is a complete query: each key may be absent, and the record then equals a
    // default one.
    ASSERT_EQ(decode("{}", q), std::nullopt);
    EXPECT_EQ(q, GameQueryJs{});

    // This object mixes an explicit null, a missing pageSize, an empty list, a key in the wrong
    // case and a range with its larger bound first. None of them is an error at this stage, so
    // whoever uses the record has to cope with them.
    ASSERT_EQ(decode(R"({"options": {"skipCount": true, "page": null, "sort": "whiteElo",
                         "direction": "desc"}, "player1": -1, "range1": [2000, 1500],
                         "sides": null, "eco_ranges": [], "Player1": 7,
                         "position": {"fen": "8/8/8/8/8/8/8/K6k w - - 0 1", "type_": "exact"}})",
                     q),
              std::nullopt);
    ASSERT_TRUE(q.options);
    EXPECT_TRUE(q.options->skip_count);
    // The page was sent as null and the page size was not sent at all; both end as nullopt, so the
    // two cannot be told apart after decoding.
    EXPECT_EQ(q.options->page, std::nullopt);
    EXPECT_EQ(q.options->page_size, std::nullopt);
    EXPECT_EQ(q.options->sort, GameSort::WhiteElo);
    EXPECT_EQ(q.options->direction, SortDirection::Desc);
    EXPECT_EQ(q.player1, -1);  // "Player1" is not a key of the record
    // The bounds keep the order they came in: 2000 before 1500 is neither swapped nor refused.
    EXPECT_EQ(q.range1, (Range{2000, 1500}));
    EXPECT_EQ(q.sides, std::nullopt);
    // An empty list stays a present, empty vector. It must not collapse to nullopt, since the
    // cache key tells the two apart.
    EXPECT_EQ(q.eco_ranges, std::vector<EcoRange>{});
    EXPECT_EQ(q.position, (PositionQueryJs{"8/8/8/8/8/8/8/K6k w - - 0 1", "exact"}));

    // The array form: every field in declared order, nested records as arrays too.
    GameQueryJs from_array;
    // All thirteen positions are filled, with null for the fields that are absent. The last list
    // holds one range as an array and one as an object, so each nested record chooses its form
    // independently of the record around it.
    ASSERT_EQ(decode(R"([[false, 2, 25, "date", "asc"], 5, 9, null, "2020.01.01", null,
                         null, null, "Any", "1-0", ["8/8/8/8/8/8/8/K6k w - - 0 1", "partial"],
                         "any", [["B20", "B22"], {"start": "E60", "end": "E99"}]])",
                     from_array),
              std::nullopt);
    // Fields not assigned here keep nullopt, which is what the nulls in the array must give.
    GameQueryJs expected;
    expected.options = QueryOptions<GameSort>{false, 2, 25, GameSort::Date, SortDirection::Asc};
    expected.player1 = 5;
    expected.player2 = 9;
    expected.start_date = "2020.01.01";
    expected.sides = Sides::Any;
    expected.outcome = "1-0";
    expected.position = PositionQueryJs{"8/8/8/8/8/8/8/K6k w - - 0 1", "partial"};
    expected.wanted_result = "any";
    expected.eco_ranges = std::vector<EcoRange>{{"B20", "B22"}, {"E60", "E99"}};
    EXPECT_EQ(from_array, expected);
}

TEST(GameQueryDecoding, RejectionReasons) {
    // Each input is paired with the complete text of its reason. When several fields are missing,
    // the first one is named: an options object with only skipCount lacks both sort and direction,
    // and the reason speaks of sort. Integers are strict, so 25.0 is refused although it is whole,
    // and 2147483648 is one more than an i32 holds. A list that is too short reports the size it
    // should have, while one that is too long asks for fewer elements: compare the arrays of 12
    // and 14 for a record of 13.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"options": {"sort": "id", "direction": "asc"}})", "missing field `skipCount`"},
        {R"({"options": {"skipCount": true}})", "missing field `sort`"},
        {R"({"options": {"skipCount": true, "page": 2.5, "sort": "id", "direction": "asc"}})",
         "invalid type: floating point `2.5`, expected i32"},
        {R"({"options": {"skipCount": true, "pageSize": 25.0, "sort": "id", "direction": "asc"}})",
         "invalid type: floating point `25.0`, expected i32"},
        {R"({"options": {"skipCount": true, "sort": "whiteelo", "direction": "asc"}})",
         "unknown variant `whiteelo`, expected one of `id`, `date`, `whiteElo`, `blackElo`, "
         "`ply_count`"},
        {R"({"options": {"skipCount": true, "sort": "id", "direction": "up"}})",
         "unknown variant `up`, expected `asc` or `desc`"},
        {R"({"options": [true, null, null, "id"]})",
         "invalid length 4, expected struct QueryOptions with 5 elements"},
        {R"({"sides": "white"})",
         "unknown variant `white`, expected one of `BlackWhite`, `WhiteBlack`, `Any`"},
        {R"({"range1": [1500]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"range1": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
        {R"({"range1": [1500, null]})", "invalid type: null, expected i32"},
        {R"({"range2": 1500})", "invalid type: integer `1500`, expected a tuple of size 2"},
        {R"({"tournament_id": 2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"tournament_id": "3"})", "invalid type: string \"3\", expected i32"},
        {R"({"start_date": 2020})", "invalid type: integer `2020`, expected a string"},
        {R"({"position": {"fen": "8/8/8/8/8/8/8/K6k w - - 0 1"}})", "missing field `type_`"},
        {R"({"position": ["8/8/8/8/8/8/8/K6k w - - 0 1"]})",
         "invalid length 1, expected struct PositionQueryJs with 2 elements"},
        {R"({"eco_ranges": [{"start": "A00"}]})", "missing field `end`"},
        {R"({"eco_ranges": {"start": "A00", "end": "A10"}})",
         "invalid type: map, expected a sequence"},
        {R"("everything")", "invalid type: string \"everything\", expected struct GameQueryJs"},
        {"[null, null, null, null, null, null, null, null, null, null, null, null]",
         "invalid length 12, expected struct GameQueryJs with 13 elements"},
        {"[null, null, null, null, null, null, null, null, null, null, null, null, null, null]",
         "invalid length 14, expected fewer elements in array"},
    };
    for (const auto& [json, reason] : cases) {
        // A fresh record for each case keeps what a half-read input left behind out of the next
        // one.
        GameQueryJs q;
        // An input that is wrongly accepted gives nullopt, which differs from every reason, so it
        // fails here as well.
        EXPECT_EQ(decode(json, q), std::optional<std::string>(reason)) << json;
    }
}

// In these two records the options are mandatory, unlike in the game query, where an empty object
// is enough.
TEST(GameQueryDecoding, PlayerAndTournamentQueriesNeedTheirOptions) {
    PlayerQuery players;
    EXPECT_EQ(wire::read(Json::parse(R"({"name": "a"})"), players),
              std::optional<std::string>("missing field `options`"));
    // The set of sort keys belongs to the query type: elo is refused for tournaments, and the same
    // options object is accepted for players below.
    TournamentQuery tournaments;
    EXPECT_EQ(wire::read(Json::parse(R"({"options": {"skipCount": false, "sort": "elo",
                                                     "direction": "asc"}})"),
                         tournaments),
              std::optional<std::string>("unknown variant `elo`, expected `id` or `name`"));
    ASSERT_EQ(wire::read(Json::parse(R"({"options": {"skipCount": false, "sort": "elo",
                                                     "direction": "asc"}, "range": [1, 2]})"),
                         players),
              std::nullopt);
    EXPECT_EQ(players.options.sort, PlayerSort::Elo);
    EXPECT_EQ(players.range, (Range{1, 2}));
}

// Equal queries must hash alike, and any field that tells two queries apart must reach both the
// comparison and the hash, or one search could be answered with the result of another.
TEST(SearchCacheKey, EqualityHashingAndPaths) {
    GameQueryJs base;
    base.position = PositionQueryJs{"8/8/8/8/8/8/8/K6k w - - 0 1", "exact"};
    base.options = QueryOptions<GameSort>{false, 1, 25, GameSort::Id, SortDirection::Desc};

    // Each variant is a copy of base with exactly one field changed, so a failure points at that
    // field.
    auto other_page = base;
    other_page.options->page = 2;
    auto other_counter = base;
    other_counter.position->fen = "8/8/8/8/8/8/8/K6k w - - 0 2";  // same position, other key
    auto zero_player = base;
    zero_player.player1 = 0;  // present 0 is not absent
    auto empty_ranges = base;
    empty_ranges.eco_ranges = std::vector<EcoRange>{};
    for (const auto* different : {&other_page, &other_counter, &zero_player, &empty_ranges}) {
        EXPECT_FALSE(*different == base);
        // A hash may collide in general; for these fixed values it must differ, which shows that
        // the page, the FEN text, a present 0 and a present empty list each feed into it.
        EXPECT_NE(hash_value(*different), hash_value(base));
    }
    auto copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hash_value(copy), hash_value(base));

    const SearchCacheKey key{base, "db/games.db3"};
    // Paths are compared by their components: doubled separators, a "." and a trailing slash do
    // not count. The hash has to follow the same rule, because equal keys with different hashes
    // would miss each other in a hash table.
    for (const char* same :
         {"db//games.db3", "db/./games.db3", "./db/games.db3", "db/games.db3/"}) {
        SearchCacheKey spelled{base, same};
        EXPECT_EQ(spelled, key) << same;
        EXPECT_EQ(hash_value(spelled), hash_value(key)) << same;
    }
    // A ".." is not resolved, and a leading slash makes another path, so these name different keys
    // even where the file system might lead to the same file.
    for (const char* other : {"db/other.db3", "/db/games.db3", "games.db3", "db/../games.db3"})
        EXPECT_FALSE((SearchCacheKey{base, other} == key)) << other;
    // The path alone does not make the key: page 2 of the same file is another entry.
    EXPECT_FALSE((SearchCacheKey{other_page, "db/games.db3"} == key));
}

TEST(EcoCodes, ParseAndExpand) {
    // Letters are taken in either case, surrounding space is trimmed, including the no-break and
    // the ideographic space, and one digit is enough. A sign is read as part of the number, so
    // "+5" is 5 and "-0" is 0, while "-5" falls below the range and "A100" above it. The byte 0xff
    // is written as a literal of its own because the A and the 1 after it are hexadecimal digits
    // and would otherwise join the escape.
    const std::pair<const char*, std::optional<EcoCode>> codes[] = {
        {"c20", EcoCode{'C', 20}},
        {" B7 ", EcoCode{'B', 7}},
        {"A+5", EcoCode{'A', 5}},
        {"A-0", EcoCode{'A', 0}},
        {"\u00a0E99\u3000", EcoCode{'E', 99}},
        {"F10", std::nullopt},
        {"A", std::nullopt},
        {"A100", std::nullopt},
        {"A-5", std::nullopt},
        {"AB", std::nullopt},
        {"A+", std::nullopt},
        {"", std::nullopt},
        {"\xff"
         "A1",
         std::nullopt},
    };
    for (const auto& [text, code] : codes) EXPECT_EQ(parse_eco_code(text), code) << text;

    // A range runs on across letters: A90 to A99 are ten codes and B00 to B05 six, hence 16 in
    // all, with B00 at index 10.
    auto expanded = expand_eco_ranges({{"A90", "B05"}});
    ASSERT_EQ(expanded.size(), 16u);
    EXPECT_EQ(expanded.front(), "A90");
    EXPECT_EQ(expanded[10], "B00");
    EXPECT_EQ(expanded.back(), "B05");
    // Five letters with a hundred numbers each make the 500 codes there are.
    EXPECT_EQ(expand_eco_ranges({{"A00", "E99"}}).size(), 500u);
    EXPECT_EQ(expand_eco_ranges({{"e60", "E99"}}).size(), 40u);
    EXPECT_EQ(expand_eco_ranges({{"B20", "B22"}}), (std::vector<std::string>{"B20", "B21", "B22"}));
    // A range that runs backwards or has a bound that is no code adds nothing, and it raises no
    // error.
    EXPECT_TRUE(expand_eco_ranges({{"E99", "E60"}, {"Z1", "A10"}, {"C10", "A10"}}).empty());
    // Overlapping ranges give each code once, in first-seen order: never more than 500.
    EXPECT_EQ(expand_eco_ranges({{"B21", "B22"}, {"B20", "B23"}}),
              (std::vector<std::string>{"B21", "B22", "B20", "B23"}));
    // Repeating the full range cannot push the list past 500, which bounds what a caller builds
    // from it.
    EXPECT_EQ(expand_eco_ranges({{"A00", "E99"}, {"A00", "E99"}, {"C00", "C99"}}).size(), 500u);
}

// Turns SAN into stored move bytes, one byte for each move, starting from the standard position.
std::vector<std::uint8_t> encode_sans(const std::vector<std::string>& sans) {
    auto pos = *encoding::start_position(rules::Setup::standard());
    std::vector<std::uint8_t> bytes;
    for (const auto& san : sans) {
        auto m = rules::parse_san_move(san, pos);
        EXPECT_TRUE(m.has_value()) << san;
        // A move is encoded against the position it is played in, so this has to come before the
        // move is played.
        bytes.push_back(*encoding::encode_move(*m, pos));
        pos.play(*m);
    }
    return bytes;
}

TEST(GameRows, Normalisation) {
    JoinedGameRow row;
    row.id = 7;
    // The 2100 is the rating in the player's record. The game's own rating is left unset, and the
    // JSON below shows white_elo as null: the one does not stand in for the other.
    row.white = {3, "Anna", 2100};
    row.white_id = 3;
    // A player without a name is listed with an empty string, not with null.
    row.black = {4, std::nullopt, std::nullopt};
    row.black_id = 4;
    row.event = {0, "Unknown"};
    row.site = {2, std::nullopt};
    row.site_id = 2;
    row.result = "1-0";
    row.round = "1.10";
    // The last move is given without its mate sign; the game text shows "Qxf7#", so the signs come
    // from replaying the moves.
    row.moves = encode_sans({"e4", "e5", "Qh5", "Nc6", "Bc4", "Nf6", "Qxf7"});
    row.puzzle_analysed = 1;

    auto game = normalize_game(row);
    EXPECT_EQ(game.fen, rules::STANDARD_FEN);
    EXPECT_EQ(game.moves, "e4 e5 Qh5 Nc6 Bc4 Nf6 Qxf7#");
    EXPECT_EQ(game.result, Outcome::WhiteWins);
    EXPECT_EQ(game.white, "Anna");
    EXPECT_EQ(game.black, "");
    EXPECT_EQ(game.site, "");
    EXPECT_EQ(game.event, "Unknown");
    EXPECT_TRUE(game.puzzle_analysed);
    // The whole text is compared, which fixes the order of the keys and shows that absent values
    // are written as null rather than left out.
    EXPECT_EQ(wire::write(game),
              R"({"id":7,"fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",)"
              R"("event":"Unknown","event_id":0,"site":"","site_id":2,"date":null,"time":null,)"
              R"("round":"1.10","white":"Anna","white_id":3,"white_elo":null,"black":"",)"
              R"("black_id":4,"black_elo":null,"result":"1-0","time_control":null,"eco":null,)"
              R"("ply_count":null,"moves":"e4 e5 Qh5 Nc6 Bc4 Nf6 Qxf7#","puzzle_analysed":true})");

    // Damaged rows: shown with what can be shown, never an error.
    struct Case {
        std::optional<std::string> fen;
        std::vector<std::uint8_t> moves;
        std::optional<std::string> result;
        std::string want_fen, want_moves;
        Outcome want_result;
    };
    // An absent FEN becomes the standard start, but one that cannot be used is handed on as it was
    // stored, with no moves. "1/2" is not a result the reader knows, so it gives Unknown, while
    // "1/2-1/2" gives Draw. Bytes that do not replay empty the move text and leave the result
    // intact: 12, 250 with "0-1" is still a win for Black.
    const Case cases[] = {
        {std::nullopt, {}, std::nullopt, std::string(rules::STANDARD_FEN), "", Outcome::Unknown},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1",
         {},
         "1/2",
         "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
         "",
         Outcome::Unknown},
        {std::nullopt, {12, 250}, "0-1", std::string(rules::STANDARD_FEN), "", Outcome::BlackWins},
        {"not a fen at all", {0}, "1/2-1/2", "not a fen at all", "", Outcome::Draw},
        {"8/8/8/8/8/8/8/8 w - - 0 1", {0}, "*", "8/8/8/8/8/8/8/8 w - - 0 1", "", Outcome::Unknown},
    };
    for (const auto& c : cases) {
        JoinedGameRow damaged;
        damaged.fen = c.fen;
        damaged.moves = c.moves;
        damaged.result = c.result;
        auto g = normalize_game(damaged);
        EXPECT_EQ(g.fen, c.want_fen);
        EXPECT_EQ(g.moves, c.want_moves);
        EXPECT_EQ(g.result, c.want_result);
    }
}

TEST(Bindings, GenericRecordsAndOmittableKeys) {
    wire::TypeCollection types;
    // Two instances of one generic record are described on purpose, so that the check at the end
    // can show they share a definition.
    wire::describe<QueryResponse<NormalizedGame>>(types);
    wire::describe<QueryResponse<Player>>(types);
    wire::describe<PlayerQuery>(types);
    wire::describe<GameQueryJs>(types);
    // With no commands and an empty event registry, the output holds what the described types
    // bring in.
    auto ts = commands::typescript_bindings({}, types, EventRegistry{});
    auto has = [&](std::string_view text) { return ts.find(text) != std::string::npos; };
    EXPECT_TRUE(has("export type QueryResponse<T> = { data: T[]; count: number | null; };")) << ts;
    EXPECT_TRUE(
        has("export type QueryOptions<SortT> = { skipCount: boolean; page: number | null; "
            "pageSize: number | null; sort: SortT; direction: SortDirection; };"))
        << ts;
    EXPECT_TRUE(has("options: QueryOptions<PlayerSort>;")) << ts;
    EXPECT_TRUE(has("options: QueryOptions<GameSort> | null;")) << ts;
    EXPECT_TRUE(has("range1: [number, number] | null;")) << ts;
    // These keys may be missing altogether, marked by the "?", whereas range1 above has to be
    // present and may be null.
    EXPECT_TRUE(has("date?: string | null; time?: string | null;")) << ts;
    EXPECT_TRUE(has("moves: string; puzzle_analysed: boolean; }")) << ts;
    EXPECT_TRUE(
        has("export type GameSort = \"id\" | \"date\" | \"whiteElo\" | \"blackElo\" | "
            "\"ply_count\";"))
        << ts;
    // Each generic record is defined once, whatever its instances.
    auto first = ts.find("export type QueryResponse<T>");
    // The search starts one character after the first definition and leaves out the "<T>", so a
    // second definition would be found under any type parameter.
    EXPECT_EQ(ts.find("export type QueryResponse", first + 1), std::string::npos);
}

}  // namespace
}  // namespace tarvenel::db
