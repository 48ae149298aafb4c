/*
 * Checks how the shell serves its packed interface and reads its configuration. Small texts are
 * compressed here, put in an AssetTable and read back through get, which takes an exact key, and
 * resolve, which takes a request path and falls back to the index page. Other tests use
 * embedded_assets and build_context, so they check the data built into the program too; their
 * counts and sizes have to change together with that data.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "core/context.h"
#include "shell/assets.h"
#include "shell/capabilities.h"
#include "shell/config.h"
#include "shell/state_store.h"

namespace {

// The buffer starts at the encoder's worst-case size; size goes in as the capacity and comes back
// as the length really written, to which the result is then cut.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class AssetResolution : public ::testing::Test {
protected:
    // Declared before entries and table, so these keys and bytes are destroyed last, whether or
    // not the other two only refer to them.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"/index.html", compress("page")},        {"/assets/index.js", compress("script")},
        {"/board/wood x.jpg", compress("wood")},  {"/docs.html", compress("docs")},
        {"/guide/index.html", compress("guide")}, {"/Upper.css", compress("upper")},
    };
    std::vector<shell::AssetEntry> entries;
    shell::AssetTable table;
    void SetUp() override {
        for (const auto& [key, bytes] : files) entries.push_back({key, bytes});
        table = shell::AssetTable(entries);
    }
};

// The cases have the path percent-decoded and freed of a closing slash, then looked up as it
// stands, with .html or with /index.html added, and at last replaced by the index page. So /guide/
// finds neither /guide nor /guide.html and gives /guide/index.html.
TEST_F(AssetResolution, FollowsTheCandidateOrder) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/settings", "/index.html"},
        {"/databases/Sample", "/index.html"},
        {"/assets/index.js", "/assets/index.js"},
        {"/assets/index.js/", "/assets/index.js"},
        {"/board/wood%20x.jpg", "/board/wood x.jpg"},
        {"/board/wood%20y.jpg", "/index.html"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/upper.css", "/index.html"},  // keys are case-sensitive
    };
    for (const auto& c : cases) {
        auto resolved = table.resolve(c.path);
        ASSERT_TRUE(resolved) << c.path;
        EXPECT_EQ(resolved->key, c.key) << c.path;
        EXPECT_EQ(text_of(resolved->bytes), text_of(*table.get(c.key))) << c.path;
    }
    // The loop only compares resolve with get; this ties get itself to the text that was packed.
    EXPECT_EQ(text_of(*table.get("/assets/index.js")), "script");
}

TEST(Assets, BrokenBrotliAnswersNothing) {
    std::vector<std::uint8_t> broken = compress("some text that compresses");
    // Half a stream has a valid start but no end, so the entry exists and still cannot be
    // unpacked; both lookups then answer as for an absent key.
    broken.resize(broken.size() / 2);
    std::vector<shell::AssetEntry> entries{{"/index.html", broken}};
    shell::AssetTable table(entries);
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_FALSE(table.resolve("/"));
    EXPECT_FALSE(table.get("/absent"));
}

TEST(Assets, DecompressesAcrossManyBuffers) {
    std::string big;
    // The largest product, 199999 * 7919 = 1,583,792,081, still fits a 32-bit int. The remainders
    // run together into about 978,000 digits.
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 100003);
    auto packed = compress(big);
    // Keeps the packed input above 12,288 bytes too, so a text that compresses too well cannot
    // quietly make this a small case.
    ASSERT_GT(packed.size(), 3 * 4096u);
    auto unpacked = shell::brotli_decompress(packed);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(text_of(*unpacked), big);
}

TEST(Assets, PercentDecoding) {
    EXPECT_EQ(shell::percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(shell::percent_decode("/%E2%99%9E"), "/\xE2\x99\x9E");
    // A lone FF byte becomes U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(shell::percent_decode("/%FF.png"), "/\xEF\xBF\xBD.png");  // invalid UTF-8
    // A percent sign without two hex digits after it is kept as plain text.
    EXPECT_EQ(shell::percent_decode("/100%"), "/100%");
    EXPECT_EQ(shell::percent_decode("/%zz"), "/%zz");
}

TEST(Assets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index.js", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/board/blue.svg", "image/svg+xml"},
        {"/board/wood.jpg", "image/jpeg"},
        {"/logo.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/sound/nes/Move.mp3", "audio/mpeg"},
        {"/LICENSE", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::mime_type(key), type) << key;
}

TEST(EmbeddedInterface, EveryEntryDecompresses) {
    auto table = tarvenel::core::embedded_assets();
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table.entries().empty());
    for (const auto& entry : table.entries()) {
        EXPECT_EQ(entry.key.front(), '/') << entry.key;
        EXPECT_TRUE(table.get(entry.key)) << entry.key;
    }
    for (auto key : {"/index.html", "/assets/index.js", "/assets/index.css", "/board/wood.jpg",
                     "/pieces/staunty.css", "/sound/standard/Move.mp3", "/favicon.ico"})
        EXPECT_TRUE(table.contains(key)) << key;
    // The page, the script and its style sheet, 45 board files, 31 piece sheets, 24 sounds
    // and 6 icons and pictures.
    EXPECT_EQ(table.entries().size(), 109u);
    auto page = text_of(*table.get("/index.html"));
    EXPECT_NE(page.find("/assets/index.js"), std::string::npos);
}

TEST(ApplicationContext, HoldsTheConfiguration) {
    auto context = tarvenel::core::build_context();
    ASSERT_TRUE(context) << context.error();
    const auto& config = context->config;
    EXPECT_EQ(config.identifier, "org.tarvenel.app");
    EXPECT_EQ(config.version, (shell::SemVer{0, 23, 2, "", ""}));
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Tarvenel");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_TRUE(main.centered);
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(config.content_security_policy,
              "script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; "
              "base-uri 'self'");
    EXPECT_TRUE(config.asset_protocol);
    EXPECT_EQ(config.asset_scope, std::vector<std::string>{"**"});
    ASSERT_EQ(config.command_line.size(), 1u);
    EXPECT_EQ(config.command_line[0].name, "file");
    EXPECT_EQ(config.command_line[0].index, 1);
    ASSERT_EQ(config.updater_endpoints.size(), 1u);
    // Only the end of the address is compared; the placeholders in braces must still be there,
    // unfilled.
    EXPECT_NE(config.updater_endpoints[0].find("/updates?target={{target}}&arch={{arch}}"
                                               "&current_version={{current_version}}"),
              std::string::npos);
    // This and the icon check below compare lengths only: they catch a missing or cut-off value,
    // not a changed one of the same size.
    EXPECT_EQ(config.updater_public_key.size(), 152u);
    EXPECT_EQ(context->window_icon.size(), 4096u);
    EXPECT_EQ(context->capabilities.entries().size(), 142u);
}

TEST(Config, SemanticVersions) {
    EXPECT_EQ(shell::parse_semver("1.0.0-rc.1+build.5"),
              (shell::SemVer{1, 0, 0, "rc.1", "build.5"}));
    // Refused here are missing parts, a letter or a leading zero in a number, an empty pre-release
    // or build after its sign, an empty identifier between two dots, and a space in front.
    for (auto bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b", " 1.2.3"})
        EXPECT_FALSE(shell::parse_semver(bad)) << bad;
    auto context = tarvenel::core::build_context();
    ASSERT_TRUE(context);
}

TEST(Config, AVersionThatIsNotSemanticIsRefused) {
    auto parsed =
        shell::parse_app_config(R"({"product":{"name":"t","executable":"t","identifier":"i",
        "version":"0.23","description":"d","package":"t"},"ui":{"dist":"d"},"windows":[],
        "security":{"asset_protocol":{"enabled":true,"scope":[]}},"updater":{"endpoints":[],"public_key":""}})");
    ASSERT_FALSE(parsed);
    // The message is checked as well, since a document refused for another reason would also give
    // no value.
    EXPECT_NE(parsed.error().find("not a semantic version"), std::string::npos);
}

TEST(Capabilities, TheTableDecides) {
    auto context = tarvenel::core::build_context();
    ASSERT_TRUE(context);
    const auto& table = context->capabilities;
    // allow gives the matching entry, or null when it refuses. Command, window label and flag must
    // all fit: changing any one of them turns this answer into a refusal below.
    EXPECT_TRUE(table.allow("plugin:fs|read_text_file", "main", true));
    EXPECT_TRUE(table.allow("plugin:window|set_size", "main", true));
    EXPECT_FALSE(table.allow("plugin:window|center", "main", true));
    EXPECT_FALSE(table.allow("plugin:fs|read_text_file", "other", true));
    EXPECT_FALSE(table.allow("plugin:fs|read_text_file", "main", false));
    EXPECT_FALSE(table.allow("get_games", "main", true));
    auto* fetch = table.allow("plugin:http|fetch", "main", true);
    ASSERT_TRUE(fetch && fetch->scope);
    EXPECT_EQ(table.scope(*fetch->scope)->allow.size(), 7u);
    auto* read = table.allow("plugin:fs|read_file", "main", true);
    ASSERT_TRUE(read && read->scope);
    EXPECT_EQ(table.scope(*read->scope)->allow.dump(),
              R"([{"path":"**"},{"path":"$APPDATA"},{"path":"$APPDATA/**"}])");
    EXPECT_EQ(shell::not_allowed_message("plugin:window|center"),
              "Command plugin:window|center not allowed by ACL");
    EXPECT_TRUE(shell::label_matches("*", "main"));
    EXPECT_TRUE(shell::label_matches("ma*", "main"));
    // A pattern without a star has to match the whole label, not just its start.
    EXPECT_FALSE(shell::label_matches("main", "main2"));
}

TEST(StateStore, LookupBeforeManage) {
    shell::StateStore store;
    auto missing = store.state<int>();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "state() called before manage() for given type");
    int value = 7;
    EXPECT_TRUE(store.manage(value));
    // There is one value per type: int is taken by now, so the second call returns false.
    EXPECT_FALSE(store.manage(value));
    EXPECT_EQ(**store.state<int>(), 7);
}

}  // namespace
