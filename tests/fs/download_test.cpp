/*
 * Runs real downloads, through fs::download and the download_file command, against loopback HTTP
 * servers and checks the file left behind, the progress events sent and the kind of error
 * returned. The fixture starts a main server whose routes send sized, chunked, broken, stalled or
 * redirecting answers, and a second one that acts as another origin. A test usually calls fetch,
 * which blocks until the download ends, then reads the event sink through progress and the
 * recorded Authorization headers through Seen. Handlers run on server threads, so Seen is locked.
 * The throttle test at the end needs neither server nor real time.
 */
#include "fs/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "../core/test_core.h"
#include "../net/loopback.h"
#include "commands/table.h"
#include "core/core.h"
#include "fs_fixture.h"

namespace tarvenel {
namespace {

using testing::LoopbackServer;
using testing::TempFolder;

// The letters a to z repeat from index 0, so byte 26 is 'a' again and a body shifted by a few
// bytes compares unequal. Each call restarts at 'a': five pieces of body_of(10'000) are not the
// same bytes as body_of(50'000).
std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

using fs_testing::read_file;

// The stream is a temporary, so it is flushed and closed when the statement ends and a read right
// after it sees the whole content.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Builds a tar with one regular file in memory. The 64 KiB buffer does not grow, so the content
// has to fit in it together with the header, the padding and the end of the archive.
std::string tar_with(const std::string& name, const std::string& content) {
    std::string out(1 << 16, '\0');
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // A tar entry's size stands in its header, ahead of the data, so it must be set before
    // archive_write_header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
    // Closing writes the end of the archive and brings `used` to its final value, so the buffer
    // may be cut to that size only afterwards.
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

/// What the servers saw, for the routes that record it.
struct Seen {
    // Guards the vector: handlers append on server threads while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> authorization;  // "" when the header was absent
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        authorization.push_back(request.get_header_value("Authorization"));
    }
    // Returns a copy made under the lock, so the caller can go through it while requests still
    // arrive.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return authorization;
    }
};

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() {
        commands::register_events(core.event_types, types);
        // The redirect handlers of the main server ask this one for its address, so it is started
        // first.
        other = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
            s.Get("/echo", [this](const httplib::Request& q, httplib::Response& r) {
                seen.record(q);
                r.set_content("landed", "text/plain");
            });
        });
        // `server` is assigned only once the constructor has returned, so a route that needs its
        // port has to read it when a request comes in, as /to-other-host does.
        server = std::make_unique<LoopbackServer>([this](httplib::Server& s) { routes(s); });
    }

    void routes(httplib::Server& s) {
        s.Get("/sized.bin", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(body_of(300'000), "application/octet-stream");
        });
        // Five pieces of 10,000 bytes, 50,000 in all. A chunked response carries no
        // Content-Length, so the client cannot learn the total from it.
        s.Get("/chunked.bin", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider(
                "application/octet-stream",
                [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                    // The count lives in the mutable lambda, which is made anew for each request,
                    // so a second request gets its five pieces too.
                    if (sent++ < 5) {
                        auto part = body_of(10'000);
                        sink.write(part.data(), part.size());
                    } else {
                        sink.done();
                    }
                    return true;
                });
        });
        s.Get("/breaks.bin", [](const httplib::Request&, httplib::Response& r) {
            // Promises a megabyte, closes the connection after 100 KB.
            r.set_content_provider(1'000'000, "application/octet-stream",
                                   [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                       // Offsets 0 and 50,000 each send a piece; at 100,000 the
                                       // provider returns false, which makes httplib drop the
                                       // connection with 900,000 promised bytes unsent.
                                       if (offset >= 100'000) return false;
                                       auto part = body_of(50'000);
                                       sink.write(part.data(), part.size());
                                       return true;
                                   });
        });
        s.Get("/stalls.bin", [](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(
                1000, "application/octet-stream",
                [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // The first call sends 10 of the 1000 bytes, enough for a first progress
                    // event. The next one keeps the connection silent for 2.5 seconds and then
                    // ends it, which leaves time for an idle limit or a stop to act.
                    if (offset > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                        return false;
                    }
                    sink.write("0123456789", 10);
                    return true;
                });
        });
        s.Get("/drip.bin", [this](const httplib::Request&, httplib::Response& r) {
            // 80 pieces of 50 bytes. The second and the 64th wait until the client has reported
            // the pieces before them, so the body arrives in three reads at least, however
            // fast or slow the machine.
            r.set_chunked_content_provider(
                "application/octet-stream",
                [this, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                    if (sent == 80) {
                        sink.done();
                        return true;
                    }
                    // With one piece sent, the client can have read only 50 bytes, so its first
                    // event is for exactly that amount.
                    if (sent == 1) await_progress("drip", 1);
                    // 63 pieces make 3150 bytes. Holding back the 64th keeps the client's total
                    // there until its second event is out, so that event cannot report a larger
                    // amount.
                    if (sent == 63) await_progress("drip", 2);
                    sink.write(std::string(50, 'd').data(), 50);
                    ++sent;
                    return true;
                });
        });
        s.Get("/missing.bin", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("no such file", "text/plain");
        });
        s.Get("/echo", [this](const httplib::Request& q, httplib::Response& r) {
            seen.record(q);
            r.set_content("landed", "text/plain");
        });
        s.Get("/to-same",
              [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/echo"); });
        s.Get("/to-other-port", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect(other->url("/echo"));
        });
        // Same server and same port, reached under another host name: only the host part of the
        // address differs from 127.0.0.1.
        s.Get("/to-other-host", [this](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://localhost:" + std::to_string(server->port()) + "/echo");
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("ftp://127.0.0.1/file.bin");
        });
        s.Get("/engine.tar", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(tar_with("engine/bin/run", "#!/bin/sh\n"), "application/x-tar");
        });
        // The capital ending is the point of this route: the body is no archive, so the download
        // succeeds only if it is stored as it is.
        s.Get("/engine.ZIP", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("not unpacked", "application/zip");
        });
    }

    // Runs the download to its end on the test thread. The default limits name no extra CA file
    // and keep the normal idle time and progress interval.
    Result<void> fetch(fs::DownloadRequest request, fs::DownloadLimits limits = {}) {
        return core.runtime.block_on(
            fs::download(core.app, core.state.transfers, std::move(request), std::move(limits)));
    }

    /// The progress events sent, as (progress, finished).
    std::vector<std::pair<float, bool>> progress(const std::string& id) {
        std::vector<std::pair<float, bool>> out;
        for (const auto& [name, payload] : core.sink.events()) {
            EXPECT_EQ(name, "download-progress");
            auto json = wire::Json::parse(payload);
            if (json["id"] == id)
                out.emplace_back(json["progress"].get<float>(), json["finished"].get<bool>());
        }
        return out;
    }

    /// Until `count` progress events of `id` were sent; a minute at most, so that a transfer
    /// that stopped fails the test instead of holding the server.
    void await_progress(const std::string& id, std::size_t count) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (progress(id).size() < count && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Looks at the top level of the test folder only, which is where the targets of the tests that
    // call it lie.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().ends_with(".part"))
                names.push_back(entry.path().string());
        return names;
    }

    wire::TypeCollection types;
    testing::TestCore core;
    TempFolder folder;
    Seen seen;
    // Members are destroyed in reverse order, so the servers, declared last, go before `seen` and
    // `core`, which their handlers use. `server` also goes before `other`, whose address its
    // redirects read.
    std::unique_ptr<LoopbackServer> other;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(DownloadTest, SizedBodyIsWrittenWithProgressEndingInOneFinishedEvent) {
    auto target = folder / "sized.bin";
    ASSERT_TRUE(fetch({"db_1", server->url("/sized.bin"), target}));
    EXPECT_EQ(read_file(target), body_of(300'000));
    auto events = progress("db_1");
    // Guards the index events.size() - 2 below, which would wrap round with fewer than two events.
    ASSERT_GE(events.size(), 2u);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].first, events[i - 1].first);
    // The body reaches 100 before the download is finished, so the value 100 is sent twice: once
    // as plain progress, once with the finished flag.
    EXPECT_EQ(events[events.size() - 2], std::make_pair(100.0f, false));
    EXPECT_EQ(events.back(), std::make_pair(100.0f, true));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.second; }), 1);
    EXPECT_TRUE(leftovers().empty());
}

// Each case compares the tail of its event list exactly and bounds the length of the whole list,
// because how many reads a body takes, and so how many events lie between, depends on the machine.
TEST_F(DownloadTest, ExpectedTotalComesFromTheCallerOrTheLengthElseNoProgressUntilTheEnd) {
    struct Case {
        std::string route;
        std::optional<std::uint64_t> total_size;
        bool finalize;
        std::vector<std::pair<float, bool>> last_events;  // the final one or two events
        std::size_t events_at_most;
    };
    const std::vector<Case> cases = {
        // No length and no total: only the final event.
        {"/chunked.bin", std::nullopt, true, {{100.0f, true}}, 1},
        // The caller's total wins over the response's length.
        {"/sized.bin", 600'000, true, {{50.0f, false}, {100.0f, true}}, 60},
        // A total of 0 gives 100 at once; nothing more until the final event.
        {"/sized.bin", 0, true, {{100.0f, false}, {100.0f, true}}, 2},
        // More bytes than the total stay at 100; no final event without finalize.
        {"/sized.bin", 1000, false, {{100.0f, false}}, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // A separate id per case keeps the events apart, as the sink holds those of earlier cases
        // too. It also names the target file.
        const std::string id = "case_" + std::to_string(n++);
        fs::DownloadRequest request{id, server->url(c.route), folder / id};
        request.total_size = c.total_size;
        request.finalize = c.finalize;
        ASSERT_TRUE(fetch(request));
        auto events = progress(id);
        // The subtraction from events.end() below is valid only if there are at least as many
        // events as expected ones.
        ASSERT_GE(events.size(), c.last_events.size());
        EXPECT_LE(events.size(), c.events_at_most);
        std::vector<std::pair<float, bool>> tail(
            events.end() - static_cast<std::ptrdiff_t>(c.last_events.size()), events.end());
        EXPECT_EQ(tail, c.last_events);
    }
}

// The cases cover an error status, a body cut short, a refused connection, a scheme other than
// HTTP, and a redirect to such a scheme. The same target is used throughout, so the old content
// has to survive all five in turn.
TEST_F(DownloadTest, FailedDownloadsLeaveTheExistingFileAndNoTemporaryFile) {
    struct Case {
        std::string url;
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {server->url("/missing.bin"), "HTTP status 404"},
        {server->url("/breaks.bin"), ""},
        {"http://127.0.0.1:1/nothing-listens", ""},
        {"file:///etc/hostname", "file"},
        {server->url("/to-ftp"), ""},
    };
    auto target = folder / "kept.pgn";
    write_file(target, "old games");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = fetch({"kept", c.url, target});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ErrorKind::Http);
        EXPECT_NE(result.error().display().find(c.error_part), std::string::npos)
            << result.error().display();
        EXPECT_EQ(read_file(target), "old games");
        EXPECT_TRUE(leftovers().empty());
    }
    // The cases share one id, so this single pass covers the events of all of them. /breaks.bin
    // may well have sent progress before it failed; what must not appear is a finished event.
    for (auto& [value, finished] : progress("kept")) EXPECT_FALSE(finished);
}

TEST_F(DownloadTest, SlowDripSendsFewEventsAndAlwaysTheLast) {
    fs::DownloadRequest request{"drip", server->url("/drip.bin"), folder / "drip.bin"};
    // The caller's total is far above the 4000 bytes really sent, so the transfer ends at 1.28 %
    // and the values stay small enough to list.
    request.total_size = 312'500;  // 1 % is 3125 bytes, which the 63rd piece passes
    fs::DownloadLimits limits;
    limits.progress_interval = std::chrono::hours(1);  // no tick during the transfer
    ASSERT_TRUE(fetch(request, limits));
    EXPECT_EQ(std::filesystem::file_size(folder / "drip.bin"), 4000u);
    const auto percent = [](std::uint64_t bytes) { return fs::progress_percent(bytes, 312'500); };
    // Of 80 pieces: the first, the first whole percent, the held-back last value, the end.
    const std::vector<std::pair<float, bool>> expected = {
        {percent(50), false}, {percent(3150), false}, {percent(4000), false}, {100.0f, true}};
    EXPECT_EQ(progress("drip"), expected);
}

TEST_F(DownloadTest, IdleTransferEndsAtTheTimeLimit) {
    fs::DownloadLimits limits;
    // Shorter than the 2.5 seconds for which /stalls.bin is silent after its first 10 bytes.
    limits.idle = std::chrono::seconds(1);
    auto result = fetch({"slow", server->url("/stalls.bin"), folder / "slow.bin"}, limits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Http);
    EXPECT_FALSE(std::filesystem::exists(folder / "slow.bin"));
}

// Goes through the dispatcher because the test thread must stay free to call stop_all while the
// download runs; fetch would block it.
TEST_F(DownloadTest, ExitStopsATransferInProgressAndWritesNothing) {
    commands::Dispatcher dispatcher(commands::command_table());
    std::promise<commands::Answer> answered;
    auto answer = answered.get_future();
    auto args = wire::Json::object();
    args["id"] = "stopped";
    args["url"] = server->url("/stalls.bin");
    args["path"] = (folder / "stopped.bin").string();
    dispatcher.dispatch(core.app, "download_file", commands::Payload{args, std::nullopt},
                        [&](commands::Answer a) { answered.set_value(std::move(a)); });
    while (progress("stopped").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has seen a progress event, so the transfer is known to be under way. Stopping
    // earlier could come before it had begun.
    core.state.transfers.stop_all();
    // The bounded wait comes before get(), which would otherwise hang the test if no answer came.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The answer's text is JSON, quotes included. The raw string needs the delimiter j because the
    // text itself contains a closing parenthesis followed by a quote. 125 is ECANCELED on Linux.
    EXPECT_EQ(answer.get(), (commands::Answer{false, R"j("Operation canceled (os error 125)")j"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "stopped.bin"));
    EXPECT_TRUE(leftovers().empty());
}

// The token stays when a redirect keeps scheme, host and port. A change of port alone or of host
// name alone is enough to drop it, and the download still succeeds without it.
TEST_F(DownloadTest, BearerTokenGoesOnlyToTheFirstSchemeHostAndPort) {
    struct Case {
        std::string route;
        std::string expected_header;
    };
    const std::vector<Case> cases = {
        {"/echo", "Bearer lip_secret"},
        {"/to-same", "Bearer lip_secret"},
        {"/to-other-port", ""},
        {"/to-other-host", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        fs::DownloadRequest request{"games", server->url(c.route), folder / "games.pgn"};
        request.token = "lip_secret";
        ASSERT_TRUE(fetch(request));
        EXPECT_EQ(read_file(folder / "games.pgn"), "landed");
        auto headers = seen.all();
        ASSERT_FALSE(headers.empty());
        // Only the /echo handlers record, so the last entry belongs to the request that delivered
        // the file, after any redirect. Entries of earlier cases stay in front of it.
        EXPECT_EQ(headers.back(), c.expected_header);
    }
}

TEST_F(DownloadTest, TokenWithAControlCharacterIsRefusedBeforeAnyRequest) {
    for (const std::string& token :
         std::vector<std::string>{"abc\r\nX-Injected: 1", std::string("a\0b", 3), "del\x7f"}) {
        fs::DownloadRequest request{"bad", server->url("/echo"), folder / "x.pgn"};
        request.token = token;
        auto result = fetch(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ErrorKind::Http);
    }
    // /echo records each request it gets, so an empty list shows that the refusal came before
    // anything was sent.
    EXPECT_TRUE(seen.all().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "x.pgn"));
    // A tab may stand in a header value.
    fs::DownloadRequest request{"tab", server->url("/echo"), folder / "x.pgn"};
    request.token = "a\tb";
    EXPECT_TRUE(fetch(request));
}

TEST_F(DownloadTest, HttpsToHttpRedirectDropsTheToken) {
    // Declared before `secure`, which is given its address, so the certificate outlives the
    // server.
    auto certificate = testing::Certificate::make(folder.path());
    LoopbackServer secure(
        [this](httplib::Server& s) {
            s.Get("/down", [this](const httplib::Request&, httplib::Response& r) {
                r.set_redirect(other->url("/echo"));
            });
            s.Get("/echo", [this](const httplib::Request& q, httplib::Response& r) {
                seen.record(q);
                r.set_content("secure", "text/plain");
            });
        },
        &certificate);
    fs::DownloadLimits limits;
    // Makes the client accept the test certificate. The limits passed to fetch carry this, not the
    // request.
    limits.ca_file = certificate.cert;
    fs::DownloadRequest request{"tls", secure.url("/echo"), folder / "tls.txt"};
    request.token = "lip_secret";
    ASSERT_TRUE(fetch(request, limits));
    EXPECT_EQ(read_file(folder / "tls.txt"), "secure");
    EXPECT_EQ(seen.all().back(), "Bearer lip_secret");

    // The request keeps its token. The first hop is HTTPS and the redirect leads to the plain HTTP
    // server, whose body "landed" proves that it was followed.
    request.url = secure.url("/down");
    ASSERT_TRUE(fetch(request, limits));
    EXPECT_EQ(read_file(folder / "tls.txt"), "landed");
    EXPECT_EQ(seen.all().back(), "");

    // Without trusting the test certificate the TLS handshake fails.
    request.url = secure.url("/echo");
    auto untrusted = fetch(request);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::Http);
}

TEST_F(DownloadTest, ArchivesAreUnpackedByTheUrlsExactEnding) {
    // For an archive the path is the folder to unpack into. It does not exist yet here, and the
    // entry's own path engine/bin/run is created below it.
    ASSERT_TRUE(fetch({"engine_0", server->url("/engine.tar"), folder / "engines"}));
    EXPECT_EQ(read_file(folder / "engines/engine/bin/run"), "#!/bin/sh\n");
    EXPECT_EQ(progress("engine_0").back(), std::make_pair(100.0f, true));
    std::size_t in_parent = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) (void)e, ++in_parent;
    // The one entry is the folder "engines"; an archive kept beside it would make two.
    EXPECT_EQ(in_parent, 1u);  // the archive itself was not left behind

    // The ending is compared with its case, so .ZIP is not taken for .zip and the path names a
    // plain file.
    ASSERT_TRUE(fetch({"engine_1", server->url("/engine.ZIP"), folder / "upper.ZIP"}));
    EXPECT_EQ(read_file(folder / "upper.ZIP"), "not unpacked");
}

// Unlike the unpacking case, a plain download does not create its parent folder. The error is Io,
// not Http, and carries the system's text for ENOENT.
TEST_F(DownloadTest, PlainFileInAMissingFolderIsAnIoErrorAndCreatesNothing) {
    auto result = fetch({"x", server->url("/sized.bin"), folder / "absent/file.bin"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().display(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

TEST_F(DownloadTest, CommandReadsItsWireArguments) {
    commands::Dispatcher dispatcher(commands::command_table());
    auto args = wire::Json::object();
    args["id"] = "puzzle_db_2";
    args["url"] = server->url("/sized.bin");
    args["path"] = (folder / "p.db3").string();
    // The wire names are camelCase. 300,000 of these 600,000 bytes give the 50 below, and without
    // finalize that stays the last event, so both arguments are shown to arrive.
    args["totalSize"] = 600000;
    args["finalize"] = false;
    auto answer = core.call(dispatcher, "download_file", commands::Payload{args, std::nullopt});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (commands::Answer{true, "null"}));
    EXPECT_EQ(progress("puzzle_db_2").back(), std::make_pair(50.0f, false));
}

// Time is passed in as an argument, so the test moves through the interval without sleeping. With
// a total of 10,000, one percent is 100 bytes.
TEST(ProgressThrottle, SendsEachWholePercentTheIntervalTickAndHoldsBackTheRest) {
    using namespace std::chrono_literals;
    fs::ProgressThrottle throttle(10'000, 100ms);
    const auto start = fs::ProgressThrottle::Clock::time_point{} + 1h;
    const auto percent = [](std::uint64_t n) { return fs::progress_percent(n, 10'000); };
    EXPECT_EQ(throttle.update(10, start), percent(10));         // the first value always goes
    EXPECT_EQ(throttle.update(20, start + 1ms), std::nullopt);  // same whole percent, too soon
    EXPECT_EQ(throttle.held_back(), percent(20));
    // The interval counts from the last value sent, at `start`, not from the update held back at 1
    // ms. Sending 30 also replaces the held-back 20.
    EXPECT_EQ(throttle.update(30, start + 101ms), percent(30));  // the interval passed
    // Only 1 ms after the last value, yet sent: the whole percent went from 0 to 1.
    EXPECT_EQ(throttle.update(100, start + 102ms), 1.0f);        // a new whole percent
    EXPECT_EQ(throttle.held_back(), std::nullopt);
    // The interval is long over, but the value equals the one already sent, so it is neither
    // repeated nor held back.
    EXPECT_EQ(throttle.update(100, start + 500ms), std::nullopt);  // nothing new
    EXPECT_EQ(throttle.held_back(), std::nullopt);
    EXPECT_EQ(fs::progress_percent(5, 0), 100.0f);
    EXPECT_EQ(fs::progress_percent(20, 10), 100.0f);
    // The comparison is exact: dividing in float first gives about 33.333336, while the float
    // nearest to 100/3 is about 33.333332.
    EXPECT_EQ(fs::progress_percent(1, 3), 1.0f / 3.0f * 100.0f);
}

}  // namespace
}  // namespace tarvenel
