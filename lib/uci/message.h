#pragma once
// Messages of a UCI engine: one line of its output read into a typed message.
//
// Reading never fails: a line that is no known message, or a known message too damaged to
// use, reads as Unknown. Inside an "info" line, an attribute whose value is missing or out of
// range is left out and the rest of the line is still read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uci {

/// "id name ..." or "id author ...": the text after the field name, as the engine wrote it.
struct Id {
    enum class Field : uint8_t { Name, Author };
    Field field = Field::Name;
    std::string value;
    bool operator==(const Id&) const = default;
};

struct UciOk {
    bool operator==(const UciOk&) const = default;
};
struct ReadyOk {
    bool operator==(const ReadyOk&) const = default;
};

// Option declarations. Names and texts may hold blanks; they are kept as written between the
// keywords, with the blanks around them trimmed.
struct CheckOption {
    std::string name;
    std::optional<bool> default_value;
    bool operator==(const CheckOption&) const = default;
};
struct SpinOption {
    std::string name;
    std::optional<int64_t> default_value, min, max;
    bool operator==(const SpinOption&) const = default;
};
struct ComboOption {
    std::string name;
    std::optional<std::string> default_value;
    std::vector<std::string> vars;  ///< the allowed values, in declared order
    bool operator==(const ComboOption&) const = default;
};
struct ButtonOption {
    std::string name;
    bool operator==(const ButtonOption&) const = default;
};
struct StringOption {
    std::string name;
    std::optional<std::string> default_value;
    bool operator==(const StringOption&) const = default;
};
using OptionDeclaration =
    std::variant<CheckOption, SpinOption, ComboOption, ButtonOption, StringOption>;

struct Option {
    OptionDeclaration declaration;
    bool operator==(const Option&) const = default;
};

/// A score as the engine reports it, from the point of view of the side to move.
struct Score {
    enum class Kind : uint8_t { Cp, Mate };
    Kind kind = Kind::Cp;
    int32_t value = 0;
    std::optional<std::array<int32_t, 3>> wdl;  ///< win, draw, loss
    std::optional<bool> lowerbound;             ///< given: "lowerbound" was written
    std::optional<bool> upperbound;
    bool operator==(const Score&) const = default;
};

/// One attribute of an "info" line. Only the kinds that carry a value the core reads hold it;
/// every other known keyword is kept as its kind alone.
struct Attribute {
    enum class Kind : uint8_t {
        Depth,     ///< number (u32)
        SelDepth,  ///< number (u32)
        MultiPv,   ///< number (u16)
        Score,     ///< score
        Nodes,     ///< number (u64)
        Nps,       ///< number (u64)
        Time,      ///< number (u64), milliseconds
        Pv,        ///< moves, as UCI texts
        HashFull,
        TbHits,
        SbHits,
        CpuLoad,
        CurrMove,
        CurrMoveNumber,
        Refutation,
        CurrLine,
        String,  ///< text: the rest of the line
    };
    Kind kind = Kind::Depth;
    uint64_t number = 0;
    uci::Score score{};
    std::vector<std::string> moves;
    std::string text;
    bool operator==(const Attribute&) const = default;
};

struct Info {
    std::vector<Attribute> attributes;  ///< in the order of the line
    bool operator==(const Info&) const = default;
};

/// "bestmove e2e4 [ponder e7e5]"; no move for "bestmove" alone or "bestmove (none)", which
/// engines send in positions without legal moves.
struct BestMove {
    std::optional<std::string> move;
    std::optional<std::string> ponder;
    bool operator==(const BestMove&) const = default;
};

struct Unknown {
    bool operator==(const Unknown&) const = default;
};

using Message = std::variant<Unknown, Id, UciOk, ReadyOk, Option, Info, BestMove>;

/// Reads one line of engine output (without its terminator).
Message parse(std::string_view line);

}  // namespace uci
