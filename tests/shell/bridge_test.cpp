// The test bridge as a real child process over HTTP on loopback: who it answers, what it
// reads, and what it keeps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// POSIX leaves it to the program to declare this; SetUp copies from it to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

/// One connection to the bridge, written and read as plain bytes: requests exactly as a
/// hostile client would send them, and event streams read as they come.
class Connection {
public:
    // A failed connect does not throw: it leaves connected_ false, so send returns false and
    // status later gives -1. Port and address go in network byte order.
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(std::string_view bytes) {
        while (connected_ && !bytes.empty()) {
            // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a connection the bridge has closed into an error return; otherwise SIGPIPE would
            // end the test process.
            auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return connected_;
    }
    /// Reads until what came holds `text`; false when the connection ends first.
    bool read_until(std::string_view text) {
        char buffer[65536];
        // The search covers everything received so far, so text that came with an earlier read is
        // found without waiting for more. Otherwise recv blocks until bytes come or the connection
        // ends.
        while (received_.find(text) == std::string::npos) {
            auto got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    /// The status of the answer, -1 when none came.
    int status() {
        if (!read_until("\r\n")) return -1;
        // In "HTTP/1.1 403 Forbidden" the first space is at index 8, so atoi starts at index 9 and
        // stops after 403.
        return std::atoi(received_.c_str() + received_.find(' ') + 1);
    }
    /// All that comes until the bridge closes the connection (a request sent with
    /// "Connection: close").
    const std::string& rest() {
        // Appends to what is already there, so after status() the result still starts with the
        // status line. It returns only when the connection ends, so it is not for an open event
        // stream.
        char buffer[65536];
        for (ssize_t got = 0; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            received_.append(buffer, static_cast<std::size_t>(got));
        return received_;
    }
    const std::string& received() const { return received_; }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

// Each test gets a bridge process and a home directory of its own, so calls logged or streams
// opened in one test cannot show up in another.
class Bridge : public ::testing::Test {
protected:
    fs::path home;
    int port = 0;
    std::string key;
    pid_t pid = -1;

    void SetUp() override {
        // The process id and a random number keep test processes running at the same time out of
        // each other's directories.
        home = fs::temp_directory_path() /
               fmt::format("tarvenel-bridge-{}-{}", getpid(), std::random_device()());
        fs::create_directories(home / "ui");
        std::ofstream(home / "ui" / "index.html") << "<p>the interface</p>";
        std::ofstream(home / "picture.png") << "not really a picture";
        // The child's own HOME and XDG directories come first, and the loop below leaves out the
        // inherited ones, so no name appears twice and the bridge does not use the real user's
        // directories.
        std::vector<std::string> env = {"HOME=" + home.string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_STATE_HOME=" + (home / "state").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string()};
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("HOME=") &&
                !std::string_view(*entry).starts_with("XDG_"))
                env.emplace_back(*entry);
        // These pointers refer into the strings of env, so env must not change until the spawn is
        // done. The list has to end with a null pointer.
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = TARVENEL_BRIDGE_PATH, root_flag = "--root",
                    root = (home / "ui").string();
        char* argv[] = {program.data(), root_flag.data(), root.data(), nullptr};

        int out[2];
        // The child's standard output becomes the write end. The parent closes its own copy after
        // the spawn; while it stayed open, a child that died before printing would leave the read
        // below waiting forever.
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The log's console copy, out of the test's own output.
        const std::string errors = (home / "bridge.err").string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // posix_spawn returns the error number itself, so 0 is success.
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Port and key are known only from this first line, so no test can connect before it is
        // printed. If the child ends early, the read returns 0 and the check for the key fails
        // with what came.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // "http://127.0.0.1:<port>/?key=<key>"
        auto colon = line.rfind(':');
        auto equals = line.find("?key=");
        ASSERT_NE(equals, std::string::npos) << line;
        port = std::atoi(line.c_str() + colon + 1);
        key = line.substr(equals + 5);
        // Putting the address together again from both parts proves that nothing else stood in the
        // line.
        ASSERT_EQ(line, fmt::format("http://127.0.0.1:{}/?key={}", port, key));
    }

    void TearDown() override {
        // pid is still -1 when SetUp gave up before the spawn, and kill with -1 would signal every
        // process this user may signal. Waiting for the child before the directory is removed
        // means it no longer writes there.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(home);
    }

    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
    bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    std::string host() const { return fmt::format("127.0.0.1:{}", port); }
    std::string origin() const { return "http://" + host(); }

    /// A request exactly as given: `target` as it stands, the headers (the host among them).
    static std::string raw(std::string_view method, std::string_view target,
                           std::string_view headers, std::string_view body = "") {
        // Content-Length follows the headers directly, so each header passed in must bring its own
        // line end. "Connection: close" is what lets rest() read to the end.
        return fmt::format("{} {} HTTP/1.1\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                           method, target, headers, body.size(), body);
    }
    static std::string with_key(std::string_view path, std::string_view given) {
        // "/" becomes "/?key=K", while "/invoke/nosuch?stream=S" already has a parameter and gets
        // "&key=K".
        return fmt::format("{}{}key={}", path, path.find('?') == std::string::npos ? "?" : "&",
                           given);
    }
    /// A request with the key as its parameter, the bridge's own host and no other header
    /// but `headers`.
    std::string request(std::string_view method, std::string_view path, std::string_view body = "",
                        std::string_view headers = "") const {
        return raw(method, with_key(path, key), "Host: " + host() + "\r\n" + std::string(headers),
                   body);
    }
    int status_of(const std::string& text) {
        // Only the status line is awaited before the connection closes, so this works for /events
        // too, whose answer stays open.
        Connection connection(port);
        connection.send(text);
        return connection.status();
    }

    /// An event stream of the bridge's own page, its greeting read; its id in `stream`.
    std::unique_ptr<Connection> open_stream(std::string& stream) {
        auto connection = std::make_unique<Connection>(port);
        connection->send(request("GET", "/events"));
        if (connection->read_until("\"stream\":\"")) {
            // The marker is 10 characters long, so at is the first character of the id, which runs
            // to the next quote. Without a greeting, stream keeps the caller's value.
            auto at = connection->received().find("\"stream\":\"") + 10;
            connection->read_until("\",");
            stream = connection->received().substr(at, connection->received().find('"', at) - at);
        }
        return connection;
    }
};

// A depth of 3 gives "[[[]]]". The brackets balance, so a refusal is about depth and not about
// broken JSON.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(Bridge, EveryRouteAnswersOnlyItsOwnHostOriginAndKey) {
    std::string stream;
    // Held to the end of the test, as the /invoke route below names this stream and needs it open.
    auto events = open_stream(stream);
    const std::string asset = "/asset" + (home / "picture.png").string();
    struct Route {
        const char* method;
        std::string path;
        const char* body;
        int admitted;  // the status once through the gate
    } routes[] = {
        {"GET", "/", "", 200},
        {"GET", asset, "", 200},
        {"GET", "/events", "", 200},
        {"GET", "/test/calls", "", 200},
        {"DELETE", "/test/calls", "", 200},
        {"POST", "/test/dialog/open", "\"/games/a.pgn\"", 200},
        {"POST", "/invoke/memory_size?stream=" + stream + "&call=c", "{}", 200},
    };
    const std::string own_host = "Host: " + host() + "\r\n";
    for (const auto& route : routes) {
        SCOPED_TRACE(route.method + std::string(" ") + route.path);
        EXPECT_EQ(status_of(request(route.method, route.path, route.body)), route.admitted);
        EXPECT_EQ(status_of(raw(route.method, route.path, own_host, route.body)), 403);
        EXPECT_EQ(status_of(raw(route.method, with_key(route.path, std::string(key.size(), '0')),
                                own_host, route.body)),
                  403);
        // A name that some resolver maps to loopback is not this bridge's address.
        EXPECT_EQ(status_of(raw(route.method, with_key(route.path, key),
                                fmt::format("Host: evil.example:{}\r\n", port), route.body)),
                  421);
        for (const char* page : {"Origin: http://evil.example\r\n", "Origin: null\r\n",
                                 "Origin: http://127.0.0.1:1\r\n", "Sec-Fetch-Site: cross-site\r\n",
                                 "Sec-Fetch-Site: same-site\r\n"})
            EXPECT_EQ(status_of(request(route.method, route.path, route.body, page)), 403) << page;
        // The same headers with the bridge's own values pass, so it is their content that decides
        // and not their presence.
        EXPECT_EQ(status_of(request(route.method, route.path, route.body,
                                    "Origin: " + origin() + "\r\nSec-Fetch-Site: same-origin\r\n")),
                  route.admitted);
    }
    // The key as a cookie, which the answer to the address with the key sets.
    Connection page(port);
    page.send(request("GET", "/"));
    // Browsers do not keep cookies apart by port; with the port in the name, two bridges on one
    // host do not overwrite each other's key.
    const std::string cookie = fmt::format("tarvenel-bridge-{}={}", port, key);
    EXPECT_NE(page.rest().find("Set-Cookie: " + cookie + "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << page.received();
    // The pages run the program's own scripts only.
    EXPECT_NE(page.received().find("Content-Security-Policy: script-src 'self';"),
              std::string::npos);
    // No key in the address this time: the cookie alone admits the request, and it has to be found
    // behind another one.
    EXPECT_EQ(status_of(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nCookie: a=b; {}\r\n"
                                    "Connection: close\r\n\r\n",
                                    asset, host(), cookie)),
              200);
    EXPECT_TRUE(alive());
}

TEST_F(Bridge, AnswersGoOnlyToTheCallersOwnStream) {
    std::string mine, other;
    auto stream = open_stream(mine);
    auto second = open_stream(other);
    // Ids no other page can guess.
    EXPECT_EQ(mine.size(), 32u);
    EXPECT_NE(mine, other);
    // With this header even the right stream id gives 403. Without it, an id that names no open
    // stream gives 400; mine is left out there because it would be accepted.
    const std::string foreign = "Origin: http://127.0.0.1:1\r\n";
    for (const std::string& named : {mine, std::string("-1"), std::string("1"), std::string()}) {
        EXPECT_EQ(status_of(request("POST", "/invoke/nosuch?stream=" + named + "&call=forged", "{}",
                                    foreign)),
                  403)
            << named;
        if (named != mine) {
            EXPECT_EQ(
                status_of(request("POST", "/invoke/nosuch?stream=" + named + "&call=forged", "{}")),
                400)
                << named;
        }
    }
    // The 200 only says that the call was taken, even for a command that does not exist; its
    // outcome arrives on the stream under the call's id.
    ASSERT_EQ(status_of(request("POST", "/invoke/nosuch?stream=" + mine + "&call=mine", "{}")),
              200);
    ASSERT_TRUE(stream->read_until(R"("call":"mine")"));
    // The forged calls were sent first, so an answer to one that reached this stream before "mine"
    // would be in the received text.
    EXPECT_EQ(stream->received().find("forged"), std::string::npos) << stream->received();
}

TEST_F(Bridge, DeeplyNestedBodiesAreRefusedInWords) {
    std::string stream;
    auto events = open_stream(stream);
    const std::string invoke = "/invoke/get_best_moves?stream=" + stream + "&call=deep";
    // Once the nesting is the whole body, once it sits in a field of an object that starts like
    // real arguments.
    for (const std::string& body :
         {nested(50'000), R"({"id":"t","goMode":)" + nested(90'000) + "}"}) {
        Connection connection(port);
        connection.send(request("POST", invoke, body, "Content-Type: application/json\r\n"));
        ASSERT_EQ(connection.status(), 400);
        EXPECT_NE(connection.rest().find("invalid request: the JSON nests deeper than 128 levels"),
                  std::string::npos)
            << connection.received().substr(0, 300);
    }
    EXPECT_EQ(status_of(request("POST", "/test/dialog/open", nested(50'000))), 400);
    EXPECT_EQ(status_of(request("POST", "/test/menu", nested(50'000))), 400);
    EXPECT_EQ(status_of(request("GET", "/test/calls")), 200);
    // A parser that calls itself for each level could run out of stack and take the whole process
    // down, which a refusal alone would not show.
    EXPECT_TRUE(alive());
}

TEST_F(Bridge, ExtraEventStreamsAreRefusedAndTheRestStillAnswers) {
    std::vector<std::unique_ptr<Connection>> streams;
    for (int i = 0; i < 16; ++i) {
        std::string id;
        streams.push_back(open_stream(id));
        // A full id proves that the greeting came, so all 16 places are really taken before the
        // extra ones are tried.
        ASSERT_EQ(id.size(), 32u) << i;
    }
    for (int i = 0; i < 40; ++i) {
        auto extra = std::make_unique<Connection>(port);
        extra->send(request("GET", "/events"));
        ASSERT_EQ(extra->status(), 503) << i;
    }
    // Event streams hold their connections open; ordinary requests must get through while every
    // stream place is in use.
    EXPECT_EQ(status_of(request("GET", "/")), 200);
    EXPECT_EQ(status_of(request("GET", "/test/state")), 200);
    streams.pop_back();
    // A closed stream gives up its place once the bridge has seen it go.
    for (std::string id; id.empty();) {
        // A refused attempt leaves id empty, so the loop waits 50 ms and tries again; the first
        // one to be greeted fills it and ends the loop.
        auto next = open_stream(id);
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else streams.push_back(std::move(next));
    }
}

TEST_F(Bridge, BodiesAndTheCallLogStayBounded) {
    std::string stream;
    auto events = open_stream(stream);
    Connection large(port);
    // 64 MiB is 67,108,864 bytes, and this body is one byte longer.
    large.send(request("POST", "/invoke/memory_size?stream=" + stream + "&call=large",
                       std::string((std::size_t{64} << 20) + 1, ' ')));
    EXPECT_EQ(large.status(), 413);

    const std::string long_text(std::size_t{1} << 20, 'x');
    ASSERT_EQ(status_of(request("POST", "/invoke/nosuch?stream=" + stream + "&call=long",
                                nlohmann::json{{"text", long_text}, {"small", "kept"}}.dump())),
              200);
    // Waits for the call's answer before the log is read, so the call has been dealt with by then.
    ASSERT_TRUE(events->read_until(R"("call":"long")"));
    Connection log(port);
    log.send(request("GET", "/test/calls"));
    const std::string answer = log.rest();
    EXPECT_NE(answer.find("Calls-Dropped: 0\r\n"), std::string::npos);
    // The JSON starts 4 characters after the start of the blank line that ends the headers.
    auto calls = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    // Only the second call is listed; the body refused with 413 left no entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"]["small"], "kept");
    // Of the 1,048,576 characters the first 4096 stay, followed by a note of the full length; the
    // short field beside it is kept whole.
    EXPECT_EQ(calls[0]["args"]["text"], std::string(4096, 'x') + " ... (1048576 bytes)");
}

}  // namespace
