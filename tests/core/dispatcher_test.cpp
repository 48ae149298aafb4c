#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "commands/dispatcher.h"
#include "commands/table.h"
#include "test_core.h"

namespace tarvenel {

// Carries the arguments of import_like back to the test. The field order matters twice: the body
// fills it by position, and the expected JSON lists the keys in the order of the wire fields
// below.
struct EchoedImport {
    std::string file;
    std::string db_path;
    std::optional<std::int64_t> timestamp;
    std::string title;
    std::optional<std::string> description;
};

// An element of a list argument. Its `rating` is required on the wire despite the default here, as
// the "missing field" case shows; `plays` may be missing or null.
struct PuzzleInput {
    std::string fen;
    std::int32_t rating = 0;
    std::optional<std::uint32_t> plays;
};

template <>
struct wire::Record<EchoedImport> {
    using T = EchoedImport;
    static constexpr std::string_view name = "EchoedImport";
    // Record keys are written exactly as given here, so the result says `db_path` although the
    // argument is sent as `dbPath`. Only argument names are turned into camel case.
    static constexpr auto fields = std::make_tuple(
        field("file", &T::file), field("db_path", &T::db_path), field("timestamp", &T::timestamp),
        field("title", &T::title), field("description", &T::description));
};

template <>
struct wire::Record<PuzzleInput> {
    using T = PuzzleInput;
    static constexpr std::string_view name = "PuzzleInput";
    static constexpr auto fields = std::make_tuple(
        field("fen", &T::fen), field("rating", &T::rating), field("plays", &T::plays));
};

namespace {

// Raised by the bodies on entry. It is global because the bodies are free functions bound at
// compile time and have no fixture to reach.
std::atomic<int> g_bodies_run{0};

// Bodies whose parameter lists mirror real commands: they only report what they were given.
asio::awaitable<Result<EchoedImport>> import_like(std::filesystem::path file,
                                                  std::filesystem::path db_path,
                                                  std::optional<std::int64_t> timestamp, App& app,
                                                  std::string title,
                                                  std::optional<std::string> description,
                                                  db::Databases& databases) {
    ++g_bodies_run;
    // The `app` and `databases` parameters come from the core, not from the JSON. Comparing
    // addresses proves that the body got the very object the app holds, not another instance.
    EXPECT_EQ(&databases, app.parts().find<db::Databases>());
    co_return EchoedImport{file.string(), db_path.string(), timestamp, std::move(title),
                           std::move(description)};
}

// An ordinary function, not a coroutine: the dispatcher takes both kinds. Both ratings are 16-bit,
// which sets the range that the argument cases probe.
Result<std::string> puzzle_like(std::string file, std::uint16_t min_rating,
                                std::uint16_t max_rating) {
    ++g_bodies_run;
    // A failure from inside the body, unlike a bad argument, which is answered before the body
    // starts. With 3 and 2 the caller gets "No puzzles"; equal bounds pass.
    if (min_rating > max_rating) return Error(ErrorKind::NoPuzzles);
    return fmt::format("{}:{}-{}", file, min_rating, max_rating);
}

// Succeeds without a value, to show how an empty success is answered.
asio::awaitable<Result<void>> delete_like(std::filesystem::path, std::int32_t game_id,
                                          db::Databases&) {
    ++g_bodies_run;
    co_return Result<void>{};
}

asio::awaitable<Result<std::int32_t>> batch_like(std::string, std::vector<PuzzleInput> puzzles) {
    ++g_bodies_run;
    // The element count is enough to prove that the whole list was read.
    co_return static_cast<std::int32_t>(puzzles.size());
}

asio::awaitable<Result<bool>> flag_like(std::string, std::optional<bool> finalize,
                                        std::optional<std::uint32_t> total_size) {
    // An absent flag counts as true, so an answer of false can only come from a value that was
    // really passed in.
    co_return finalize.value_or(true);
}

// Throws during the call itself, before there is any result to look at.
Result<int> throws_sync() { throw std::runtime_error("broken invariant"); }
// The co_return after the throw is never reached but must stay: it makes this function a
// coroutine. Without it the exception would leave the plain call, as in throws_sync, instead of
// coming out when the result is awaited.
asio::awaitable<Result<int>> throws_async() {
    throw std::runtime_error("broken invariant");
    co_return 0;
}

// 0.1f has no exact binary form and would show as 0.10000000149 if widened to double before
// printing. The byte 0xFF can never occur in UTF-8.
std::pair<float, std::string> odd_values() { return {0.1f, std::string("bad \xff byte")}; }
void no_result(db::Databases&) {}

// Binds the bodies above to command names. The names in each list follow the C++ parameters one
// for one, including those the core supplies, such as `app` and `databases`.
commands::Dispatcher test_dispatcher() {
    using commands::command;
    return commands::Dispatcher({
        command<&import_like>("convert_pgn", {"file", "db_path", "timestamp", "app", "title",
                                              "description", "databases"}),
        command<&puzzle_like>("get_puzzle", {"file", "min_rating", "max_rating"}),
        command<&delete_like>("delete_db_game", {"file", "game_id", "databases"}),
        command<&batch_like>("insert_puzzles_batch", {"path", "puzzles"}),
        command<&flag_like>("download_file", {"_path", "finalize", "total_size"}),
        command<&throws_sync>("throws_sync", {}),
        command<&throws_async>("throws_async", {}),
        command<&odd_values>("odd_values", {}),
        command<&no_result>("clear_games", {"databases"}),
    });
}

// Every test gets a fresh core and dispatcher. The core is declared first, so it outlives the
// dispatcher when the fixture is torn down.
class Dispatch : public ::testing::Test {
protected:
    testing::TestCore core;
    commands::Dispatcher dispatcher = test_dispatcher();
};

TEST_F(Dispatch, BadArgumentsAreRejectedBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Each row is a command, its arguments and the exact error. In the first row `timestamp` is
    // missing too, but it is optional, so `title` is the one reported. Numbers are tried just past
    // their type: 65536 for u16 and 2147483648 for i32. Out-of-range integers are an "invalid
    // value", while a wrong JSON type is an "invalid type". Arguments that are an array, as in the
    // last row, count as having no keys.
    const Case cases[] = {
        {"convert_pgn", R"({"file":"a.pgn","dbPath":"a.db3"})",
         "invalid args `title` for command `convert_pgn`: command convert_pgn missing required key title"},
        // The first failing argument in declared order decides; later ones are not read.
        {"convert_pgn", R"({"file":5,"dbPath":"a.db3"})",
         "invalid args `file` for command `convert_pgn`: invalid type: integer `5`, expected path string"},
        {"convert_pgn", R"({"file":"a","dbPath":"b","timestamp":"soon","title":"t"})",
         "invalid args `timestamp` for command `convert_pgn`: invalid type: string \"soon\", expected i64"},
        {"convert_pgn", R"({"file":"a","dbPath":"b","title":7})",
         "invalid args `title` for command `convert_pgn`: invalid type: integer `7`, expected a string"},
        {"convert_pgn", R"({"file":"a","dbPath":"b","title":"t","description":false})",
         "invalid args `description` for command `convert_pgn`: invalid type: boolean `false`, expected a string"},
        {"convert_pgn", R"({"file":"a","dbPath":"b","title":"t","timestamp":1.5})",
         "invalid args `timestamp` for command `convert_pgn`: invalid type: floating point `1.5`, expected i64"},
        {"get_puzzle", R"({"file":"p.db3","minRating":-1,"maxRating":2000})",
         "invalid args `minRating` for command `get_puzzle`: invalid value: integer `-1`, expected u16"},
        {"get_puzzle", R"({"file":"p.db3","minRating":65536,"maxRating":2000})",
         "invalid args `minRating` for command `get_puzzle`: invalid value: integer `65536`, expected u16"},
        {"get_puzzle", R"({"file":"p.db3","minRating":"1000","maxRating":2000})",
         "invalid args `minRating` for command `get_puzzle`: invalid type: string \"1000\", expected u16"},
        {"get_puzzle", R"({"minRating":-1,"maxRating":2000})",
         "invalid args `file` for command `get_puzzle`: command get_puzzle missing required key file"},
        {"delete_db_game", R"({"file":"a.db3","gameId":2147483648})",
         "invalid args `gameId` for command `delete_db_game`: invalid value: integer `2147483648`, expected i32"},
        // Keys match with their case.
        {"delete_db_game", R"({"File":"a.db3","gameId":1})",
         "invalid args `file` for command `delete_db_game`: command delete_db_game missing required key file"},
        {"delete_db_game", R"({"file":"a.db3","game_id":1})",
         "invalid args `gameId` for command `delete_db_game`: command delete_db_game missing required key gameId"},
        {"insert_puzzles_batch", R"({"path":"p","puzzles":{}})",
         "invalid args `puzzles` for command `insert_puzzles_batch`: invalid type: map, expected a sequence"},
        {"insert_puzzles_batch", R"({"path":"p","puzzles":[{"fen":"x"}]})",
         "invalid args `puzzles` for command `insert_puzzles_batch`: missing field `rating`"},
        {"insert_puzzles_batch", R"({"path":"p","puzzles":[{"fen":"x","rating":1,"plays":-3}]})",
         "invalid args `puzzles` for command `insert_puzzles_batch`: invalid value: integer `-3`, expected u32"},
        {"download_file", R"({"path":"x","totalSize":null,"finalize":"yes"})",
         "invalid args `finalize` for command `download_file`: invalid type: string \"yes\", expected a boolean"},
        {"convert_pgn", R"([1,2])",
         "invalid args `file` for command `convert_pgn`: command convert_pgn missing required key file"},
    };
    for (const auto& c : cases) {
        // Reset for each row, so a body that ran earlier cannot affect the check below.
        g_bodies_run = 0;
        auto answer = core.call(dispatcher, c.command, c.args);
        // An answer must exist even for refused arguments; no answer at all means that the command
        // is unknown.
        ASSERT_TRUE(answer) << c.command;
        EXPECT_FALSE(answer->ok) << c.args;
        EXPECT_EQ(answer->json, commands::error_json(c.error)) << c.args;
        EXPECT_EQ(g_bodies_run, 0) << c.args;
    }
}

TEST_F(Dispatch, BytesPayloadFailsAtTheFirstWireArgument) {
    // A byte payload has no keys to look up, so the first argument expected from the JSON fails,
    // here `file`. The message differs from that of a missing key, which tells the caller that the
    // payload form is at fault.
    auto answer = core.call(dispatcher, "delete_db_game",
                            commands::Payload{wire::Json(), std::vector<std::uint8_t>{1, 2, 3}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json,
              commands::error_json("invalid args `file` for command `delete_db_game`: command "
                                   "delete_db_game expected a value for key file but the IPC call "
                                   "used a bytes payload"));
}

TEST_F(Dispatch, ArgumentsReachTheBodyInDeclaredOrder) {
    struct Case {
        const char* args;
        const char* result;
    };
    // Results are compared as text, so key order and the written nulls count as well. The two
    // timestamps lie outside what 32 bits or an unsigned type could hold: 4102444800 is above
    // 2147483647, and -86400 is one day before the epoch.
    const Case cases[] = {
        // Optionals missing or null are absent; extra keys, and keys named like supplied
        // values, are ignored.
        {R"({"file":"a.pgn","dbPath":"a.db3","title":"T"})",
         R"({"file":"a.pgn","db_path":"a.db3","timestamp":null,"title":"T","description":null})"},
        {R"({"file":"a.pgn","dbPath":"a.db3","title":"T","timestamp":null,"description":null,"state":1,"app":2,"x":[]})",
         R"({"file":"a.pgn","db_path":"a.db3","timestamp":null,"title":"T","description":null})"},
        // 64-bit timestamps: past 2038 and before 1970.
        {R"({"file":"","dbPath":"","title":"","timestamp":4102444800,"description":"d"})",
         R"({"file":"","db_path":"","timestamp":4102444800,"title":"","description":"d"})"},
        {R"({"file":"","dbPath":"","title":"","timestamp":-86400})",
         R"({"file":"","db_path":"","timestamp":-86400,"title":"","description":null})"},
    };
    for (const auto& c : cases) {
        auto answer = core.call(dispatcher, "convert_pgn", c.args);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, (commands::Answer{true, c.result})) << c.args;
    }
    // In a list element, too, a missing and a null `plays` are both accepted.
    EXPECT_EQ(
        *core.call(
            dispatcher, "insert_puzzles_batch",
            R"({"path":"p","puzzles":[{"fen":"a","rating":1},{"fen":"b","rating":2,"plays":null}]})"),
        (commands::Answer{true, "2"}));
    // A leading underscore of a declared name does not reach the key.
    EXPECT_EQ(*core.call(dispatcher, "download_file", R"({"path":"x","finalize":false})"),
              (commands::Answer{true, "false"}));
}

TEST_F(Dispatch, AnswerForms) {
    // The answer is JSON text, so a string result keeps its quotes.
    EXPECT_EQ(*core.call(dispatcher, "get_puzzle", R"({"file":"p","minRating":1,"maxRating":2})"),
              (commands::Answer{true, R"("p:1-2")"}));
    EXPECT_EQ(*core.call(dispatcher, "get_puzzle", R"({"file":"p","minRating":3,"maxRating":2})"),
              (commands::Answer{false, R"("No puzzles")"}));
    // A success without a value is answered with null, whether the body returns Result<void>, as
    // here, or plain void, as clear_games does next.
    EXPECT_EQ(*core.call(dispatcher, "delete_db_game", R"({"file":"a","gameId":-1})"),
              (commands::Answer{true, "null"}));
    EXPECT_EQ(*core.call(dispatcher, "clear_games", "{}"), (commands::Answer{true, "null"}));
    // Floats shortest round trip; invalid UTF-8 becomes U+FFFD instead of failing.
    EXPECT_EQ(*core.call(dispatcher, "odd_values", "{}"),
              (commands::Answer{true, "[0.1,\"bad \xEF\xBF\xBD byte\"]"}));
}

TEST_F(Dispatch, ABodyThatThrowsIsAnsweredAndTheCoreGoesOn) {
    // Both ways of throwing must give the same answer: the command's name followed by the
    // exception's text.
    for (const char* name : {"throws_sync", "throws_async"}) {
        auto answer = core.call(dispatcher, name, "{}");
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->json,
                  commands::error_json(fmt::format("command {} failed: broken invariant", name)));
    }
    // The same core and dispatcher serve a normal call afterwards, so the exception left neither
    // unusable.
    EXPECT_TRUE(
        core.call(dispatcher, "get_puzzle", R"({"file":"p","minRating":1,"maxRating":2})")->ok);
}

TEST_F(Dispatch, NamesMatchExactly) {
    // The real command table is used here, because near misses only mean something against names
    // that exist in it.
    auto real = commands::Dispatcher(commands::command_table());
    // Near misses of several kinds: another case, a trailing space, a letter cut off, the empty
    // name and a name 33 bytes long.
    for (const char* name : {"Memory_size", "memory_size ", "memory_siz", "", "Get_games",
                             "get_game", "get_games ", "a_name_of_thirty_three_bytes_long"}) {
        // An unknown name gives no answer at all rather than a failed one; not_found_message
        // supplies the words for it separately.
        EXPECT_FALSE(core.call(real, name, "{}")) << name;
    }
    EXPECT_EQ(commands::not_found_message("memory_siz"), "Command memory_siz not found");
    // The exact spelling is found, so the refusals above come from the names and not from the
    // setup.
    EXPECT_TRUE(core.call(real, "memory_size", "{}"));
}

// Each underscore is dropped and the letter after it raised, except at the front: "_path" becomes
// "path", not "Path". These are the keys that callers must send.
TEST(Commands, CamelCaseKeys) {
    EXPECT_EQ(commands::camel_case("db_path"), "dbPath");
    EXPECT_EQ(commands::camel_case("_path"), "path");
    EXPECT_EQ(commands::camel_case("old_database_path"), "oldDatabasePath");
    EXPECT_EQ(commands::camel_case("file"), "file");
}

}  // namespace
}  // namespace tarvenel
