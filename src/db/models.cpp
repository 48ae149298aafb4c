/*
 * Turns stored game rows into the records that lists show, reads ECO codes and ranges, and hashes
 * and compares the keys of the position-search cache. Nothing here keeps state between calls: each
 * result depends on the arguments alone. A cache key's hash joins the filter's hash with the
 * path's, and both path equality and path hashing go through the same component split, so equal
 * keys hash alike. A row is normalised by replaying its packed moves from its own start position;
 * a step that fails leaves a plain fallback value instead of an error.
 */
#include "db/models.h"

#include <charconv>
#include <unordered_set>

#include "db/encoding.h"
#include "rules/fen.h"

namespace tarvenel::db {
namespace {

// FNV-1a over the fields in order; a presence byte before every optional value keeps an
// absent field apart from any present one.
class Hasher {
public:
    // Each step mixes a byte in before multiplying, so order counts; the unsigned product wraps at
    // 64 bits by design.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) state_ = (state_ ^ p[i]) * 0x100000001b3ULL;
    }
    void add(std::uint8_t v) { bytes(&v, 1); }
    void add(bool v) { add(std::uint8_t(v)); }
    void add(std::int32_t v) { bytes(&v, sizeof v); }
    // The length goes in first so that neighbouring texts cannot run together: "ab", "c" and "a",
    // "bc" feed different bytes.
    void add(std::string_view text) {
        add(std::int32_t(text.size()));
        bytes(text.data(), text.size());
    }
    template <class E>
    requires std::is_enum_v<E>
    void add(E v) { add(std::uint8_t(v)); }
    void add(const Range& r) {
        add(r.first);
        add(r.second);
    }
    void add(const QueryOptions<GameSort>& o) {
        add(o.skip_count);
        add(o.page);
        add(o.page_size);
        add(o.sort);
        add(o.direction);
    }
    void add(const PositionQueryJs& p) {
        add(std::string_view(p.fen));
        add(std::string_view(p.type));
    }
    void add(const std::string& s) { add(std::string_view(s)); }
    // The count first, for the same reason as a text's length: it marks where the list ends.
    void add(const std::vector<EcoRange>& ranges) {
        add(std::int32_t(ranges.size()));
        for (const auto& r : ranges) {
            add(r.start);
            add(r.end);
        }
    }
    template <class T>
    void add(const std::optional<T>& v) {
        add(v.has_value());
        if (v) add(*v);
    }
    std::size_t value() const { return std::size_t(state_); }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// Decodes one UTF-8 sequence at the front of `text`; invalid bytes count as one unit.
char32_t first_code_point(std::string_view text, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read unchecked: callers must pass a non-empty text.
    unsigned char lead = byte(0);
    // The lead byte's high bits give the length; a continuation byte, or one from 0xF8 up, starts
    // no sequence and gives 0.
    std::size_t need = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
    if (need == 0 || need > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    // The mask drops the length bits. For C2 A0, need is 2 and the mask 0x1F: 0xC2 leaves 2, and 2
    // << 6 | 0x20 is 0xA0, the no-break space.
    char32_t cp = need == 1 ? lead : lead & (0x7F >> need);
    for (std::size_t i = 1; i < need; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    length = need;
    return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's text, so it must not outlive it.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 0;
        if (!is_white_space(first_code_point(text, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last sequence.
        std::size_t start = text.size() - 1;
        // Passes over at most three continuation bytes, the most a four-byte sequence has.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               text.size() - start < 4)
            --start;
        std::size_t length = 0;
        char32_t c = first_code_point(text.substr(start), length);
        // The sequence must end exactly where the text does; otherwise the tail is malformed and
        // trimming stops there.
        if (start + length != text.size() || !is_white_space(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    std::size_t size = 0;
    for (const auto& w : words) size += w.size() + 1;
    out.reserve(size);
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace

// Covers the fields that == compares. A new filter field left out here would still compare
// correctly, but filters differing only in it would collide.
std::size_t hash_value(const GameQueryJs& q) {
    Hasher h;
    h.add(q.options);
    h.add(q.player1);
    h.add(q.player2);
    h.add(q.tournament_id);
    h.add(q.start_date);
    h.add(q.end_date);
    h.add(q.range1);
    h.add(q.range2);
    h.add(q.sides);
    h.add(q.outcome);
    h.add(q.position);
    h.add(q.wanted_result);
    h.add(q.eco_ranges);
    return h.value();
}

// Searches the wire table, so the texts read from a database are the same ones sent to the user
// interface.
std::optional<Outcome> outcome_from_text(std::string_view text) {
    for (const auto& [value, name] : wire::Enum<Outcome>::values)
        if (name == text) return value;
    return std::nullopt;
}

NormalizedGame normalize_game(const JoinedGameRow& row) {
    NormalizedGame game;
    game.id = row.id;
    // No stored FEN means the normal start position. If the moves do not decode, only the move
    // text stays empty.
    if (!row.fen) {
        game.fen = rules::STANDARD_FEN;
        if (auto moves = encoding::decode_moves(rules::Setup::standard(), row.moves))
            game.moves = join(*moves);
    } else if (auto setup = rules::read_fen(*row.fen)) {
        game.fen = rules::write_fen(*setup);
        if (auto moves = encoding::decode_moves(*setup, row.moves)) game.moves = join(*moves);
    } else {
        // Another program's file: show the text as stored, without moves.
        game.fen = *row.fen;
    }
    game.event = row.event.name.value_or("");
    game.event_id = row.event.id;
    game.site = row.site.name.value_or("");
    game.site_id = row.site.id;
    game.date = row.date;
    game.time = row.utc_time;
    game.round = row.round;
    game.white = row.white.name.value_or("");
    game.white_id = row.white_id;
    game.white_elo = row.white_elo;
    game.black = row.black.name.value_or("");
    game.black_id = row.black_id;
    game.black_elo = row.black_elo;
    // A NULL result and an unrecognised text both end as Unknown.
    game.result =
        row.result ? outcome_from_text(*row.result).value_or(Outcome::Unknown) : Outcome::Unknown;
    game.time_control = row.time_control;
    game.eco = row.eco;
    game.ply_count = row.ply_count;
    game.puzzle_analysed = row.puzzle_analysed != 0;
    return game;
}

std::optional<EcoCode> parse_eco_code(std::string_view text) {
    text = trim_white_space(text);
    // Only an ASCII letter and ASCII digits can make a code, and no other character
    // upper-cases into one of those, so ASCII upper-casing decides alike.
    if (text.size() < 2 || text.size() > 3) return std::nullopt;
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'E') return std::nullopt;
    // One or two characters remain, so rest[0] exists and the number cannot overflow.
    std::string_view rest = text.substr(1);
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // A sign with nothing after it, as in "A+".
    if (rest.empty()) return std::nullopt;
    int number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    // "A-0" still passes as A00, while "A-5" becomes -5 and is refused below.
    if (negative) number = -number;
    if (number < 0 || number > 99) return std::nullopt;
    return EcoCode{letter, number};
}

std::vector<std::string> expand_eco_ranges(const std::vector<EcoRange>& ranges) {
    std::vector<std::string> codes;
    std::unordered_set<std::string> seen;
    for (const auto& range : ranges) {
        auto start = parse_eco_code(range.start);
        auto end = parse_eco_code(range.end);
        if (!start || !end || start->letter > end->letter) continue;
        for (char letter = start->letter; letter <= end->letter; ++letter) {
            // Only the first and last letters are cut short: B98 to C01 gives B98, B99, C00, C01.
            // With one letter and the start above the end, the inner loop runs zero times.
            int low = letter == start->letter ? start->number : 0;
            int high = letter == end->letter ? end->number : 99;
            for (int n = low; n <= high; ++n) {
                // Pads to two digits, so 7 becomes "07".
                std::string code{letter, char('0' + n / 10), char('0' + n % 10)};
                // The set keeps its own copy, so the code can then be moved into the list.
                if (seen.insert(code).second) codes.push_back(std::move(code));
            }
        }
    }
    return codes;
}

// Works on the text alone, without asking the file system: ".." and symbolic links are not
// resolved. The root stays a component, so "/a" and "a" differ.
std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& text = part.native();
        // Iterating a path yields an empty last part for a trailing separator.
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) == path_components(b);
}

std::size_t hash_path(const std::filesystem::path& path) {
    Hasher h;
    for (const auto& part : path_components(path)) h.add(part);
    return h.value();
}

// Written by hand because the path type's own == tells "a/b" from "a/b/".
bool SearchCacheKey::operator==(const SearchCacheKey& other) const {
    return query == other.query && same_path(path, other.path);
}

// Must agree with ==, hence hash_path rather than the standard path hash. The factor keeps the two
// halves from being interchangeable.
std::size_t hash_value(const SearchCacheKey& key) {
    return hash_value(key.query) * 31 + hash_path(key.path);
}

}  // namespace tarvenel::db
