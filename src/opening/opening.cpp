/*
 * Builds one immutable table of named positions on first use and answers every look-up and search
 * from it. The embedded ECO text is split into rows and each row's moves are replayed to a
 * position; the extra entries and the generated Chess960 starts join them in a fixed order that
 * decides which name wins when positions coincide. Position look-ups go through a hash index and
 * then a full comparison, while a name look-up scans the entries. The fuzzy search folds the query
 * as the stored names were folded, scores it against each by two measures and keeps the best.
 */
#include "opening/opening.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/fatal.h"
#include "app/log.h"
#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"

namespace tarvenel::opening {

// The ECO tables, embedded byte for byte at build time (cmake/EmbedFiles.cmake).
extern const std::string_view eco_a, eco_b, eco_c, eco_d, eco_e;

namespace {

constexpr std::string_view LOG_TARGET = "tarvenel::opening";

/// The table with what the name search needs of each name, worked out once.
struct Table {
    // An entry's index here is also its index in lowered and compact and the number stored in
    // by_position, so the order must not change once those are filled.
    std::vector<Opening> entries;
    std::vector<std::u32string> lowered;  // lower case
    std::vector<std::u32string> compact;  // lower case, white space removed
    /// Entry indexes by position hash, ascending, so the first equal one is the table's first.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_position;
    // Lets opening_name_of() turn away later positions before it hashes anything.
    std::uint32_t last_fullmove = 0;  // the largest move number of an entry's position
};

// Covers the move counters as well as the board, so the same placement at another move number is
// another key. Equal hashes don't prove equal setups; opening_name_of() compares the setups
// themselves.
std::uint64_t position_hash(const rules::Setup& setup) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The result depends on the order of the calls. The shift brings high bits of the old state
    // back down, since the multiplication carries changes only upwards.
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL + (h >> 29); };
    for (int k = 0; k < rules::PIECE_KIND_NB; ++k) mix(setup.board.pieces(rules::PieceKind(k)));
    // White's squares are enough: the black pieces are those in the kind sets that are not here.
    mix(setup.board.pieces(rules::WHITE));
    mix(setup.castling_rights);
    // The cast confines the square to the low eight bits, so it cannot overlap the turn above
    // them.
    mix((std::uint64_t(setup.turn) << 8) | std::uint64_t(std::uint8_t(setup.ep_square)));
    mix((std::uint64_t(setup.halfmoves) << 32) | setup.fullmoves);
    return h;
}

/// Splits tab-separated text with a header line into rows of the named columns, in the order
/// of `columns`. A malformed text is a fault of the program.
template <std::size_t N>
std::vector<std::array<std::string_view, N>> read_table(
    std::string_view text, const std::array<std::string_view, N>& columns) {
    // Takes one line off the front of `text`, without its newline. The views it returns, and so
    // the rows built from them, point into the caller's text and are valid only as long as that
    // is.
    auto next_line = [&text]() {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; then end is npos, and end + 1 would wrap to 0, remove
        // nothing and keep the row loop running forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return line;
    };
    auto split = [](std::string_view line) {
        std::vector<std::string_view> fields;
        for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
            fields.push_back(line.substr(0, tab));
            line.remove_prefix(tab + 1);
        }
        // What follows the last tab is a field even when empty, so a line with n tabs gives n + 1
        // fields.
        fields.push_back(line);
        return fields;
    };
    // Columns are found by their header names, so the text may order them differently or carry
    // others. where[c] is the field number of columns[c].
    const auto header = split(next_line());
    std::array<std::size_t, N> where{};
    for (std::size_t c = 0; c < N; ++c) {
        auto it = std::find(header.begin(), header.end(), columns[c]);
        if (it == header.end()) fatal("Failed to deserialize opening");
        where[c] = std::size_t(it - header.begin());
    }
    std::vector<std::array<std::string_view, N>> rows;
    while (!text.empty()) {
        const auto fields = split(next_line());
        // Also keeps fields[where[c]] in range, as each where[c] is below the header's field
        // count. A blank line between rows counts as a single field.
        if (fields.size() != header.size()) fatal("Failed to deserialize opening");
        auto& row = rows.emplace_back();
        for (std::size_t c = 0; c < N; ++c) row[c] = fields[where[c]];
    }
    return rows;
}

/// The position that a line's move text reaches from the standard start.
rules::Setup replay_line(std::string_view moves) {
    rules::Position pos;
    while (!moves.empty()) {
        // Splitting at each single blank makes a run of blanks yield empty words, which are passed
        // over below.
        std::size_t end = moves.find_first_of(" \t\n\r\f\v");
        std::string_view word = moves.substr(0, end);
        moves.remove_prefix(end == std::string_view::npos ? moves.size() : end + 1);
        if (word.empty()) continue;
        auto san = rules::parse_san(word);
        if (!san) continue;  // a move number
        // SAN names a move only in relation to a position, so each word is resolved against the
        // board left by the moves before it.
        auto move = rules::resolve(san->san, pos);
        if (!move) fatal("legal move");
        pos.play(*move);
    }
    return pos.to_setup(rules::EpMode::Legal);
}

Table build_table() {
    log::info(LOG_TARGET, "Initializing openings table...");
    Table table;
    auto& entries = table.entries;
    entries.reserve(4349);
    // The extras go in first and so win ties: Chess960 number 518 is the ordinary start array, yet
    // that position is answered as "Starting Position".
    entries.push_back({"Extra", "Starting Position", std::nullopt, rules::Setup::standard()});
    entries.push_back({"Extra", "Empty Board", std::nullopt, rules::Setup::empty()});
    constexpr std::array<std::string_view, 3> eco_columns = {"eco", "name", "pgn"};
    for (std::string_view text : {eco_a, eco_b, eco_c, eco_d, eco_e}) {
        for (const auto& [eco, name, pgn] : read_table(text, eco_columns))
            entries.push_back(
                {std::string(eco), std::string(name), std::string(pgn), replay_line(pgn)});
    }
    for (int number = 0; number < 960; ++number) {
        auto setup = rules::read_fen(chess960_fen(number));
        if (!setup) fatal("Failed to parse fen");
        entries.push_back(
            {"FRC", "Fischer Random " + std::to_string(number), std::nullopt, *setup});
    }
    // Runs only after every entry is in place. Going upwards through the entries is what keeps
    // each index list ascending.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        table.by_position[position_hash(entries[i].setup)].push_back(std::uint32_t(i));
        table.last_fullmove = std::max(table.last_fullmove, entries[i].setup.fullmoves);
    }
    table.lowered.reserve(entries.size());
    table.compact.reserve(entries.size());
    for (const auto& entry : entries) {
        // Must fold exactly as search_opening_name() folds the query, or equal names would no
        // longer score 1.
        std::u32string lowered = lower_code_points(entry.name);
        std::u32string compact;
        for (char32_t c : lowered)
            if (!u_isUWhiteSpace(UChar32(c))) compact.push_back(c);
        table.lowered.push_back(std::move(lowered));
        table.compact.push_back(std::move(compact));
    }
    return table;
}

const Table& table() {
    static const Table built = build_table();  // one build; concurrent first callers wait
    return built;
}

std::u32string without_white_space(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text)
        if (!u_isUWhiteSpace(UChar32(c))) out.push_back(c);
    return out;
}

// Each code point fits its own 32-bit half, so different pairs never share a key.
std::uint64_t bigram(char32_t first, char32_t second) {
    return (std::uint64_t(first) << 32) | second;
}

/// The bigrams of one text as a multiset, scored against many others.
class Bigrams {
public:
    // Keeps only a view of `compact`, so the caller's string must outlive this object. Sorting
    // brings equal bigrams together, leaving keys_ distinct and ascending for the binary search,
    // with counts_[k] the number of times keys_[k] occurs.
    explicit Bigrams(std::u32string_view compact) : text_(compact) {
        std::vector<std::uint64_t> all;
        for (std::size_t i = 1; i < compact.size(); ++i)
            all.push_back(bigram(compact[i - 1], compact[i]));
        std::sort(all.begin(), all.end());
        for (std::uint64_t b : all) {
            if (keys_.empty() || keys_.back() != b) {
                keys_.push_back(b);
                counts_.push_back(0);
            }
            ++counts_.back();
        }
    }

    /// Sørensen–Dice of this text (first) against `other` (second), both without white space.
    double dice(std::u32string_view other, std::vector<std::uint32_t>& scratch) const {
        // Decides equal texts of zero or one character too, which have no bigrams to compare.
        if (text_ == other) return 1.0;
        // From here on both lengths are at least 2, so the subtractions in the divisor cannot wrap
        // and it is never zero.
        if (text_.size() < 2 || other.size() < 2) return 0.0;
        // A fresh copy of the counts is used up during the pass, so a bigram is shared at most as
        // often as this text has it. "aaaa" against "aa" has 3 and 1 bigrams and shares 1, giving
        // 2 * 1 / (3 + 1) = 0.5.
        scratch.assign(counts_.begin(), counts_.end());
        std::size_t shared = 0;
        for (std::size_t i = 1; i < other.size(); ++i) {
            auto it = std::lower_bound(keys_.begin(), keys_.end(), bigram(other[i - 1], other[i]));
            if (it == keys_.end() || *it != bigram(other[i - 1], other[i])) continue;
            auto& left = scratch[std::size_t(it - keys_.begin())];
            if (left > 0) {
                --left;
                ++shared;
            }
        }
        return 2.0 * double(shared) / double(text_.size() - 1 + other.size() - 1);
    }

private:
    std::u32string_view text_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> counts_;
};

// The two buffers are scratch space, reset here before use, so that a search over the whole table
// need not allocate for each name. Example: "martha" and "marhta" match in all 6 letters with 2
// out of order, so 1 transposition: (1 + 1 + 5/6) / 3 = 0.944. The common prefix of 3 lifts that
// to 0.944 + 0.3 * 0.056 = 0.961.
double jaro_winkler_with(std::u32string_view a, std::u32string_view b, std::vector<char>& matched_b,
                         std::u32string& matches_a) {
    const std::size_t la = a.size(), lb = b.size();
    double jaro;
    if (la == 0 && lb == 0) {
        jaro = 1.0;
    } else if (la == 0 || lb == 0) {
        jaro = 0.0;
    } else {
        const std::size_t half = std::max(la, lb) / 2;
        // Half can be 0 when both texts have one character, and subtracting from it would wrap.
        const std::size_t window = half > 0 ? half - 1 : 0;
        matched_b.assign(lb, 0);
        matches_a.clear();
        for (std::size_t i = 0; i < la; ++i) {
            const std::size_t from = i > window ? i - window : 0;
            const std::size_t to = std::min(i + window, lb - 1);
            // When `a` is much the longer text, from can lie beyond the end of `b`; the loop then
            // does nothing.
            for (std::size_t j = from; j <= to && from <= to; ++j) {
                if (!matched_b[j] && a[i] == b[j]) {
                    matched_b[j] = 1;
                    matches_a.push_back(a[i]);
                    break;
                }
            }
        }
        const std::size_t m = matches_a.size();
        if (m == 0) {
            jaro = 0.0;
        } else {
            std::size_t differing = 0, k = 0;
            // Walks the matched characters of `b` in their own order beside those of `a`. k
            // advances only on a matched j, and there are exactly m of those, so it stays within
            // matches_a.
            for (std::size_t j = 0; j < lb; ++j)
                if (matched_b[j] && b[j] != matches_a[k++]) ++differing;
            // Half the out-of-order matches, rounded down.
            const std::size_t transpositions = differing / 2;
            const double t = double(transpositions);
            const double md = double(m);
            jaro = (md / double(la) + md / double(lb) + (md - t) / md) / 3.0;
        }
    }
    // Only pairs already fairly alike get the prefix bonus; a shared beginning alone does not lift
    // a weak score.
    if (jaro <= 0.7) return jaro;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < la && prefix < lb && a[prefix] == b[prefix]) ++prefix;
    return jaro + 0.1 * double(prefix) * (1.0 - jaro);
}

}  // namespace

const std::vector<Opening>& openings() { return table().entries; }

std::u32string lower_code_points(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
    // The root locale keeps the result the same whatever language the system is set to; Turkish
    // rules, for one, lower "I" differently.
    unicode.toLower(icu::Locale::getRoot());
    std::u32string out;
    out.reserve(std::size_t(unicode.length()));
    // Steps by code point, so a surrogate pair becomes one element rather than two.
    for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        out.push_back(char32_t(unicode.char32At(i)));
    return out;
}

double sorensen_dice(std::u32string_view a, std::u32string_view b) {
    const std::u32string compact_a = without_white_space(a), compact_b = without_white_space(b);
    std::vector<std::uint32_t> scratch;
    return Bigrams(compact_a).dice(compact_b, scratch);
}

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
    std::vector<char> matched_b;
    std::u32string matches_a;
    return jaro_winkler_with(a, b, matched_b, matches_a);
}

// Peels the number apart as 4 * 4 * 6 * 10 = 960 choices: the bishops, the queen, then the knight
// pair. Number 518 gives remainders 2, 1 and 2 and leaves 5: bishops on f and c, queen on the
// third free file d, knights on free files 1 and 3, which are b and g, then rook, king, rook on a,
// e and h.
std::string chess960_fen(int number) {
    std::array<char, 8> rank{};  // files a..h, 0 for empty
    // Puts `piece` on the empty square numbered `index`, counting from 0. The index drops only at
    // empty squares, because the first test fails at taken ones.
    auto place_in_empty = [&rank](int index, char piece) {
        for (char& square : rank)
            if (square == 0 && index-- == 0) {
                square = piece;
                return;
            }
    };
    int n = number;
    rank[std::size_t(1 + 2 * (n % 4))] = 'b';  // light-squared bishop: b, d, f, h
    n /= 4;
    rank[std::size_t(2 * (n % 4))] = 'b';  // dark-squared bishop: a, c, e, g
    n /= 4;
    place_in_empty(n % 6, 'q');
    n /= 6;
    // The pairs of places among the five squares still free, smaller first. A number in 0..959
    // leaves n in 0..9 here; a larger one would read past the end.
    static constexpr std::array<std::pair<int, int>, 10> knights = {
        {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}};
    const auto [first, second] = knights[std::size_t(n)];
    place_in_empty(second, 'n');  // the higher one first, so the lower index still counts
    place_in_empty(first, 'n');
    // Three squares are left and each call takes the leftmost, so the king always lands between
    // the rooks.
    place_in_empty(0, 'r');
    place_in_empty(0, 'k');
    place_in_empty(0, 'r');
    std::string black(rank.begin(), rank.end()), white = black;
    // Relies on all eight squares now holding a lower-case letter.
    for (char& c : white) c = char(c - 'a' + 'A');
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w KQkq - 0 1";
}

// The pointer leads into the table, which is never changed after its build, so it stays valid
// until the program's static objects are destroyed.
const std::string* opening_name_of(const rules::Setup& setup) {
    const Table& all = table();
    if (setup.fullmoves > all.last_fullmove) return nullptr;
    if (auto it = all.by_position.find(position_hash(setup)); it != all.by_position.end())
        for (std::uint32_t index : it->second)
            if (all.entries[index].setup == setup) return &all.entries[index].name;
    return nullptr;
}

std::uint32_t last_named_fullmove() { return table().last_fullmove; }

Result<std::string> get_opening_from_setup(const rules::Setup& setup) {
    if (const std::string* name = opening_name_of(setup)) return *name;
    return Error(ErrorKind::NoOpeningFound);
}

Result<std::string> get_opening_from_fen(const std::string& fen) {
    auto setup = rules::read_fen(fen);
    if (!setup) return Error(ErrorKind::Fen, std::string(rules::to_string(setup.error())));
    return get_opening_from_setup(*setup);
}

Result<std::string> get_opening_from_name(const std::string& name) {
    // Testing pgn passes over the extras and the Chess960 entries, which have no moves to give.
    // The name must match in case and accents too.
    for (const auto& entry : openings())
        if (entry.pgn && entry.name == name) return *entry.pgn;
    return Error(ErrorKind::NoOpeningFound);
}

std::vector<OutOpening> search_opening_name(std::string_view query) {
    const std::u32string lowered = lower_code_points(query);
    const std::u32string compact = without_white_space(lowered);
    const Bigrams bigrams(compact);
    const Table& all = table();

    // These three are working buffers for the scorers, reused from entry to entry; nothing in them
    // carries over.
    std::vector<std::uint32_t> counts;
    std::vector<char> matched;
    std::u32string matches;
    std::vector<std::pair<double, std::size_t>> kept;
    for (std::size_t i = 0; i < all.entries.size(); ++i) {
        // The better measure counts. Dice ignores white space and tolerates words in another
        // order, while Jaro–Winkler sees the spaces and favours a shared beginning. An empty query
        // scores 0 against any name that is not empty.
        const double score = std::max(bigrams.dice(all.compact[i], counts),
                                      jaro_winkler_with(lowered, all.lowered[i], matched, matches));
        if (score > 0.8) kept.emplace_back(score, i);
    }
    // Stability matters because several lines can share one name and so one score; they then keep
    // their table order, also when the cut to 15 falls among them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    if (kept.size() > 15) kept.resize(15);

    std::vector<OutOpening> hits;
    hits.reserve(kept.size());
    for (const auto& [score, index] : kept)
        hits.push_back({all.entries[index].name, rules::write_fen(all.entries[index].setup)});
    return hits;
}

}  // namespace tarvenel::opening
