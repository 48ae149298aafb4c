#include "lexer/lexer.h"

#include "pgn/reader.h"
#include "rules/san.h"

namespace tarvenel::lexer {
namespace {

/// Turns every call-back of the reader into at most one token, appended in reading order.
class Lexer final : public pgn::Visitor {
public:
    std::vector<Token> tokens;

    void tag(std::string_view name, std::string_view raw_value) override {
        tokens.emplace_back(Header{to_utf8_lossy(name), to_utf8_lossy(raw_value)});
    }
    void move(std::string_view word) override {
        auto san = rules::parse_san(word);
        if (san) tokens.emplace_back(San{rules::to_string(*san)});  // not SAN: no token
    }
    void nag(std::uint8_t glyph) override { tokens.emplace_back(Nag{"$" + std::to_string(glyph)}); }
    void comment(std::string_view text) override {
        tokens.emplace_back(Comment{to_utf8_lossy(text)});
    }
    pgn::Skip begin_variation() override {
        tokens.emplace_back(ParenOpen{});
        return pgn::Skip::no;
    }
    void end_variation() override { tokens.emplace_back(ParenClose{}); }
    void outcome(pgn::Outcome outcome) override {
        switch (outcome) {
            case pgn::Outcome::white_wins: tokens.emplace_back(Outcome{"1-0"}); break;
            case pgn::Outcome::black_wins: tokens.emplace_back(Outcome{"0-1"}); break;
            case pgn::Outcome::draw: tokens.emplace_back(Outcome{"1/2-1/2"}); break;
            case pgn::Outcome::unknown: tokens.emplace_back(Outcome{"*"}); break;
        }
    }
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Result<std::vector<Token>> lex_pgn(std::string_view pgn) {
    pgn::Reader reader(pgn);
    Lexer lexer;
    pgn::ReadResult read = reader.read_game(lexer);
    // A comment that runs to the end of the text leaves no game to show whole.
    if (read.status == pgn::ReadStatus::failed || read.cut == pgn::Cut::open_comment)
        return Error(ErrorKind::Io, read.error->message);
    return std::move(lexer.tokens);
}

std::string to_utf8_lossy(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The longest start of a valid sequence is replaced as one unit.
        std::size_t valid = length == 0 ? 0 : 1;
        if (valid == 1 && i + 1 < bytes.size()) {
            const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
            if (second >= low && second <= high) {
                valid = 2;
                while (valid < length && i + valid < bytes.size() &&
                       is_continuation(static_cast<unsigned char>(bytes[i + valid]))) {
                    ++valid;
                }
            }
        }
        if (length != 0 && valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += std::max<std::size_t>(valid, 1);
    }
    return out;
}

}  // namespace tarvenel::lexer
