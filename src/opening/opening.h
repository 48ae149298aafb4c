#pragma once
// The table of named openings: the ECO lines embedded in the executable, two extra entries
// and the 960 Chess960 start positions, built once on first use and read without a lock
// afterwards. Look-ups by position, by FEN, by exact name, and a fuzzy name search.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/wire.h"
#include "error/error.h"
#include "rules/setup.h"

namespace tarvenel::opening {

/// One entry of the table.
struct Opening {
    std::string eco;                 ///< "A00".."E99", "Extra" or "FRC"
    std::string name;                ///< as written, capitals and accents kept
    std::optional<std::string> pgn;  ///< the line's move text; none for extras and Chess960
    rules::Setup setup;              ///< the position the line reaches (en passant only if legal)
};

/// One hit of the name search.
struct OutOpening {
    std::string name;
    std::string fen;
    bool operator==(const OutOpening&) const = default;
};

/// The whole table in its fixed order ("Starting Position", "Empty Board", ECO A to E, then
/// Chess960 0 to 959). The first caller builds it; callers meanwhile wait for that build.
const std::vector<Opening>& openings();

/// The name of the first entry whose position equals `setup` in every part; NoOpeningFound.
Result<std::string> get_opening_from_setup(const rules::Setup& setup);
/// The name get_opening_from_setup() answers, or null; for callers that look up many positions.
const std::string* opening_name_of(const rules::Setup& setup);
/// The largest move number of a named position: a position with a later one has no name.
std::uint32_t last_named_fullmove();
/// Reads `fen` (no legality check) and answers as get_opening_from_setup(); Fen when the text
/// is no FEN.
Result<std::string> get_opening_from_fen(const std::string& fen);
/// The move text of the first entry named exactly `name` that has one; NoOpeningFound.
Result<std::string> get_opening_from_name(const std::string& name);

/// At most 15 entries whose name resembles `query` (score above 0.8), best first, entries of
/// equal score in table order.
std::vector<OutOpening> search_opening_name(std::string_view query);

// Parts of the search, exposed for tests.

/// `text` (UTF-8; invalid bytes read as U+FFFD) with the full Unicode lower-case mapping, as
/// code points.
std::u32string lower_code_points(std::string_view text);
/// Sørensen–Dice coefficient over code-point bigrams, white space removed.
double sorensen_dice(std::u32string_view a, std::u32string_view b);
/// Jaro–Winkler similarity over code points.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

/// The FEN of Chess960 start position `number` (0..959) in the standard numbering.
std::string chess960_fen(int number);

}  // namespace tarvenel::opening

template <>
struct tarvenel::wire::Record<tarvenel::opening::OutOpening> {
    using T = tarvenel::opening::OutOpening;
    static constexpr std::string_view name = "OutOpening";
    static constexpr auto fields = std::make_tuple(field("name", &T::name), field("fen", &T::fen));
};
