// Engine processes: start and handshake, what is written to an engine and when.
#include <gtest/gtest.h>

#include <csignal>

#include "chess/best_lines.h"
#include "chess/process.h"
#include "chess/replay.h"
#include "engine_fixture.h"

namespace tarvenel::chess {
namespace {

using testing::EngineFolder;

// Starts engine processes directly, without the command table, and checks the handshake, the exact
// text written to an engine, the errors of a failed start and the bounds of the log. A test starts
// an engine, then drives it through set_options, go, stop and kill, each run to its end by
// block_on, and reads the log to see what passed. The log is compared as flat text: "> " marks a
// line sent, which keeps its line break, and "< " a line received, which has none. The last tests
// need no process: they check the parsing of requests and the log book alone.
std::vector<std::string> texts(const std::vector<EngineLog>& log) {
    std::vector<std::string> out;
    out.reserve(log.size());
    for (const auto& entry : log)
        out.push_back(std::visit(
            [](const auto& e) {
                return (std::is_same_v<std::decay_t<decltype(e)>, GuiLine> ? "> " : "< ") + e.line;
            },
            entry.value));
    return out;
}

class EngineProcessTest : public ::testing::Test {
protected:
    runtime::Runtime runtime{runtime::RuntimeOptions{.worker_threads = 2}};
    EngineFolder folder;

    template <class F>
    auto run(F body) {
        // The body is called here and block_on waits for the awaitable it returns, so a lambda may
        // refer to the locals of its test.
        return runtime.block_on(body());
    }

    Result<EngineProcess::Started> start(const std::string& path,
                                         StartLimits limits = testing::kPatientStart) {
        return run([&]() { return EngineProcess::start(path, limits); });
    }
};

TEST_F(EngineProcessTest, StockfishHandshakeAndSearch) {
    auto started = start(testing::kStockfish);
    ASSERT_TRUE(started) << started.error().display();
    auto& engine = started->engine;
    auto log = texts(engine.log_entries());
    // The least a full handshake leaves: uci, a name, uciok, isready and readyok.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.front(), "> uci\n");
    EXPECT_NE(std::find(log.begin(), log.end(), "< id name Stockfish 15.1"), log.end());
    const auto uciok = std::find(log.begin(), log.end(), "< uciok");
    ASSERT_NE(uciok, log.end());
    // isready must follow uciok with nothing logged in between, so the handshake does not wait for
    // further output first.
    EXPECT_EQ(*(uciok + 1), "> isready\n");
    EXPECT_EQ(log.back(), "< readyok");

    const EngineOptions request{testing::kStartFen, {"e2e4"}, {{"MultiPV", "3"}}};
    ASSERT_TRUE(run([&]() { return engine.set_options(request); }));
    EXPECT_EQ(engine.real_multipv, 3);
    // The size of the log is the measure of what was written: a repeated request must add neither
    // a setoption nor a position line.
    const auto after_set = engine.log_entries().size();
    ASSERT_TRUE(run([&]() { return engine.set_options(request); }));
    EXPECT_EQ(engine.log_entries().size(), after_set) << "the same request writes nothing";

    ASSERT_TRUE(run([&]() { return engine.go(GoMode{DepthLimit{6}}); }));
    EXPECT_TRUE(engine.running);
    std::optional<std::vector<BestMoves>> deepest;
    // The engine's lines start from the position after e2e4, not from the FEN, so they can only be
    // read against that position.
    auto searched = position_after(request.fen, request.moves);
    for (;;) {
        auto line = run([&]() { return started->output.read_line(); });
        // The outer value is false when reading failed, the inner one when the output has ended;
        // neither may come before "bestmove".
        ASSERT_TRUE(line && *line);
        auto message = uci::parse(**line);
        if (std::holds_alternative<uci::BestMove>(message)) break;
        // Three steps can each yield nothing: the message may not be an info, the info may hold no
        // line, and the line may not complete a set. So deepest changes only when accept_line
        // hands back a whole set, and ends as the last one.
        if (auto* info = std::get_if<uci::Info>(&message))
            if (auto best = best_line(info->attributes, *searched))
                if (auto set = engine.accept_line(std::move(*best))) deepest = std::move(set);
    }
    ASSERT_TRUE(deepest);
    ASSERT_EQ(deepest->size(), 3u);
    EXPECT_EQ((*deepest)[0].depth, 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*deepest)[i].multipv, i + 1);
    ASSERT_TRUE(run([&]() { return engine.kill(); }));
    EXPECT_EQ(texts(engine.log_entries()).back(), "> quit\n");
    EXPECT_FALSE(engine.running);
}

TEST_F(EngineProcessTest, StartFailures) {
    // Cases that end by the deadline get a short one; the others end by what the engine sends,
    // however long a busy machine takes to send it, so their deadline only guards a hang.
    const StartLimits quick{.handshake = std::chrono::milliseconds(300), .handshake_lines = 100};
    const StartLimits patient{.handshake = std::chrono::minutes(10), .handshake_lines = 100};
    // Replaces the default on_uci with one that does nothing, so the script goes on reading
    // commands and never answers "uci".
    const std::string spin = R"(on_uci() { :; })";
    struct Case {
        std::string name;
        std::string path;
        std::string expected;
    };
    const std::string timeout = Error(ErrorKind::EngineHandshakeTimeout).display();
    const std::string eof = Error(ErrorKind::EngineHandshakePrematureEof).display();
    // A bare name is not looked up on the PATH. "uciok " with a blank does not count as uciok, so
    // that engine runs into the deadline. The quitter does send uciok but ends before readyok,
    // which is still a premature end. The endless line fails the start although a proper uciok
    // follows it, and the chatty engine sends 200 lines against a limit of 100.
    const Case cases[] = {
        {"missing file", (folder.path() / "absent").string(),
         "No such file or directory (os error 2)"},
        {"not executable", folder.write("plain", "#!/bin/sh\n", 0644),
         "Permission denied (os error 13)"},
        {"bare name", "stockfish", "No such file or directory (os error 2)"},
        {"not an engine", "/bin/cat", timeout},
        {"silence", folder.scripted("silent", spin), timeout},
        {"uciok with a blank", folder.scripted("blank", R"(on_uci() { echo 'uciok '; })"), timeout},
        {"exit after uciok", folder.scripted("quitter", R"(on_uci() { echo uciok; exit 0; })"),
         eof},
        {"output ends at once", folder.write("empty", "#!/bin/sh\nexit 0\n", 0755), eof},
        {"endless line",
         folder.scripted(
             "endless", R"(on_uci() { head -c 1100000 /dev/zero | tr '\0' x; echo; echo uciok; })"),
         std::string(kLineTooLong)},
        {"no uciok ever",
         folder.scripted(
             "chatty",
             R"(on_uci() { i=0; while [ $i -lt 200 ]; do echo "id name $i"; i=$((i+1)); done; })"),
         std::string(kNoUciOk)},
        {"invalid UTF-8",
         folder.scripted("latin1", R"(on_uci() { printf 'id name \351t\351\nuciok\n'; })"),
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text also picks the limits: only the cases meant to time out get the 300 ms
        // deadline.
        auto started = start(c.path, c.expected == timeout ? quick : patient);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().display(), c.expected);
    }
}

TEST_F(EngineProcessTest, ARelativePathStartsFromWhereItPoints) {
    const auto path = folder.scripted("relative", "");
    // The relative form is worked out from the test's working directory, so the start must resolve
    // it from there as well.
    auto started = start(std::filesystem::relative(path).string());
    ASSERT_TRUE(started) << started.error().display();
}

TEST_F(EngineProcessTest, AFailedStartLeavesNoProcess) {
    // The engine itself, and a program that a wrapper script runs without exec.
    struct Case {
        std::string name;
        std::string on_uci;
        bool our_child;
    };
    const auto pid_file = folder.path() / "pid";
    const std::string record = " > '" + pid_file.string() + "'";
    // exec keeps the pid, so the number written by the first script is that of the sleep itself.
    // In the second the shell stays as the parent and $! is the pid of its child; ending the shell
    // alone would leave that child running.
    const Case cases[] = {
        {"engine", "on_uci() { echo $$" + record + "; exec sleep 30; }", true},
        {"wrapped program", "on_uci() { sleep 300 & echo $!" + record + "; wait; }", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a script that failed to write its pid would leave the one of the case before
        // to be read.
        std::filesystem::remove(pid_file);
        auto started =
            start(folder.scripted("hung", c.on_uci), {.handshake = std::chrono::milliseconds(300)});
        ASSERT_FALSE(started);
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0);
        if (c.our_child) {
            // Killed and collected: no such process, not even a zombie.
            EXPECT_EQ(::kill(pid, 0), -1);
            // kill can also fail with EPERM, which would mean that the process is still there.
            EXPECT_EQ(errno, ESRCH);
        } else {
            // Killed; whoever inherited it collects it.
            EXPECT_TRUE(testing::eventually([&] { return !testing::process_running(pid); }));
        }
    }
}

TEST_F(EngineProcessTest, CrlfHandshakeAndWhatIsWritten) {
    // Both answers end in CRLF. If the carriage return were kept, neither uciok nor readyok would
    // match, and the log below would show it.
    auto started = start(folder.scripted("crlf", R"(on_uci() { printf 'id name Crlf\r\nuciok\r\n'; }
on_isready() { printf 'readyok\r\n'; })"));
    ASSERT_TRUE(started) << started.error().display();
    auto& engine = started->engine;
    // Only what was written to the engine, without the "> " mark but with the line break.
    auto sent = [&]() {
        std::vector<std::string> out;
        for (const auto& line : texts(engine.log_entries()))
            if (line.starts_with("> ")) out.push_back(line.substr(2));
        return out;
    };
    EXPECT_EQ(texts(engine.log_entries()),
              (std::vector<std::string>{"> uci\n", "< id name Crlf", "< uciok", "> isready\n",
                                        "< readyok"}));

    // The first request writes its settings in the order given, the repeated Hash and the empty
    // value included, and then the position.
    ASSERT_TRUE(run([&]() {
        return engine.set_options(
            {testing::kStartFen, {}, {{"Hash", "16"}, {"Debug Log File", ""}, {"Hash", "16"}}});
    }));
    // Hash 16 was in the request before, so only the new position is written. The next request
    // drops Hash and writes nothing, since UCI has no command to unset an option. The one after it
    // brings Hash back and it is written again: settings are compared with the last request, not
    // with all that was ever sent.
    ASSERT_TRUE(run([&]() {
        return engine.set_options({testing::kStartFen, {"e2e4"}, {{"Hash", "16"}}});
    }));
    ASSERT_TRUE(run([&]() { return engine.set_options({testing::kStartFen, {"e2e4"}, {}}); }));
    ASSERT_TRUE(run([&]() {
        return engine.set_options({testing::kStartFen, {"e2e4"}, {{"Hash", "16"}}});
    }));
    ASSERT_TRUE(run([&]() { return engine.go(GoMode{TimeLimit{0}}); }));
    ASSERT_TRUE(run([&]() { return engine.stop(); }));
    // Unlike set_options, stop does not hold back a repeat: both are written.
    ASSERT_TRUE(run([&]() { return engine.stop(); }));
    const std::string start_position = std::string("position fen ") + testing::kStartFen;
    EXPECT_EQ(sent(),
              (std::vector<std::string>{
                  "uci\n", "isready\n", "setoption name Hash value 16\n",
                  "setoption name Debug Log File value \n", "setoption name Hash value 16\n",
                  start_position + "\n", start_position + " moves e2e4\n",
                  "setoption name Hash value 16\n", "go movetime 0\n", "stop\n", "stop\n"}));

    // Refused requests write nothing and change nothing.
    const auto before = engine.log_entries().size();
    // A copy, to show below that a refused request is not remembered; if it were, a later
    // comparison would start from settings the engine never received.
    const auto options_before = engine.options;
    struct Refused {
        EngineOptions request;
        std::string expected;
    };
    // A line break inside a field would end the command early and turn the rest into a command of
    // its own, such as quit. The other requests have no break but fail on the position or the
    // move: "e2e5" is well formed but not legal, while "e2" is not a move at all.
    const Refused refused[] = {
        {{std::string(testing::kStartFen) + "\nquit", {}, {}}, std::string(kLineBreak)},
        {{testing::kStartFen, {"e2e4\r"}, {}}, std::string(kLineBreak)},
        {{testing::kStartFen, {}, {{"Hash\nquit", "1"}}}, std::string(kLineBreak)},
        {{testing::kStartFen, {}, {{"Hash", "1\r\nquit"}}}, std::string(kLineBreak)},
        {{"8/8/8/8/8/8/8/8 x", {}, {}}, "invalid turn part in fen"},
        {{"4k3/8/8/8/8/8/8/8 w - - 0 1", {}, {}}, "illegal position: missing king"},
        {{testing::kStartFen, {"e2e5"}, {}}, "illegal uci"},
        {{testing::kStartFen, {"e2"}, {}}, "invalid uci"},
    };
    for (const auto& r : refused) {
        auto set = run([&]() { return engine.set_options(r.request); });
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().display(), r.expected);
    }
    // Every request must be checked in full before its first line goes out, or the log would have
    // grown.
    EXPECT_EQ(engine.log_entries().size(), before);
    EXPECT_EQ(engine.options, options_before);

    // The engine has gone: writes fail with the system's message.
    ASSERT_TRUE(run([&]() { return engine.kill(); }));
    // Reads off whatever output is left until the end of the stream, which comes as an empty
    // optional.
    while (run([&]() { return started->output.read_line(); }).value()) {
    }
    // The end of its output comes before the kernel has closed its input: wait for the exit.
    run([&]() {
        return engine.child->end_by(std::chrono::steady_clock::now() + std::chrono::minutes(5));
    });
    // Nobody reads the pipe any more, so the write fails with EPIPE, which is 32 on Linux. The
    // message can only be seen if SIGPIPE does not end the process first.
    auto after_exit = run([&]() { return engine.stop(); });
    ASSERT_FALSE(after_exit);
    EXPECT_EQ(after_exit.error().display(), "Broken pipe (os error 32)");
    EXPECT_TRUE(run([&]() { return engine.quit(); })) << "quit to an ended engine is done";
}

TEST(EngineRequests, MultiPvAndLineCounts) {
    struct Case {
        std::vector<EngineOption> settings;
        uint16_t expected;
    };
    // A value that is not a whole number within 16 bits falls back to 1: 70000 is above 65535, and
    // a leading blank is not skipped, though a plus sign is allowed. Zero is a valid number and
    // stays 0. The option's name must match in case, and the first of two entries wins.
    const Case cases[] = {
        {{{"MultiPV", "3"}}, 3},
        {{{"MultiPV", "+3"}}, 3},
        {{{"MultiPV", "0"}}, 0},
        {{{"MultiPV", "abc"}}, 1},
        {{{"MultiPV", ""}}, 1},
        {{{"MultiPV", "70000"}}, 1},
        {{{"MultiPV", " 3"}}, 1},
        {{{"multipv", "3"}}, 1},
        {{}, 1},
        {{{"MultiPV", "4"}, {"MultiPV", "2"}}, 4},
    };
    for (const auto& c : cases) EXPECT_EQ(requested_multipv(c.settings), c.expected);
    // The four numbers are White's time, Black's time, White's increment and Black's increment, in
    // that order.
    EXPECT_EQ(go_line(GoMode{PlayersTime{1000, 2000, 10, 20}}),
              "go wtime 1000 btime 2000 winc 10 binc 20\n");
    EXPECT_EQ(go_line(GoMode{NodesLimit{5}}), "go nodes 5\n");
    EXPECT_EQ(go_line(GoMode{Infinite{}}), "go infinite\n");
}

TEST(EngineLogs, HandshakeKeptAndARingOfTheNewest) {
    EngineLogBook log(3);
    log.add({GuiLine{"uci\n"}});
    log.add({EngineLine{"uciok"}});
    log.end_handshake();
    // The ring holds three entries, so 0 and 1 are pushed out, while the two from before
    // end_handshake are kept apart and stay.
    for (int i = 0; i < 5; ++i) log.add({EngineLine{std::to_string(i)}});
    EXPECT_EQ(texts(log.entries()),
              (std::vector<std::string>{"> uci\n", "< uciok", "< 2", "< 3", "< 4"}));
}

TEST(EngineLogs, BoundedInBytesAsWellAsEntries) {
    // Handshake text beyond its share joins the ring; the ring keeps the newest that fit.
    EngineLogBook log(100, /*handshake_bytes=*/8, /*recent_bytes=*/10);
    log.add({GuiLine{"uci\n"}});
    log.add({EngineLine{"id x"}});
    // "uci\n" and "id x" are 4 bytes each and fill the 8 of the handshake exactly, so these 5
    // bytes go to the ring.
    log.add({EngineLine{"uciok"}});
    EXPECT_EQ(texts(log.entries()), (std::vector<std::string>{"> uci\n", "< id x", "< uciok"}));
    log.end_handshake();
    // The ring starts with the 5 bytes of "uciok". "aaaa" makes 9, which fits in 10; "bbbb" would
    // make 13, so "uciok" goes and 8 remain; "cccc" would make 12, so "aaaa" goes. The handshake
    // part is not touched.
    for (const char* line : {"aaaa", "bbbb", "cccc"}) log.add({EngineLine{line}});
    EXPECT_EQ(texts(log.entries()),
              (std::vector<std::string>{"> uci\n", "< id x", "< bbbb", "< cccc"}));
    log.add({EngineLine{"longer than the ring"}});  // kept out whole
    // Two handshake entries and two in the ring: the 20 bytes could not fit even in an empty ring,
    // so nothing was pushed out for them.
    EXPECT_EQ(log.size(), 4u);

    // Engine output at the old scale: 2,500 lines of 64 KiB stay within the byte bound.
    EngineLogBook real;
    real.end_handshake();
    const std::string line(std::size_t{64} * 1024, 'x');
    for (int i = 0; i < 2500; ++i) real.add({EngineLine{line}});
    // The quotient holds only while the default limit on entries lies above it and the bytes
    // counted are those of the text alone.
    EXPECT_EQ(real.size(), EngineLogBook::kRecentBytes / line.size());
}

}  // namespace
}  // namespace tarvenel::chess
