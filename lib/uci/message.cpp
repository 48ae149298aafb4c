/*
 * Turns one line of engine output into a typed message. The line is split into blank-separated
 * tokens that remember their offsets, the first token picks the reader for the rest, and a line no
 * reader accepts becomes Unknown. Values that may span several words are cut from the original
 * line by those offsets, so inner spacing survives. The info reader moves one index along the
 * tokens: a branch consumes a keyword with its value and leaves the index on the next token, and
 * damaged values are dropped without giving up the line.
 */
#include "uci/message.h"

#include <charconv>
#include <limits>

namespace uci {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// A token with its place in the line, so that texts spanning several tokens keep their
/// inner spacing.
struct Token {
    // Views the line passed to the parser, so tokens must not outlive it; results are copied into
    // strings before they are returned.
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        // Trailing blanks end here; without this check they would add an empty token.
        if (i == line.size()) break;
        const std::size_t begin = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        tokens.push_back({line.substr(begin, i - begin), begin, i});
    }
    return tokens;
}

/// The text of tokens [first, last) as written in the line; empty when first >= last.
std::string span(std::string_view line, const std::vector<Token>& tokens, std::size_t first,
                 std::size_t last) {
    if (first >= last) return {};
    return std::string(
        line.substr(tokens[first].begin, tokens[last - 1].end - tokens[first].begin));
}

// Reads the whole text as one number or nothing. std::from_chars takes no leading '+', so one is
// removed first; it stops quietly at the first foreign character, hence the end check: "16" gives
// 16, while "16x", an empty text and a value too large for T give nothing. For an unsigned T a
// minus sign is refused too.
template <class T>
std::optional<T> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Message parse_id(std::string_view line, const std::vector<Token>& tokens) {
    if (tokens.size() < 2) return Unknown{};
    Id id;
    if (tokens[1].text == "name") id.field = Id::Field::Name;
    else if (tokens[1].text == "author") id.field = Id::Field::Author;
    else return Unknown{};
    id.value = span(line, tokens, 2, tokens.size());
    return id;
}

Message parse_option(std::string_view line, const std::vector<Token>& tokens) {
    if (tokens.size() < 4 || tokens[1].text != "name") return Unknown{};
    std::size_t type_at = 0;
    // Starting at 3 leaves the name at least one token, and stopping before the last leaves a
    // token for the type itself. In "option name Clear Hash type button" the match is at 4, so the
    // name is "Clear Hash".
    for (std::size_t i = 3; i + 1 < tokens.size(); ++i) {
        if (tokens[i].text == "type") {
            type_at = i;
            break;
        }
    }
    // Zero can stand for not found because the search starts at 3.
    if (type_at == 0) return Unknown{};
    std::string name = span(line, tokens, 2, type_at);
    const std::string_view type = tokens[type_at + 1].text;
    const std::size_t rest = type_at + 2;

    // Where each keyword of the declaration stands; a value runs to the next keyword.
    auto is_keyword = [&](std::string_view t) {
        return t == "default" || t == "min" || t == "max" || t == "var";
    };
    // For "default Very Fast var Slow" the value after the first keyword is "Very Fast"; a keyword
    // with nothing behind it gives an empty text.
    auto value_after = [&](std::size_t keyword_at) {
        std::size_t end = keyword_at + 1;
        while (end < tokens.size() && !is_keyword(tokens[end].text)) ++end;
        return span(line, tokens, keyword_at + 1, end);
    };
    auto find = [&](std::string_view keyword) -> std::optional<std::size_t> {
        for (std::size_t i = rest; i < tokens.size(); ++i)
            if (tokens[i].text == keyword) return i;
        return std::nullopt;
    };

    if (type == "button") return Option{ButtonOption{std::move(name)}};
    if (type == "string") {
        // A string's default is the rest of the line, whatever words it holds.
        StringOption option{std::move(name), std::nullopt};
        if (auto at = find("default"))
            option.default_value = span(line, tokens, *at + 1, tokens.size());
        return Option{std::move(option)};
    }
    if (type == "check") {
        CheckOption option{std::move(name), std::nullopt};
        if (auto at = find("default")) {
            const std::string value = value_after(*at);
            if (value == "true") option.default_value = true;
            else if (value == "false") option.default_value = false;
        }
        return Option{std::move(option)};
    }
    if (type == "spin") {
        SpinOption option{std::move(name), std::nullopt, std::nullopt, std::nullopt};
        // A missing keyword and an unreadable number both end as an unset field. Since the value
        // is joined up to the next keyword, "default 16 MB" is unreadable as a whole.
        auto read = [&](std::string_view keyword) -> std::optional<int64_t> {
            auto at = find(keyword);
            if (!at) return std::nullopt;
            return number<int64_t>(value_after(*at));
        };
        option.default_value = read("default");
        option.min = read("min");
        option.max = read("max");
        return Option{std::move(option)};
    }
    if (type == "combo") {
        ComboOption option{std::move(name), std::nullopt, {}};
        // Steps token by token: the words of a value are not keywords, so they pass through
        // without effect. The first default wins, later ones are ignored.
        for (std::size_t i = rest; i < tokens.size(); ++i) {
            if (tokens[i].text == "default" && !option.default_value)
                option.default_value = value_after(i);
            else if (tokens[i].text == "var") option.vars.push_back(value_after(i));
        }
        return Option{std::move(option)};
    }
    return Unknown{};
}

// Tells a value from the start of the next attribute. A keyword missing here would be swallowed as
// a move by take_moves, so the list has to cover the branches of parse_info.
bool is_info_keyword(std::string_view t) {
    static constexpr std::string_view keywords[] = {
        "depth",  "seldepth", "time",           "nodes",      "pv",       "multipv",
        "score",  "currmove", "currmovenumber", "hashfull",   "nps",      "tbhits",
        "sbhits", "cpuload",  "string",         "refutation", "currline", "wdl"};
    for (auto k : keywords)
        if (t == k) return true;
    return false;
}

Message parse_info(std::string_view line, const std::vector<Token>& tokens) {
    using Kind = Attribute::Kind;
    Info info;
    std::optional<std::array<int32_t, 3>> wdl;
    std::size_t i = 1;
    auto next_text = [&]() -> std::string_view {
        return i + 1 < tokens.size() ? tokens[i + 1].text : std::string_view{};
    };
    auto push_number = [&](Kind kind, uint64_t limit) {
        auto value = number<uint64_t>(next_text());
        if (value && *value <= limit) {
            Attribute a;
            a.kind = kind;
            a.number = *value;
            info.attributes.push_back(std::move(a));
            i += 2;
        } else {
            // The bad value is skipped with its keyword, unless it is itself a keyword: in "depth
            // nodes 500" depth is dropped and nodes still reads 500.
            i += (i + 1 < tokens.size() && !is_info_keyword(next_text())) ? 2 : 1;
        }
    };
    auto take_moves = [&](Kind kind) {
        Attribute a;
        a.kind = kind;
        ++i;
        while (i < tokens.size() && !is_info_keyword(tokens[i].text)) {
            a.moves.emplace_back(tokens[i].text);
            ++i;
        }
        info.attributes.push_back(std::move(a));
    };
    while (i < tokens.size()) {
        const std::string_view key = tokens[i].text;
        constexpr uint64_t u32 = std::numeric_limits<uint32_t>::max();
        constexpr uint64_t u16 = std::numeric_limits<uint16_t>::max();
        constexpr uint64_t u64 = std::numeric_limits<uint64_t>::max();
        if (key == "depth") push_number(Kind::Depth, u32);
        else if (key == "seldepth") push_number(Kind::SelDepth, u32);
        else if (key == "multipv") push_number(Kind::MultiPv, u16);
        else if (key == "nodes") push_number(Kind::Nodes, u64);
        else if (key == "nps") push_number(Kind::Nps, u64);
        else if (key == "time") push_number(Kind::Time, u64);
        else if (key == "hashfull") push_number(Kind::HashFull, u64);
        else if (key == "tbhits") push_number(Kind::TbHits, u64);
        else if (key == "sbhits") push_number(Kind::SbHits, u64);
        else if (key == "cpuload") push_number(Kind::CpuLoad, u64);
        else if (key == "currmovenumber") push_number(Kind::CurrMoveNumber, u64);
        else if (key == "currmove") {
            Attribute a;
            a.kind = Kind::CurrMove;
            if (i + 1 < tokens.size() && !is_info_keyword(next_text())) {
                a.moves.emplace_back(next_text());
                ++i;
            }
            info.attributes.push_back(std::move(a));
            ++i;
        } else if (key == "pv") take_moves(Kind::Pv);
        else if (key == "refutation") take_moves(Kind::Refutation);
        else if (key == "currline") take_moves(Kind::CurrLine);
        else if (key == "string") {
            Attribute a;
            a.kind = Kind::String;
            // The text takes the rest of the line, so a word such as "depth" inside it is not read
            // as an attribute.
            a.text = span(line, tokens, i + 1, tokens.size());
            info.attributes.push_back(std::move(a));
            break;
        } else if (key == "score") {
            ++i;
            std::optional<Score> score;
            if (i + 1 < tokens.size() && (tokens[i].text == "cp" || tokens[i].text == "mate")) {
                if (auto value = number<int32_t>(tokens[i + 1].text)) {
                    score = Score{};
                    score->kind = tokens[i].text == "cp" ? Score::Kind::Cp : Score::Kind::Mate;
                    score->value = *value;
                }
                i += 2;
            }
            while (i < tokens.size() &&
                   (tokens[i].text == "lowerbound" || tokens[i].text == "upperbound")) {
                // Bounds after an unreadable score are still consumed, though there is nothing to
                // set them on.
                if (score) {
                    if (tokens[i].text == "lowerbound") score->lowerbound = true;
                    else score->upperbound = true;
                }
                ++i;
            }
            if (score) {
                Attribute a;
                a.kind = Kind::Score;
                a.score = *score;
                info.attributes.push_back(std::move(a));
            }
        } else if (key == "wdl") {
            std::array<int32_t, 3> values{};
            // Three values must follow. If one is unreadable, the index moves past the keyword
            // alone, so a keyword among the next tokens is still read.
            bool ok = i + 3 < tokens.size();
            for (std::size_t k = 0; ok && k < 3; ++k) {
                auto v = number<int32_t>(tokens[i + 1 + k].text);
                if (v) values[k] = *v;
                else ok = false;
            }
            if (ok) {
                wdl = values;
                i += 4;
            } else {
                ++i;
            }
        } else {
            ++i;  // a token no keyword claims
        }
    }
    // The win-draw-loss report belongs to the score, wherever on the line it stood.
    if (wdl) {
        // The first score gets it; a later wdl on the line has replaced an earlier one, and
        // without a score it is dropped.
        for (auto& a : info.attributes) {
            if (a.kind == Kind::Score) {
                a.score.wdl = wdl;
                break;
            }
        }
    }
    return info;
}

// Reads by position, so a ponder move counts when "ponder" is the third word.
Message parse_bestmove(const std::vector<Token>& tokens) {
    BestMove best;
    if (tokens.size() >= 2 && tokens[1].text != "(none)") best.move = std::string(tokens[1].text);
    if (tokens.size() >= 4 && tokens[2].text == "ponder") best.ponder = std::string(tokens[3].text);
    return best;
}

}  // namespace

Message parse(std::string_view line) {
    const auto tokens = tokenize(line);
    if (tokens.empty()) return Unknown{};
    const std::string_view head = tokens[0].text;
    if (head == "info") return parse_info(line, tokens);
    if (head == "bestmove") return parse_bestmove(tokens);
    // A handshake word with anything after it is not taken as the handshake and ends as Unknown.
    if (head == "uciok" && tokens.size() == 1) return UciOk{};
    if (head == "readyok" && tokens.size() == 1) return ReadyOk{};
    if (head == "id") return parse_id(line, tokens);
    if (head == "option") return parse_option(line, tokens);
    return Unknown{};
}

}  // namespace uci
