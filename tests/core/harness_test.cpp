// The harness as a real child process in temporary per-user folders: start-up, the log,
// and command calls as JSON lines.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

/// What the log says once a streamed engine has its first search.
constexpr std::string_view kSearching = "go sent, entering reader loop";

// A file that cannot be opened reads as an empty string, not as an error. The wait in run()
// depends on this, since the log may not exist yet when it first looks.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content and creates the folders above the file, so a test can plant files
// before the harness has ever started.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n" gives
// three entries and "" gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives each test its own `home`, and run() points the harness's folders into it. The log and data
// survive from one run() to the next within a test, which the tests with two runs build on; the
// captured output does not.
class Harness : public ::testing::Test {
protected:
    fs::path home;
    // These paths must agree with the XDG variables that run() sets, or the tests would look in
    // places the harness never writes.
    fs::path data() const { return home / "data" / "org.tarvenel.app"; }
    fs::path config() const { return home / "config" / "org.tarvenel.app"; }
    fs::path log_file() const {
        return home / "state" / "org.tarvenel.app" / "logs" / "tarvenel.log";
    }

    void SetUp() override {
        auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Test name and process id together keep tests apart even when they run in parallel. The
        // folder is cleared first in case an earlier process with the same id left one behind.
        home = fs::temp_directory_path() / fmt::format("tarvenel-harness-{}-{}", name, getpid());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }

    struct Run {
        // The exit code, or -1 when the shell did not end normally or could not be started.
        int status;
        std::vector<std::string> out;
        std::string err;
    };
    /// Runs the harness on `input`. With `hold_until`, the input stays open after it until the
    /// log holds that text: the end of input is the exit request, and what the test needs to
    /// be running at exit has then begun, however slow the machine.
    Run run(std::string_view input, std::string data_home = {}, std::string_view hold_until = {}) {
        if (data_home.empty()) data_home = (home / "data").string();
        // HOME is removed so that no fallback can reach the real user's folders. The single quotes
        // let paths contain spaces, but a single quote inside a path would break the command.
        const auto environment = fmt::format(
            "env -u HOME XDG_DATA_HOME='{}' XDG_CONFIG_HOME='{}' XDG_STATE_HOME='{}' "
            "XDG_DOCUMENTS_DIR='{}' '{}'",
            data_home, (home / "config").string(), (home / "state").string(),
            (home / "docs").string(), TARVENEL_HARNESS_PATH);
        // The shell truncates both files on each run, so the result describes the latest run only.
        const auto output = fmt::format("> '{}' 2> '{}'", (home / "out.jsonl").string(),
                                        (home / "err.txt").string());
        int status = 0;
        if (hold_until.empty()) {
            write_file(home / "in.jsonl", input);
            const auto command =
                fmt::format("{} < '{}' {}", environment, (home / "in.jsonl").string(), output);
            status = std::system(command.c_str());
        } else {
            // The pipe is the child's standard input. It stays open until pclose, which closes it,
            // so that the child sees the end of input, and then waits for the child.
            FILE* in = ::popen((environment + " " + output).c_str(), "w");
            EXPECT_NE(in, nullptr);
            if (!in) return {-1, {}, {}};
            std::fwrite(input.data(), 1, input.size(), in);
            // Without the flush the requests could sit in this process's buffer until pclose, and
            // the loop below would wait for a search nobody had asked for.
            std::fflush(in);
            // The whole log is searched, so the text must not already be there from an earlier run
            // in the same test.
            while (read_file(log_file()).find(hold_until) == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = ::pclose(in);
        }
        // Both branches yield a wait status, not an exit code, hence the unpacking. A command
        // killed by a signal is still nonzero here, as the shell reports it as 128 plus the signal
        // number.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                lines_of(read_file(home / "out.jsonl")), read_file(home / "err.txt")};
    }
};

TEST_F(Harness, FirstStartCreatesFoldersAndLaterStartsDoNot) {
    write_file(config() / ".window-state.json", "{}");
    // With no input the harness starts, meets the end of input and exits, so the run shows
    // start-up alone.
    auto first = run("");
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* folder : {"engines", "db", "presets", "puzzles", "activity", "documents"})
        EXPECT_TRUE(fs::is_directory(data() / folder)) << folder;
    EXPECT_TRUE(fs::is_directory(home / "docs" / "Velmora"));
    EXPECT_EQ(read_file(data() / "engines" / "engines.json"), "[]");
    EXPECT_FALSE(fs::exists(config() / ".window-state.json"));

    auto log = lines_of(read_file(log_file()));
    const std::regex line_form(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tarvenel\]\[(INFO|WARN)\] .+)");
    for (const auto& line : log) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    // Counts lines, not occurrences. `log` is captured by reference, so after it is read again
    // below the same lambda counts in the new content.
    auto count = [&](std::string_view needle) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        });
    };
    EXPECT_EQ(count("] Setting up application"), 1);
    // Seven is the six folders under data() plus Velmora in the documents folder.
    EXPECT_EQ(count("] Creating directory "), 7);
    EXPECT_EQ(count("] Creating file " + (data() / "engines" / "engines.json").string()), 1);
    EXPECT_EQ(count("] Removed legacy window-state file from " + config().string()), 1);

    // Second start: nothing to create, nothing to remove; an edited engines.json stays.
    write_file(data() / "engines" / "engines.json", "[{\"name\":\"x\"}]");
    auto second = run("");
    ASSERT_EQ(second.status, 0) << second.err;
    log = lines_of(read_file(log_file()));
    EXPECT_EQ(count("] Setting up application"), 2);
    // The shorter needle matches directories and files alike: 7 + 1 = 8 from the first start. The
    // log is appended to, so an unchanged total shows that the second start created nothing.
    EXPECT_EQ(count("] Creating "), 8);
    EXPECT_EQ(count("] Removed legacy"), 1);
    EXPECT_EQ(read_file(data() / "engines" / "engines.json"), "[{\"name\":\"x\"}]");
}

TEST_F(Harness, LogSizeRuleAtStart) {
    // The two sizes sit on either side of the limit: a log of 40000 bytes is kept and one of 40001
    // is replaced. Each pass overwrites the log, so the second does not inherit the first one's
    // lines.
    for (std::size_t size : {40000u, 40001u}) {
        // The newline counts towards the size, hence one x fewer.
        write_file(log_file(), std::string(size - 1, 'x') + "\n");
        ASSERT_EQ(run("").status, 0);
        auto text = read_file(log_file());
        if (size == 40000) {
            EXPECT_EQ(text.substr(0, size), std::string(size - 1, 'x') + "\n") << "appended to";
        } else {
            // This works only while the start-up lines themselves, including any path they print,
            // contain no letter x.
            EXPECT_EQ(text.find('x'), std::string::npos) << "a new file begun";
        }
        EXPECT_NE(text.find("Setting up application"), std::string::npos);
    }
}

TEST_F(Harness, AFolderThatCannotBeCreatedStopsStartUp) {
    // A plain file stands where the data home should be, so creating a folder beneath it fails
    // whatever the user's permissions are.
    write_file(home / "blocker", "a file, not a folder");
    auto result = run("{\"id\":1,\"cmd\":\"memory_size\"}\n", (home / "blocker").string());
    EXPECT_NE(result.status, 0);
    // A request was waiting on the input, so empty output shows that start-up failed before
    // anything was answered.
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("Not a directory"), std::string::npos) << result.err;
}

TEST_F(Harness, AnswersEveryRequestThenEnds) {
    auto result =
        run("{\"id\":1,\"cmd\":\"memory_size\",\"args\":{}}\n"
            "{\"id\":\"two\",\"cmd\":\"no_such_command\",\"args\":{}}\n"
            "not json\n"
            "\n"
            "{\"id\":4,\"cmd\":\"get_system_resources\"}\n"
            "{\"id\":5,\"cmd\":\"is_bmi2_compatible\",\"bytes\":[1,2]}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    // Six lines go in and five answers come out, because the empty line is skipped while the
    // malformed one is answered.
    ASSERT_EQ(result.out.size(), 5u);
    std::map<std::string, nlohmann::json> by_id;
    for (const auto& line : result.out) {
        auto answer = nlohmann::json::parse(line);
        // Answers may come in any order, so they are looked up by id. The key is the id's JSON
        // text: 1 becomes `1`, the string two keeps its quotes, and a line with no readable id is
        // found under `null`.
        by_id[answer["id"].dump()] = answer;
    }
    EXPECT_GT(by_id["1"]["ok"].get<std::uint32_t>(), 0u);
    EXPECT_EQ(by_id["\"two\""]["error"], "Command no_such_command not found");
    EXPECT_TRUE(by_id["null"]["error"].get<std::string>().starts_with("invalid request"));
    EXPECT_TRUE(by_id["4"]["ok"].contains("cpu_cores"));
    // A command without wire arguments does not look at its payload.
    EXPECT_TRUE(by_id["5"]["ok"].is_boolean());
}

TEST_F(Harness, ManyConcurrentAnswersEachArriveOnceOnTheirOwnLine) {
    constexpr int kCalls = 3000;
    std::string input;
    for (int i = 0; i < kCalls; ++i)
        input +=
            fmt::format(R"({{"id":{},"cmd":"lex_pgn","args":{{"pgn":"1. e4 e5 *"}}}})", i) + "\n";
    auto result = run(input);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.out.size(), static_cast<std::size_t>(kCalls));
    std::vector<int> seen(kCalls);
    for (const auto& line : result.out) {
        // Parsing without exceptions turns two answers mixed on one line into a failed assertion
        // that shows the line.
        auto answer = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << line;
        // The two moves and the result make three tokens; the move number yields none.
        ASSERT_EQ(answer["ok"].size(), 3u) << line;
        ++seen.at(answer["id"].get<int>());
    }
    // Together with the line count above, this rules out both losses and repeats: with 3000 lines,
    // an id seen twice would leave another at 0. An id outside the range makes at() throw.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kCalls);
}

TEST_F(Harness, ArgumentErrorsOfARealCommand) {
    struct Case {
        // A null request stands for the deeply nested one, which is built at run time.
        const char* request;
        nlohmann::json answer;
    };
    // Offsets in the messages count from zero: in the surrogate case the 39 characters up to and
    // including the opening quote of the pgn value are bytes 0 to 38, so the backslash is byte 39.
    // The complete pair in the case after it is accepted as one character.
    const Case cases[] = {
        {R"({"id":1,"cmd":"lex_pgn","args":{}})",
         {{"error",
           "invalid args `pgn` for command `lex_pgn`: command lex_pgn missing required key pgn"}}},
        {R"({"id":1,"cmd":"lex_pgn","args":{"Pgn":"1. e4 *"}})",
         {{"error",
           "invalid args `pgn` for command `lex_pgn`: command lex_pgn missing required key pgn"}}},
        {R"({"id":1,"cmd":"lex_pgn","args":{"pgn":["1. e4"]}})",
         {{"error",
           "invalid args `pgn` for command `lex_pgn`: invalid type: sequence, expected a string"}}},
        {R"({"id":1,"cmd":"lex_pgn","args":{"pgn":null}})",
         {{"error",
           "invalid args `pgn` for command `lex_pgn`: invalid type: null, expected a string"}}},
        {R"({"id":1,"cmd":"lex_pgn","bytes":[49,46]})",
         {{"error",
           "invalid args `pgn` for command `lex_pgn`: command lex_pgn expected a value for "
           "key pgn but the IPC call used a bytes payload"}}},
        {R"({"id":1,"cmd":"lex_pgn","args":{"pgn":"1. e4 *","extra":1}})",
         {{"ok", {{{"type", "San"}, {"value", "e4"}}, {{"type", "Outcome"}, {"value", "*"}}}}}},
        // Half a surrogate pair is no character: refused, and answered under the call's id.
        {R"({"id":1,"cmd":"lex_pgn","args":{"pgn":"\ud800 1. e4"}})",
         {{"error",
           "invalid request: the escape \\ud800 at byte 39 is half of a surrogate pair, "
           "not a character"}}},
        {R"({"id":1,"cmd":"lex_pgn","args":{"pgn":"{\ud83d\ude00}"}})",
         {{"ok", {{{"type", "Comment"}, {"value", "\U0001F600"}}}}}},
        // Nested too deep for any reader to walk: refused, not a crash.
        {nullptr, {{"error", "invalid request: the JSON nests deeper than 128 levels"}}},
    };
    // The brackets balance and both objects are closed, so the depth alone is what gets the
    // request refused: two objects plus 90753 arrays, against a limit of 128.
    const std::string deep = R"({"id":1,"cmd":"get_best_moves","args":{"goMode":)" +
                             std::string(90'753, '[') + std::string(90'753, ']') + "}}";
    for (const auto& c : cases) {
        const std::string request = c.request ? c.request : deep;
        // Each case gets a fresh process, so a crash on one request shows up as that case's
        // status.
        auto result = run(request + "\n");
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(result.out.size(), 1u) << request.substr(0, 80);
        auto expected = c.answer;
        // The id is common to all cases, the refused ones included, which shows that a refusal
        // still finds its caller.
        expected["id"] = 1;
        EXPECT_EQ(nlohmann::json::parse(result.out[0]), expected) << request.substr(0, 80);
    }
}

TEST_F(Harness, AnswerLinesCannotBeForgedOrSplitByWhatTheCoreLogs) {
    write_file(home / "games.pgn", "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 1-0\n");
    const auto db = (home / "games.db3").string();
    // The paths go through a JSON dump to arrive quoted and escaped; the title is a plain literal.
    // This first run only prepares the database that the searches below use.
    auto imported = run(fmt::format(
        R"({{"id":1,"cmd":"convert_pgn","args":{{"file":{},"dbPath":{},"title":"t"}}}})"
        "\n",
        nlohmann::json((home / "games.pgn").string()).dump(), nlohmann::json(db).dump()));
    ASSERT_EQ(imported.status, 0) << imported.err;

    // A tab id that would end the log line and write an answer of its own.
    const std::string forged = "t\n{\"id\":999,\"ok\":\"forged\"}\n";
    std::string input;
    for (int i = 0; i < 20; ++i) {
        // dump() escapes the newlines in the tab id, so each request is still one input line. They
        // become real line breaks only once the harness has parsed it.
        input += nlohmann::json(
                     {{"id", i},
                      {"cmd", "search_position"},
                      {"args",
                       {{"file", db},
                        {"query",
                         {{"position",
                           {{"fen", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
                            {"type_", "exact"}}}}},
                        {"tabId", forged + std::to_string(i)}}}})
                     .dump() +
                 "\n";
    }
    auto result = run(input);
    ASSERT_EQ(result.status, 0) << result.err;
    std::set<int> answered;
    for (const auto& line : result.out) {
        // A broken line parses to a discarded value, which is not an object, so it fails here with
        // its text shown.
        auto message = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(message.is_object()) << line;
        // Events share the output with answers and carry no answer to count.
        if (message.contains("event")) continue;
        ASSERT_TRUE(message.contains("ok") || message.contains("error")) << line;
        answered.insert(message["id"].get<int>());
    }
    EXPECT_EQ(answered.size(), 20u);
    // The set is ordered, so this is the largest id. A forged answer with id 999 would show up
    // here as well as in the size.
    EXPECT_EQ(*answered.rbegin(), 19);
    // The log keeps the tab id on the record's own line, escaped, on both of its copies.
    for (const std::string& log : {result.err, read_file(log_file())}) {
        // In the raw literal \n is a backslash and an n, so this finds the escaped form and not a
        // real line break.
        EXPECT_NE(log.find(R"(start search on t\n{"id":999,"ok":"forged"}\n)"), std::string::npos)
            << log;
        for (const auto& line : lines_of(log)) EXPECT_FALSE(line.starts_with("{")) << line;
    }
}

TEST_F(Harness, AnEngineThatHangsIsKilledAndTheHarnessStillEnds) {
    // Finishes the handshake, then answers nothing and ignores "quit".
    const auto engine = home / "hung.sh";
    // The script appends its process id before doing anything else. Two engines are started from
    // it, so it has to append rather than overwrite for both ids to be checked later.
    write_file(engine, "#!/bin/sh\necho $$ >> '" + (home / "pids").string() + R"('
while IFS= read -r line; do
  case "$line" in
    uci) printf 'id name Hung\nuciok\n' ;;
    isready) echo readyok ;;
  esac
done
)");
    // A newly written file is not executable, and the harness has to start it as a program.
    fs::permissions(engine, fs::perms::owner_all);
    const nlohmann::json position = {
        {"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {"moves", nlohmann::json::array()}};
    nlohmann::json best = {{"id", 1},
                           {"cmd", "get_best_moves"},
                           {"args",
                            {{"id", "e"},
                             {"engine", engine.string()},
                             {"tab", "t"},
                             {"goMode", {{"t", "Depth"}, {"c", 5}}},
                             {"options",
                              {{"fen", position["fen"]},
                               {"moves", position["moves"]},
                               {"extraOptions", nlohmann::json::array()}}}}}};
    // The same engine is used through a second command, so both ways of running one are covered by
    // the exit.
    nlohmann::json analysis = {{"id", 2},
                               {"cmd", "analyze_game"},
                               {"args",
                                {{"id", "report_t"},
                                 {"engine", engine.string()},
                                 {"goMode", {{"t", "Time"}, {"c", 100}}},
                                 {"options",
                                  {{"fen", position["fen"]},
                                   {"moves", position["moves"]},
                                   {"annotateNovelties", false},
                                   {"referenceDb", nullptr},
                                   {"reversed", false}}},
                                 {"uciOptions", nlohmann::json::array()}}}};
    // The exit comes once the streamed engine searches, so that it has to be killed.
    auto result = run(best.dump() + "\n" + analysis.dump() + "\n", {}, kSearching);
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<int, nlohmann::json> by_id;
    for (const auto& line : result.out) {
        auto answer = nlohmann::json::parse(line);
        // Only answers carry an id at the top level of the line; events are left out.
        if (answer.contains("id")) by_id[answer["id"].get<int>()] = answer;
    }
    ASSERT_EQ(by_id.size(), 2u);
    for (int id : {1, 2})
        EXPECT_EQ(by_id[id]["error"], "Engine stopped responding and was killed") << id;
    std::ifstream pids(home / "pids");
    int count = 0;
    // An entry in /proc remains for a killed process until its parent has collected it, so this
    // also catches engines that were killed but not reaped.
    for (pid_t pid; pids >> pid; ++count)
        EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid))) << pid;
    // Proves that both engines really started; with an empty file the loop above would check
    // nothing and pass.
    EXPECT_EQ(count, 2);
}

TEST_F(Harness, EndsWithEnginesStartingAndSearchingAndLeavesNoneRunning) {
    // Input ends while one engine searches and another is still in its handshake, which it
    // would finish only after the exit's reaping: neither may outlive the harness, and the
    // exit must not touch what the runtime has already let go.
    const auto slow = home / "slow.sh";
    // The sleep comes before uciok, which keeps this engine in its handshake for three seconds,
    // well past the moment when the input closes.
    write_file(slow, "#!/bin/sh\necho $$ >> '" + (home / "pids").string() + R"('
while IFS= read -r line; do
  case "$line" in
    uci) sleep 3; printf 'id name Slow\nuciok\n' ;;
    isready) echo readyok ;;
    quit) exit 0 ;;
  esac
done
)");
    fs::permissions(slow, fs::perms::owner_all);
    // Both searches use the engine id "e" and differ by tab. The infinite mode means the search
    // does not finish by itself, so the exit has to stop it.
    auto search = [](int id, const std::string& engine, const std::string& tab) {
        return nlohmann::json{
            {"id", id},
            {"cmd", "get_best_moves"},
            {"args",
             {{"id", "e"},
              {"engine", engine},
              {"tab", tab},
              {"goMode", {{"t", "Infinite"}}},
              {"options",
               {{"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
                {"moves", nlohmann::json::array()},
                {"extraOptions", nlohmann::json::array()}}}}}}
            .dump();
    };
    // The exit comes once stockfish searches; the slow engine is then still in its handshake.
    auto result =
        run(search(1, "/usr/games/stockfish", "a") + "\n" + search(2, slow.string(), "b") + "\n",
            {}, kSearching);
    ASSERT_EQ(result.status, 0) << result.err;
    std::set<int> answered;
    for (const auto& line : result.out) {
        auto answer = nlohmann::json::parse(line);
        if (answer.contains("id")) answered.insert(answer["id"].get<int>());
    }
    // Only the presence of an answer is required, not its content: neither call may be left
    // hanging when the harness ends.
    EXPECT_EQ(answered, (std::set<int>{1, 2}));
    std::ifstream pids(home / "pids");
    pid_t pid = 0;
    // Only the slow script writes its id. Without this assertion a script that never started would
    // leave pid at 0, and the check for /proc/0 would pass without having tested anything.
    ASSERT_TRUE(pids >> pid);
    EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid)))
        << "the starting engine outlived the harness";
}

}  // namespace
