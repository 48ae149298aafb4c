// Reads arbitrary bytes as PGN, in memory and through a stream cut into small pieces, and checks
// that both readings agree; moves are parsed as SAN and their rendering read back. The same
// bytes are also fed to the bzip2 and zstd decoders.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pgn/reader.h"
#include "rules/san.h"
#include "recorder.h"

namespace {

class Recorder final : public pgn::Visitor {
public:
    std::string log;

    void begin_game() override { log += '<'; }
    void tag(std::string_view name, std::string_view value) override {
        log.append(name).append(1, '=').append(value).append(1, '|');
    }
    void move(std::string_view word) override {
        auto san = rules::parse_san(word);
        if (!san) return;
        // Rendering a parsed move and reading it back gives the same move.
        const std::string text = rules::to_string(*san);
        auto again = rules::parse_san(text);
        if (!again || !(*again == *san)) std::abort();
        log.append(text).append(1, '|');
    }
    void nag(std::uint8_t glyph) override { log.append("$").append(std::to_string(glyph)); }
    void comment(std::string_view text) override { log.append(1, '{').append(text).append(1, '}'); }
    pgn::Skip begin_variation() override {
        log += '(';
        return skip_variations ? pgn::Skip::yes : pgn::Skip::no;
    }
    void end_variation() override { log += ')'; }
    void outcome(pgn::Outcome outcome) override { log += static_cast<char>('0' + int(outcome)); }
    void end_game() override { log += '>'; }

    bool skip_variations = false;
};

/// Passes over every movetext, as the game index of PGN files does.
class SkippingVisitor final : public pgn::Visitor {
public:
    pgn::Skip end_tags() override { return pgn::Skip::yes; }
};

/// Reads every game into `log`, and where each begins into `begins`.
void read_all(pgn::Reader& reader, pgn::Visitor& visitor, std::string& log, std::string& begins) {
    for (int games = 0; games < 100000; ++games) {
        pgn::ReadResult result = reader.read_game(visitor);
        if (result.status == pgn::ReadStatus::end_of_input) return;
        begins += std::to_string(reader.game_offset()) + ' ';
        if (result.status == pgn::ReadStatus::failed) {
            if (!result.error || result.error->message.empty()) std::abort();
            log += '!';
        } else if (result.cut != pgn::Cut::none) {
            if (!result.error || result.error->message.empty()) std::abort();
            log += '~';
        }
    }
    std::abort();  // every call consumes input, so the games run out
}

std::string read_all(pgn::Reader& reader, bool skip_variations) {
    Recorder recorder;
    recorder.skip_variations = skip_variations;
    std::string begins;
    read_all(reader, recorder, recorder.log, begins);
    return recorder.log + '@' + begins;
}

/// Where the games begin, whatever the visitor skips (the budget fails a game only when its
/// elements are handed over, so failures may differ).
std::string begins_skipping_movetext(std::string_view bytes, const pgn::ReaderOptions& options) {
    pgn::Reader reader(bytes, options);
    SkippingVisitor skipper;
    std::string log, begins;
    read_all(reader, skipper, log, begins);
    return begins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small limits so that short inputs reach them too.
    pgn::ReaderOptions options;
    options.max_comment_bytes = 64;
    options.max_game_elements = 128;
    const bool skip_variations = size > 0 && (data[0] & 1);
    const std::size_t step = size > 0 ? 1 + data[size - 1] % 13 : 1;

    pgn::Reader in_memory(bytes, options);
    pgn::Reader streamed(std::make_unique<pgn::testing::TrickleSource>(bytes, step), options);
    const std::string expected = read_all(in_memory, skip_variations);
    if (read_all(streamed, skip_variations) != expected) {
        std::fprintf(stderr, "memory and stream readings differ\n");
        std::abort();
    }
    // Passing over the movetext finds the same games: the index and the import agree.
    if (begins_skipping_movetext(bytes, options) != expected.substr(expected.rfind('@') + 1)) {
        std::fprintf(stderr, "readings that skip the movetext find other games\n");
        std::abort();
    }

    // Decoders only for input that begins like their streams: setting one up is costly, and
    // anything else fails at once.
    for (pgn::Compression compression : {pgn::Compression::bzip2, pgn::Compression::zstd}) {
        const std::string_view magic =
            compression == pgn::Compression::bzip2 ? "BZh" : "\x28\xB5\x2F\xFD";
        if (!bytes.starts_with(magic)) continue;
        pgn::OpenedSource decoded = pgn::decompress(pgn::memory_source(bytes), compression);
        if (!decoded.source) std::abort();
        pgn::Reader reader(std::move(decoded.source), options);
        (void)read_all(reader, skip_variations);
    }
    return 0;
}
