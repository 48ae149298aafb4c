#pragma once

// A visitor that writes what it is told as one line of text per game, so that tests can compare
// whole readings: "<Event=Casual|e4|e5|(|c5|{idea}|)|$5|1-0>". A failed game ends in "!" and
// its error kind instead of ">"; a game cut short is followed by "~comment" or "~variation".

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "pgn/reader.h"
#include "pgn/source.h"

namespace pgn::testing {

/// Hands out its bytes a few at a time, so that every element meets a buffer edge somewhere.
class TrickleSource final : public ByteSource {
public:
    TrickleSource(std::string_view bytes, std::size_t step) : rest_(bytes), step_(step) {}
    ReadBytes read(std::span<char> out) override {
        std::size_t n = std::min({out.size(), rest_.size(), step_});
        std::memcpy(out.data(), rest_.data(), n);
        rest_.remove_prefix(n);
        return {n, std::nullopt};
    }

private:
    std::string_view rest_;
    std::size_t step_;
};

#ifdef TARVENEL_SOURCE_DIR
/// The bytes of tests/fixtures/pgn/<name>.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/pgn/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
#endif

class Recorder : public Visitor {
public:
    bool skip_movetext = false;
    bool skip_variations = false;
    std::string log;

    void begin_game() override { log += '<'; }
    void tag(std::string_view name, std::string_view value) override {
        add(std::string(name) + "=" + std::string(value));
    }
    Skip end_tags() override { return skip_movetext ? Skip::yes : Skip::no; }
    void move(std::string_view san) override { add(std::string(san)); }
    void nag(std::uint8_t glyph) override {
        add(std::string(1, '$').append(std::to_string(glyph)));
    }
    void comment(std::string_view text) override {
        add(std::string(1, '{').append(text).append(1, '}'));
    }
    Skip begin_variation() override {
        if (skip_variations) return Skip::yes;
        add("(");
        return Skip::no;
    }
    void end_variation() override { add(")"); }
    void outcome(Outcome outcome) override {
        constexpr std::string_view kTexts[] = {"1-0", "0-1", "1/2-1/2", "*"};
        add(std::string(kTexts[static_cast<int>(outcome)]));
    }
    void end_game() override { log += '>'; }

private:
    void add(const std::string& element) {
        if (!log.empty() && log.back() != '<') log += '|';
        log += element;
    }
};

inline std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::io: return "io";
        case ErrorKind::invalid_data: return "invalid_data";
        case ErrorKind::too_large: return "too_large";
    }
    return "?";
}

/// Reads every game; a failed one is logged with "!" and its error kind.
inline std::string read_all(Reader& reader, Recorder& recorder) {
    for (;;) {
        ReadResult result = reader.read_game(recorder);
        if (result.status == ReadStatus::end_of_input) return recorder.log;
        if (result.status == ReadStatus::failed) {
            recorder.log += '!';
            recorder.log += kind_name(result.error->kind);
        } else if (result.cut == Cut::open_comment) {
            recorder.log += "~comment";
        } else if (result.cut == Cut::open_variation) {
            recorder.log += "~variation";
        }
    }
}

inline std::string read_all(Reader& reader) {
    Recorder recorder;
    return read_all(reader, recorder);
}

}  // namespace pgn::testing
