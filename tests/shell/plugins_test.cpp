// The shell's plugins without a window: files and paths within their scopes, the command
// line, HTTP scopes, the updater against a loopback server with signed packages, and the
// keyring without a secret store.
#include "shell/plugins/plugins.h"

#include "shell/call_log.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace shell {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed with all it holds at the end. The process id and a
// random number in the name keep test processes that run side by side apart.
struct TempFolder {
    fs::path path = fs::path(::testing::TempDir()) / ("plugins-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(std::random_device()()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty text, so
// a comparison with expected content fails instead of stopping the test.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Wraps each pattern in an object under "path", the form in which the fs plugin's scopes are
// given. The HTTP scope uses "url" instead and is built by hand in its own test.
Scope scope_of(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
    Scope scope;
    for (auto& p : allow) scope.allow.push_back({{"path", p}});
    for (auto& p : deny) scope.deny.push_back({{"path", p}});
    return scope;
}

TEST(PathGlobs, Patterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    for (auto c :
         std::vector<Case>{{"**", "/any/where", true},
                           {"/a/**", "/a/b/c", true},
                           {"/a/**", "/ab", false},
                           {"/a/*", "/a/b", true},
                           {"/a/*", "/a/b/c", false},
                           {"/a/?.txt", "/a/x.txt", true},
                           {"/a/?.txt", "/a/xy.txt", false},
                           {"https://lichess.org/**", "https://lichess.org/api/game", true},
                           {"https://lichess.org/**", "https://lichess.org.evil.com/x", false}})
        EXPECT_EQ(path_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

// Modifiers are recognised in any case and a letter key comes out in lower case. In "Ctrl++" the
// first plus separates and the second is the key, named "plus". One unknown modifier or key makes
// the whole result none.
TEST(MenuAccelerators, TextsInAnyCaseAndUnknownPartsLeftOff) {
    struct Case {
        const char* text;
        std::optional<std::string> gtk;
    } cases[] = {
        {"ctrl+t", "<Control>t"},
        {"CmdOrCtrl+Shift+O", "<Control><Shift>o"},
        {"ALT+F4", "<Alt>F4"},
        {"Ctrl+R", "<Control>r"},
        {"Ctrl++", "<Control>plus"},
        {"shift+Enter", "<Shift>Return"},
        // Never a bare key: the whole accelerator is left off.
        {"Hyper+T", std::nullopt},
        {"Ctrl+Banana", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(gtk_accelerator(c.text), c.gtk) << c.text;
}

TEST(CallLog, MasksEveryTokenAndTheSignInAnswer) {
    // The word "token" appears both as a key, at three depths, and as a plain list element.
    // Masking goes by key, so the element must survive unchanged.
    Json args = {{"token", "t1"},
                 {"id", "db"},
                 {"auth", {{"token", "t2"}, {"user", "magnus"}}},
                 {"list", Json::array({Json{{"token", "t3"}}, Json("token")})}};
    EXPECT_EQ(mask_tokens(args),
              (Json{{"token", "***"},
                    {"id", "db"},
                    {"auth", {{"token", "***"}, {"user", "magnus"}}},
                    {"list", Json::array({Json{{"token", "***"}}, Json("token")})}}));

    CallLog log;
    auto download = log.begin("download_file", args);
    auto sign_in = log.begin("authenticate", {{"username", "magnus"}});
    auto failed = log.begin("authenticate", {{"username", "x"}});
    // The calls end in another order than they began. The entries keep the order of begin, and the
    // id ties each answer to its own call, so entries[0] is still the download, which ended last.
    log.end(sign_in, true, "secret-token");
    log.end(failed, false, "Sign-in failed");
    log.end(download, true, nullptr);
    // The keyring's look-up answers a token, or null when it holds none.
    log.end(log.begin("plugin:keyring|get_token", {{"account", "a"}}), true, "lio_stored");
    // A null answer is left unmasked, so the log still shows whether a token was found without
    // showing the token.
    log.end(log.begin("plugin:keyring|get_token", {{"account", "b"}}), true, nullptr);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[3]["ok"], "***");
    EXPECT_EQ(entries[4]["ok"], nullptr);
    EXPECT_EQ(entries.dump().find("lio_stored"), std::string::npos);
    EXPECT_EQ(entries[0]["args"]["auth"]["token"], "***");
    // A successful sign-in answers the token as a bare string with no key to go by, so the whole
    // answer is masked because of the command. A failed one keeps its error text readable.
    EXPECT_EQ(entries[1]["ok"], "***");
    EXPECT_EQ(entries[2]["error"], "Sign-in failed");
    EXPECT_EQ(entries[0].dump().find("t1"), std::string::npos);
    log.clear();
    // The id was handed out before the clear. Ending it now must neither fail nor bring an entry
    // back.
    log.end(download, false, "late");
    EXPECT_TRUE(log.entries().empty());
}

// Answers given as text are read when the entries are; what shows is the same as for values.
TEST(CallLog, AnswersAsTextShowAsValues) {
    CallLog log;
    // The third answer spells the first letter of "token" as an escape, so a search of the raw
    // text would miss the key. Masking has to work on the parsed value.
    const std::string answers[] = {R"({"rows":[1,2,{"name":"x"}]})", R"({"auth":{"token":"t9"}})",
                                   R"({"auth":{"\u0074oken":"t8"}})", R"("plain")", "null"};
    for (const auto& text : answers) log.end_with_text(log.begin("get_games", {}), true, text);
    log.end_with_text(log.begin("authenticate", {}), true, R"("t7")");
    // With the success flag false the text is parsed the same way, but the result goes under
    // "error" instead of "ok".
    log.end_with_text(log.begin("get_games", {}), false, R"("No such file")");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0]["ok"], Json::parse(answers[0]));
    EXPECT_EQ(entries[1]["ok"], (Json{{"auth", {{"token", "***"}}}}));
    EXPECT_EQ(entries[2]["ok"], (Json{{"auth", {{"token", "***"}}}}));
    EXPECT_EQ(entries[3]["ok"], "plain");
    EXPECT_EQ(entries[4]["ok"], nullptr);
    EXPECT_EQ(entries[5]["ok"], "***");
    EXPECT_EQ(entries[6]["error"], "No such file");
    EXPECT_TRUE(entries[6]["end"].is_number());
    EXPECT_EQ(log.entries(), entries);  // a second look reads what the first parsed
}

// However long the bridge runs and whatever it is sent, the log keeps the newest calls and a
// bounded part of each value.
TEST(CallLog, StaysBoundedInLengthSizeAndDepth) {
    // The accented letter takes two bytes in UTF-8, so the text is 5000 + 2 = 5002 bytes long, the
    // number that the shortened entry must report.
    Json args = {{"text", std::string(5000, 'x') + "\u00e9"},
                 {"list", Json::array()},
                 {"bytes", Json::binary({1, 2, 3})},
                 {"deep", Json::array()},
                 {"path", "/kept.pgn"}};
    for (int i = 0; i < 300; ++i) args["list"].push_back(i);
    // Built in place: a copy of so deep a tree would itself overflow the stack.
    Json* inner = &args["deep"];
    for (int i = 0; i < 100'000; ++i) inner = &inner->emplace_back(Json::array());
    CallLog log;
    // The arguments are moved in because copying the deep tree would recurse through all its
    // levels. `args` must not be used after this line.
    auto first = log.begin("write_game", std::move(args));
    // 10,000 letters and two quotes make 10,002 bytes of JSON text.
    log.end_with_text(first, true, "\"" + std::string(10'000, 'y') + "\"");
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    const Json& kept = entries[0]["args"];
    EXPECT_EQ(kept["text"], std::string(kLoggedText, 'x') + " ... (5002 bytes)");
    // The list keeps its first kLoggedItems elements, and one more string at the end tells how
    // many there were.
    EXPECT_EQ(kept["list"].size(), kLoggedItems + 1);
    EXPECT_EQ(kept["list"].back(), "... (300 items)");
    EXPECT_EQ(kept["bytes"], "(3 bytes)");
    EXPECT_EQ(kept["path"], "/kept.pgn");
    const Json* at = &kept["deep"];
    std::size_t depth = 2;  // args, then "deep"
    // Each step goes into the first element and counts one level, until something other than an
    // array turns up. That is the marker text, which stands one level below the deepest array
    // kept.
    for (; at->is_array(); ++depth) at = &(*at)[0];
    EXPECT_EQ(depth, kLoggedDepth + 1);
    EXPECT_EQ(*at, "(nested deeper than 64 levels)");
    // A text answer over the limit is cut as raw text and not parsed, so its opening quote is
    // still there. The quote uses up one of the kLoggedText characters and leaves one fewer for
    // the letters.
    EXPECT_EQ(entries[0]["ok"], "\"" + std::string(kLoggedText - 1, 'y') + " ... (10002 bytes)");

    // The loop makes kMaxEntries + 4 calls, which with the first one is five more than fit. The
    // five oldest, ids 1 to 5, are dropped, and so the first entry left has id 6.
    for (std::size_t i = 1; i < CallLog::kMaxEntries + 5; ++i)
        log.end(log.begin("ping", {}), true, nullptr);
    entries = log.entries();
    EXPECT_EQ(entries.size(), CallLog::kMaxEntries);
    EXPECT_EQ(log.dropped(), 5u);
    EXPECT_EQ(entries[0]["id"], 6);
    log.end(first, false, "late");  // gone from the log: nothing to end
    log.clear();
    // Clearing also resets the count of dropped entries, so it tells only of calls since the last
    // clear.
    EXPECT_EQ(log.dropped(), 0u);
}

TEST(FsPlugin, FilesWithinAnOpenScope) {
    TempFolder folder;
    // AppData points at a folder that is deliberately not created yet; the first write with a
    // baseDir depends on that.
    KnownFolders known{{{"AppData", folder.path / "app"}}};
    auto plugin = make_fs_plugin(known);
    // "**" alone admits any path, so the failures in this test come from the file operations or
    // the arguments and not from the scope.
    Scope everything = scope_of({"**", "$APPDATA", "$APPDATA/**"});
    auto run = [&](const char* command, const Json& args) {
        return plugin->invoke(command, args, &everything);
    };
    auto file = (folder.path / "notes.txt").string();

    ASSERT_TRUE(run("write_text_file", {{"path", file}, {"data", "first"}}));
    // Writing replaces the file's content unless "append" is set, so this call must add to "first"
    // and not overwrite it.
    ASSERT_TRUE(run("write_text_file",
                    {{"path", file}, {"data", " second"}, {"options", {{"append", true}}}}));
    EXPECT_EQ(*run("read_text_file", {{"path", file}}), "first second");
    // The same file read as bytes answers an array of numbers, starting with 102 for "f".
    EXPECT_EQ(*run("read_file", {{"path", file}}),
              Json::parse("[102,105,114,115,116,32,115,101,99,111,110,100]"));
    // The base folder does not exist yet.
    EXPECT_FALSE(
        run("write_file",
            {{"path", "b.bin"}, {"data", {0, 255}}, {"options", {{"baseDir", "AppData"}}}}));
    // "recursive" creates the missing parents as well, so the AppData folder itself now exists and
    // the very write that failed before succeeds.
    ASSERT_TRUE(run("mkdir", {{"path", (folder.path / "app/deep/er").string()},
                              {"options", {{"recursive", true}}}}));
    ASSERT_TRUE(
        run("write_file",
            {{"path", "b.bin"}, {"data", {0, 255}}, {"options", {{"baseDir", "AppData"}}}}));
    // The length is given because the content starts with a NUL, at which a plain literal would
    // end.
    EXPECT_EQ(slurp(folder.path / "app/b.bin"), std::string("\0\xff", 2));
    // A long array reaches the plugin as one binary value, as the wire reads it.
    std::vector<std::uint8_t> picture(4096);
    // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. As 7 is odd, the values
    // run through all 256 bytes, including NUL and those that are not valid UTF-8.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(run("write_file", {{"path", (folder.path / "app/picture.png").string()},
                                   {"data", Json::binary(picture)}}));
    EXPECT_EQ(slurp(folder.path / "app/picture.png"), std::string(picture.begin(), picture.end()));
    EXPECT_EQ(*run("exists", {{"path", file}}), true);
    // A missing path is an answer of false, not a failure.
    EXPECT_EQ(*run("exists", {{"path", (folder.path / "none").string()}}), false);
    ASSERT_TRUE(
        run("copy_file", {{"fromPath", file}, {"toPath", (folder.path / "copy.txt").string()}}));
    ASSERT_TRUE(run("rename", {{"oldPath", (folder.path / "copy.txt").string()},
                               {"newPath", (folder.path / "moved.txt").string()}}));
    // The text passed through a copy and then a rename. The listing below confirms that "copy.txt"
    // is gone and the original is still there.
    EXPECT_EQ(slurp(folder.path / "moved.txt"), "first second");
    auto entries = *run("read_dir", {{"path", folder.path.string()}});
    // The system lists a folder in no fixed order, so the names are collected in a set before they
    // are compared.
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"app", "moved.txt", "notes.txt"}));
    EXPECT_FALSE(run("remove", {{"path", (folder.path / "app").string()}}));  // not empty
    ASSERT_TRUE(run(
        "remove", {{"path", (folder.path / "app").string()}, {"options", {{"recursive", true}}}}));
    EXPECT_FALSE(fs::exists(folder.path / "app"));

    // Without "create" a missing file is not made, and the error says why.
    auto kept_out = run("write_text_file", {{"path", (folder.path / "new.txt").string()},
                                            {"data", "x"},
                                            {"options", {{"create", false}}}});
    ASSERT_FALSE(kept_out);
    EXPECT_NE(kept_out.error().find("No such file or directory"), std::string::npos)
        << kept_out.error();
    EXPECT_FALSE(fs::exists(folder.path / "new.txt"));

    // Errors are texts; relative paths without a base folder are refused.
    EXPECT_TRUE(run("read_text_file", {{"path", (folder.path / "none").string()}})
                    .error()
                    .find("No such file") != std::string::npos);
    EXPECT_EQ(run("read_text_file", {{"path", "relative.txt"}}).error(),
              "path must be absolute: relative.txt");
    // The error has two layers: the outer one names the argument and the command, the inner one is
    // the message from reading the JSON. The comparison is exact, so a change to either shows
    // here.
    EXPECT_EQ(run("read_text_file", Json::object()).error(),
              "invalid args `path` for command `read_text_file`: command read_text_file missing "
              "required key path");
    // A command the plugin does not know is refused with a fixed text, even when its path is valid
    // and in scope.
    EXPECT_EQ(plugin->invoke("read_text_file_lines", {{"path", file}}, &everything).error(),
              "not supported");
}

TEST(FsPlugin, ARestrictedScopeIsNeverLeft) {
    TempFolder folder;
    fs::create_directories(folder.path / "app");
    fs::create_directories(folder.path / "outside");
    std::ofstream(folder.path / "outside/secret") << "secret";
    std::ofstream(folder.path / "app/mine") << "mine";
    // The link lies inside the allowed folder but leads out of it, so a check of the path's text
    // alone would let "app/link/secret" through.
    fs::create_directory_symlink(folder.path / "outside", folder.path / "app/link");
    KnownFolders known{{{"AppData", folder.path / "app"}}};
    auto plugin = make_fs_plugin(known);
    // The denied folder lies within the allowed one, so both patterns match "app/private/x", and
    // the deny entry has to win.
    Scope app_only = scope_of({"$APPDATA/**"}, {"$APPDATA/private/**"});
    auto read = [&](const fs::path& path) {
        return plugin->invoke("read_text_file", {{"path", path.string()}}, &app_only);
    };

    EXPECT_EQ(*read(folder.path / "app/mine"), "mine");
    // Four ways out: a ".." step, a link, a path plainly outside, and the denied subfolder. The
    // last names a file that does not exist, yet the answer must be the scope's refusal and not a
    // missing file.
    for (const auto& escape :
         {folder.path / "app/../outside/secret", folder.path / "app/link/secret",
          folder.path / "outside/secret", folder.path / "app/private/x"}) {
        auto refused = read(escape);
        ASSERT_FALSE(refused) << escape;
        EXPECT_TRUE(refused.error().starts_with("forbidden path: ")) << refused.error();
    }
    // Writing through the link is refused too, and nothing appears outside.
    EXPECT_FALSE(plugin->invoke("write_text_file",
                                {{"path", (folder.path / "app/link/new").string()}, {"data", "x"}},
                                &app_only));
    EXPECT_FALSE(fs::exists(folder.path / "outside/new"));
    // Without a scope nothing is allowed.
    EXPECT_FALSE(
        plugin->invoke("exists", {{"path", (folder.path / "app/mine").string()}}, nullptr));
    // The system reads a path up to a NUL: "fresh\0.pgn" would write "fresh", which the scope
    // does not allow.
    Scope games = scope_of({"$APPDATA/*.pgn"});
    // Built by count, since a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    for (const auto& [command, name] :
         {std::pair{"write_text_file", "fresh"}, {"read_text_file", "mine"}, {"remove", "mine"}}) {
        // As a whole text this path ends in ".pgn" and would match the scope, while the system
        // would stop at the NUL and act on "fresh" or "mine". The check must therefore refuse the
        // path before any file is touched.
        const std::string path = (folder.path / "app" / name).string() + nul + ".pgn";
        auto refused = plugin->invoke(command, {{"path", path}, {"data", "x"}}, &games);
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), "invalid args `path`: a path holds no NUL character");
    }
    EXPECT_FALSE(fs::exists(folder.path / "app/fresh"));
    // Neither the read nor the remove that named "mine" before the NUL has changed the file.
    EXPECT_EQ(slurp(folder.path / "app/mine"), "mine");
}

TEST(PathPlugin, Operations) {
    KnownFolders known{{{"AppData", "/home/u/.local/share/org.tarvenel.app"}, {"Home", "/home/u"}}};
    auto plugin = make_path_plugin(known);
    struct Case {
        const char* command;
        Json args;
        Json expected;  // null: a failure
    };
    // Results are normalised by text alone, as none of these folders needs to exist: "b/../c"
    // becomes "c" and a trailing slash goes. An extension comes without its dot, and a name
    // without one is a failure, not an empty answer.
    for (const auto& c : std::vector<Case>{
             {"resolve_directory",
              {{"directory", "AppData"}},
              "/home/u/.local/share/org.tarvenel.app"},
             {"resolve_directory", {{"directory", "Home"}, {"path", "x/y.pgn"}}, "/home/u/x/y.pgn"},
             {"resolve_directory", {{"directory", "Nowhere"}}, nullptr},
             {"join", {{"paths", {"/a", "b/../c", "d.pgn"}}}, "/a/c/d.pgn"},
             {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
             {"basename", {{"path", "/a/b/games.pgn"}}, "games.pgn"},
             {"basename", {{"path", "/a/b/games.pgn"}, {"ext", ".pgn"}}, "games"},
             {"dirname", {{"path", "/a/b/games.pgn"}}, "/a/b"},
             {"extname", {{"path", "/a/b/games.pgn"}}, "pgn"},
             {"extname", {{"path", "/a/b/games"}}, nullptr},
             {"is_absolute", {{"path", "a/b"}}, false},
         }) {
        auto answer = plugin->invoke(c.command, c.args);
        // Null in the table stands for a failure, so a command that succeeded with a null answer
        // would fail the test here.
        if (c.expected.is_null()) {
            EXPECT_FALSE(answer) << c.command << c.args;
        } else if (answer) {
            EXPECT_EQ(*answer, c.expected) << c.command << c.args;
        } else {
            ADD_FAILURE() << c.command << " " << answer.error();
        }
    }
}

TEST(SmallPlugins, CommandLineOsAndApp) {
    std::vector<CommandLineArg> definition{{"file", 1, true}};
    // Comparing the dumped text pins the order of the keys as well as the values. The first
    // argument is the program's name and is not matched; with nothing after it, the value is false
    // and the count 0.
    EXPECT_EQ(make_cli_plugin(definition, {"tarvenel"})->invoke("cli_matches", {})->dump(),
              R"({"args":{"file":{"value":false,"occurrences":0}},"subcommand":null})");
    EXPECT_EQ(make_cli_plugin(definition, {"tarvenel", "/g/games.pgn"})
                  ->invoke("cli_matches", {})
                  ->dump(),
              R"({"args":{"file":{"value":"/g/games.pgn","occurrences":1}},"subcommand":null})");
    auto os = make_os_plugin();
    EXPECT_EQ(*os->invoke("platform", {}), "linux");
    EXPECT_EQ(*os->invoke("family", {}), "unix");
    auto app = make_app_plugin("tarvenel", "0.23.2");
    EXPECT_EQ(*app->invoke("version", {}), "0.23.2");
    EXPECT_EQ(*app->invoke("name", {}), "tarvenel");
    std::vector<std::string> opened;
    // Stands in for what really opens an address: it records each target and returns an error
    // text, or none for success. The plugin must pass that text on as its own error.
    auto opener = make_opener_plugin([&opened](const std::string& target) {
        opened.push_back(target);
        return target.starts_with("mailto:") ? std::optional<std::string>("no mail program")
                                             : std::nullopt;
    });
    // The first 19 characters are exactly "only web addresses,"; the rest of the message is left
    // open.
    EXPECT_EQ(opener->invoke("open", {{"path", "--help"}}).error().substr(0, 19),
              "only web addresses,");
    EXPECT_TRUE(opener->invoke("open", {{"path", "https://lichess.org/"}}));
    EXPECT_EQ(opener->invoke("open", {{"path", "mailto:a@b.org"}}).error(), "no mail program");
    // "--help" is not in the list, so the plugin refused it before calling the opener, to which it
    // could have looked like an option.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://lichess.org/", "mailto:a@b.org"}));
}

// ---- HTTP and updates over loopback -------------------------------------------------------

struct Server {
    httplib::Server http;
    int port = 0;
    std::thread thread;
    Server() = default;
    void start() {
        // The system picks a free port, and the number is known before the thread starts. Handlers
        // have to be registered before start(), and url() gives a usable address only after it.
        port = http.bind_to_any_port("127.0.0.1");
        // The wait that follows keeps start() from returning before the server runs, so that
        // neither a request nor stop() can come too early.
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        // Stopping comes first, because the thread sits in the listen call until then and join
        // would wait forever. A server that was never started has no thread to join.
        http.stop();
        if (thread.joinable()) thread.join();
    }
    // The thread holds a pointer to this object, so it must not be copied.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

TEST(HttpPlugin, OnlyAllowedOrigins) {
    Server server;
    server.http.Get("/api", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    server.start();
    auto plugin = make_http_plugin();
    Scope scope;
    // The port is part of the allowed pattern, so another port on the same host is another origin.
    scope.allow.push_back({{"url", "http://127.0.0.1:" + std::to_string(server.port) + "/**"}});
    auto answer = plugin->invoke("fetch", {{"url", server.url("/api")}}, &scope);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_EQ((*answer)["body"], "{}");
    // The exact text shows that the scope refused the address; a connection attempt to that port
    // would have given a different error.
    EXPECT_EQ(plugin->invoke("fetch", {{"url", "http://127.0.0.1:1/api"}}, &scope).error(),
              "url not allowed on the configured scope: http://127.0.0.1:1/api");
}

std::string base64(std::string_view bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a closing NUL, hence the 1. For 10 bytes that is 4 * 4 + 1 = 17, and the returned
    // length of 16 then cuts the NUL off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

/// An Ed25519 key pair in minisign's forms.
struct SigningKey {
    // Must be null before the key is generated: that is how EVP_PKEY_keygen knows to allocate a
    // new one. This object owns it and frees it, so copying is ruled out.
    EVP_PKEY* key = nullptr;
    // Eight bytes, the same in each SigningKey. A signature by another key therefore carries the
    // expected id and has to be refused by the signature check itself.
    std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() { EVP_PKEY_free(key); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;
    std::string sign(std::string_view message) const {
        // An Ed25519 signature is 64 bytes long. `size` tells the library how much room there is
        // and comes back as the length written.
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing; it also signs the message in
        // one call and not piece by piece.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        return signature;
    }
    std::string public_key_file() const {
        std::string raw(32, '\0');
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size);
        // The inner base64 holds 42 bytes: the two letters "Ed", the 8-byte id and the 32-byte
        // key. The whole two-line file is then encoded once more, the form in which the updater's
        // settings take it.
        return base64("untrusted comment: minisign public key\n" + base64("Ed" + key_id + raw) +
                      "\n");
    }
    /// The signature file, prehashed ("ED") as minisign writes it today.
    std::string signature_file(std::string_view data) const {
        unsigned char digest[64];
        unsigned int size = 0;
        // BLAKE2b-512 gives 64 bytes, and these are signed in place of the data. The "ED" in
        // capitals marks this form; "Ed" would stand for a signature over the data itself.
        EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
        std::string signature = sign(std::string_view(reinterpret_cast<char*>(digest), size));
        std::string trusted = "timestamp:1700000000\tfile:tarvenel";
        // The second signature covers the first one together with the trusted comment, so neither
        // can be changed or swapped alone. The inner block is 2 + 8 + 64 = 74 bytes.
        return base64("untrusted comment: signature\n" + base64("ED" + key_id + signature) +
                      "\ntrusted comment: " + trusted + "\n" + base64(sign(signature + trusted)) +
                      "\n");
    }
};

TEST(Updater, InstallsOnlyAVerifiedPackage) {
    TempFolder folder;
    SigningKey key, other;
    std::string package = "#!/bin/sh\necho new version\n";
    std::string signature = key.signature_file(package);
    Server server;
    // The handler reads this by reference at each request, so the later cases can offer another
    // signature from the same server.
    std::string manifest_signature = signature;
    server.http.Get("/updates", [&](const httplib::Request& req, httplib::Response& res) {
        // Shows that the placeholders in the endpoint were filled in before the request was sent.
        EXPECT_EQ(req.get_param_value("current_version"), "0.23.2");
        EXPECT_EQ(req.get_param_value("target"), "linux");
        Json manifest = {
            {"version", "0.24.0"},
            {"notes", "faster"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.url("/package")}, {"signature", manifest_signature}}}}}};
        res.set_content(manifest.dump(), "application/json");
    });
    server.http.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/octet-stream");
    });
    server.start();
    auto target = folder.path / "tarvenel";
    // The temporary stream closes at the end of the statement, so the old program is fully on disk
    // before the update begins.
    std::ofstream(target) << "old";
    UpdaterSettings settings{
        {server.url(
            "/updates?target={{target}}&arch={{arch}}&current_version={{current_version}}")},
        key.public_key_file(),
        "0.23.2",
        target};

    Updater updater(settings);
    auto offered = updater.check();
    ASSERT_TRUE(offered) << offered.error();
    // The manifest's "notes" and "pub_date" come out as "body" and "date", and the current version
    // is taken from the settings.
    EXPECT_EQ(
        offered->dump(),
        R"({"version":"0.24.0","currentVersion":"0.23.2","date":"2026-12-01T00:00:00Z","body":"faster"})");
    std::vector<std::string> events;
    std::uint64_t received = 0;
    // Events arrive in order: Started with the full length, Progress with the size of each chunk,
    // then Finished. The number of chunks is not fixed, so the test adds up their sizes.
    auto installed = updater.download_and_install([&](Json event) {
        events.push_back(event["event"]);
        if (event["event"] == "Progress")
            received += event["data"]["chunkLength"].get<std::uint64_t>();
        if (event["event"] == "Started") {
            EXPECT_EQ(event["data"]["contentLength"], package.size());
        }
    });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(events.front(), "Started");
    EXPECT_EQ(events.back(), "Finished");
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(slurp(target), package);
    // The old file was created without the execute bit, so the bit found here was set by the
    // installation.
    EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // Signed with another key, or for other bytes: refused, and nothing is installed.
    std::ofstream(target, std::ios::trunc) << "old";
    // The first signature is over the right bytes but by the wrong key, the second by the right
    // key but over other bytes. Each must fail on its own.
    for (const auto& bad :
         {other.signature_file(package), key.signature_file(package + "tampered")}) {
        manifest_signature = bad;
        Updater again(settings);
        // The check still succeeds, since a signature can be tested only once the package has been
        // downloaded. It has to run first for each new Updater, as the download works from what it
        // found.
        ASSERT_TRUE(again.check());
        auto refused = again.download_and_install([](const Json&) {});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("signature"), std::string::npos) << refused.error();
        EXPECT_EQ(slurp(target), "old");
    }
    // One entry is left in the folder, the program itself, so neither the installation nor the
    // refused attempts leave a partial download behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(Updater, NothingNewerAndFailuresInWords) {
    Server server;
    // Status 204 means no content: the server has nothing to offer, which is a successful check
    // with a null answer.
    server.http.Get("/none",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.http.Get("/older", [](const httplib::Request&, httplib::Response& res) {
        // The version is older than the 0.23.2 in use, so the offer is dropped and the check
        // answers null. The url and signature stand at the top level here, not under "platforms".
        res.set_content(R"({"version":"0.23.1","url":"x","signature":"y"})", "application/json");
    });
    server.start();
    auto with = [](std::string endpoint) {
        return Updater(UpdaterSettings{{endpoint}, "", "0.23.2", "/nonexistent"});
    };
    EXPECT_TRUE(with(server.url("/none")).check()->is_null());
    EXPECT_TRUE(with(server.url("/older")).check()->is_null());
    // No handler is registered for this path, so the server answers 404.
    auto missing = with(server.url("/missing")).check();
    EXPECT_NE(missing.error().find("not found"), std::string::npos) << missing.error();
    auto unreachable = with("http://127.0.0.1:1/updates").check();
    EXPECT_NE(unreachable.error().find("network"), std::string::npos) << unreachable.error();
    // Without an earlier check() there is no offer to install, and the error must say that a check
    // is needed.
    EXPECT_NE(
        with(server.url("/none")).download_and_install([](const Json&) {}).error().find("check"),
        std::string::npos);
}

// Each test runs in a process of its own (ctest): this one has no session bus, for its
// address names a socket that is not there.
TEST(KeyringPlugin, WithoutASecretStoreEveryCommandSaysItCannotBeReached) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvenel-bus", 1);
    // Created after the address is set, so the plugin meets the missing bus whether it connects
    // now or at its first command.
    auto plugin = make_keyring_plugin();
    for (const auto& [command, args] :
         {std::pair<const char*, Json>{"get_token", {{"account", "a"}}},
          {"set_token", {{"account", "a"}, {"token", "t"}}},
          {"delete_token", {{"account", "a"}}}}) {
        auto answer = plugin->invoke(command, args);
        ASSERT_FALSE(answer) << command;
        // Only the start is fixed; the reason after the colon is left open. The arguments are all
        // valid, so the failure can come only from reaching the store.
        EXPECT_TRUE(answer.error().starts_with("The secret store cannot be reached: "))
            << answer.error();
    }
}

}  // namespace
}  // namespace shell
