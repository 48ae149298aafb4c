/*
 * Plain value records for clocks, limits, scores, engine logs and analysis results, followed by
 * the descriptions from which the wire layer takes their JSON forms. A struct with named fields is
 * described as a keyed record, a wrapper around one value by its single member, and a variant by a
 * tag key, a content key and a list of names. Descriptions are tied to the structs only through
 * member pointers and the order of variant alternatives, so a change to a struct has to be carried
 * into its description by hand.
 */
#pragma once
// The records that the engine commands exchange with the user interface, and their wire forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wire/wire.h"

namespace tarvenel::chess {

/// Both players' clocks and increments, in milliseconds.
struct PlayersTime {
    uint32_t white = 0;
    uint32_t black = 0;
    uint32_t winc = 0;
    uint32_t binc = 0;
    bool operator==(const PlayersTime&) const = default;
};

// Depth, time and node limits are separate types although each holds one uint32_t, so that GoMode
// can tell a depth of 12 from 12 milliseconds by the alternative it holds.
struct DepthLimit {
    uint32_t plies = 0;
    bool operator==(const DepthLimit&) const = default;
};
struct TimeLimit {
    uint32_t milliseconds = 0;
    bool operator==(const TimeLimit&) const = default;
};
struct NodesLimit {
    uint32_t nodes = 0;
    bool operator==(const NodesLimit&) const = default;
};
struct Infinite {
    bool operator==(const Infinite&) const = default;
};

/// The search limit of one "go".
struct GoMode {
    // Infinite is spelled out as the default because a variant otherwise starts with its first
    // alternative, here PlayersTime with all clocks at zero.
    std::variant<PlayersTime, DepthLimit, TimeLimit, NodesLimit, Infinite> value = Infinite{};
    bool operator==(const GoMode&) const = default;
};

/// One option setting; the value is text whatever the option's kind.
struct EngineOption {
    std::string name;
    std::string value;
    bool operator==(const EngineOption&) const = default;
};

/// The position and option settings of one search request.
struct EngineOptions {
    std::string fen;
    std::vector<std::string> moves;  ///< UCI moves played from `fen`
    std::vector<EngineOption> extra_options;
    bool operator==(const EngineOptions&) const = default;
};

struct Centipawns {
    int32_t value = 0;
    bool operator==(const Centipawns&) const = default;
};
struct MateIn {
    int32_t value = 0;
    bool operator==(const MateIn&) const = default;
};
/// Centipawns, or moves to mate; negative when Black is better.
struct UciScoreValue {
    std::variant<Centipawns, MateIn> value;
    bool operator==(const UciScoreValue&) const = default;
};

/// A score from White's point of view. The bound marks travel nowhere.
struct UciScore {
    UciScoreValue value;
    std::optional<std::array<int32_t, 3>> wdl;  ///< win, draw, loss for White
    // Both marks still take part in operator==. A score with lowerbound set therefore differs from
    // the same score after a trip over the wire, where both marks come back empty.
    std::optional<bool> lowerbound;
    std::optional<bool> upperbound;
    bool operator==(const UciScore&) const = default;
};

/// One principal variation as the user interface shows it.
struct BestMoves {
    uint32_t nodes = 0;
    uint32_t depth = 0;
    UciScore score;
    std::vector<std::string> uci_moves;
    std::vector<std::string> san_moves;  ///< never empty
    uint16_t multipv = 1;
    uint32_t nps = 0;
    bool operator==(const BestMoves&) const = default;
};

/// Payload of "best-moves-payload".
struct BestMovesPayload {
    std::vector<BestMoves> best_lines;
    std::string engine;
    std::string tab;
    std::string fen;
    std::vector<std::string> moves;
    double progress = 0;
    uint64_t elapsed_ms = 0;
};

// The two line types wrap the same std::string, so the alternative held in EngineLog is what
// records the direction of a line.
struct GuiLine {
    std::string line;  ///< as written, line feed included
    bool operator==(const GuiLine&) const = default;
};
struct EngineLine {
    std::string line;  ///< as read, without terminator
    bool operator==(const EngineLine&) const = default;
};
/// One entry of an engine's conversation log.
struct EngineLog {
    std::variant<GuiLine, EngineLine> value;
    bool operator==(const EngineLog&) const = default;
};

struct CheckDeclaration {
    std::string name;
    std::optional<bool> default_value;
};
struct SpinDeclaration {
    std::string name;
    // Each of the three is optional on its own, so an absent min stays distinguishable from a min
    // of 0, and code that uses the range has to check each one before reading it.
    std::optional<int64_t> default_value, min, max;
};
struct ComboDeclaration {
    std::string name;
    std::optional<std::string> default_value;
    std::vector<std::string> var;
};
struct ButtonDeclaration {
    std::string name;
};
struct StringDeclaration {
    std::string name;
    std::optional<std::string> default_value;
};
/// One option as an engine declares it.
struct UciOptionDeclaration {
    std::variant<CheckDeclaration, SpinDeclaration, ComboDeclaration, ButtonDeclaration,
                 StringDeclaration>
        value;
};

/// What an engine says of itself: its name and its options.
struct EngineConfig {
    std::string name;
    std::vector<UciOptionDeclaration> options;
};

/// The game of one analysis and its switches.
struct AnalysisOptions {
    std::string fen;
    std::vector<std::string> moves;
    bool annotate_novelties = false;
    std::optional<std::string> reference_db;
    bool reversed = false;
};

/// The analysis of one position.
struct MoveAnalysis {
    std::vector<BestMoves> best;
    bool novelty = false;
    bool is_sacrifice = false;
};

/// Payload of "report-progress".
struct ReportProgress {
    double progress = 0;
    std::string id;
    bool finished = false;
};

}  // namespace tarvenel::chess

namespace tarvenel::wire {

// The list is variadic because records differ in their number of fields. T is declared before
// fields so that the arguments can name members as &T::white whatever Type is passed. The
// expansion stops at the closing brace, and each use supplies the semicolon.
#define TARVENEL_RECORD(Type, Name, ...)                             \
    template <>                                                      \
    struct Record<chess::Type> {                                     \
        using T = chess::Type;                                       \
        static constexpr std::string_view name = Name;               \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
    }
// Only a member pointer is recorded, with no name and no key, so the struct adds nothing of its
// own to the JSON: DepthLimit{12} is written as 12.
#define TARVENEL_NEWTYPE(Type, Member)                       \
    template <>                                              \
    struct Newtype<chess::Type> {                            \
        static constexpr auto member = &chess::Type::Member; \
    }

// The text is the JSON key and the pointer selects the member. Nothing checks one against the
// other: swapping &T::white and &T::black, both uint32_t, would compile and exchange the clocks.
TARVENEL_RECORD(PlayersTime, "PlayersTime", field("white", &T::white), field("black", &T::black),
                field("winc", &T::winc), field("binc", &T::binc));
TARVENEL_NEWTYPE(DepthLimit, plies);
TARVENEL_NEWTYPE(TimeLimit, milliseconds);
TARVENEL_NEWTYPE(NodesLimit, nodes);
template <>
struct Union<chess::GoMode> {
    static constexpr std::string_view name = "GoMode";
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view content = "c";
    // Names belong to the variant's alternatives by position, so reordering GoMode::value without
    // this list would still compile and mislabel the limits. A depth limit of 12 is alternative 1
    // and takes names[1], giving {"t":"Depth","c":12}. Infinite holds no value and so has no
    // description of its own.
    static constexpr std::array<std::string_view, 5> names = {"PlayersTime", "Depth", "Time",
                                                              "Nodes", "Infinite"};
};
TARVENEL_RECORD(EngineOption, "EngineOption", field("name", &T::name), field("value", &T::value));
TARVENEL_RECORD(EngineOptions, "EngineOptions", field("fen", &T::fen), field("moves", &T::moves),
                field("extraOptions", &T::extra_options));
TARVENEL_NEWTYPE(Centipawns, value);
TARVENEL_NEWTYPE(MateIn, value);
template <>
struct Union<chess::UciScoreValue> {
    static constexpr std::string_view name = "UciScoreValue";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view content = "value";
    // A score of 35 centipawns becomes {"type":"cp","value":35}, and MateIn{-3}, a mate in 3 for
    // Black, becomes {"type":"mate","value":-3}.
    static constexpr std::array<std::string_view, 2> names = {"cp", "mate"};
};
TARVENEL_RECORD(UciScore, "UciScore", field("value", &T::value), field("wdl", &T::wdl));
TARVENEL_RECORD(BestMoves, "BestMoves", field("nodes", &T::nodes), field("depth", &T::depth),
                field("score", &T::score), field("uciMoves", &T::uci_moves),
                field("sanMoves", &T::san_moves), field("multipv", &T::multipv),
                field("nps", &T::nps));
TARVENEL_RECORD(BestMovesPayload, "BestMovesPayload", field("bestLines", &T::best_lines),
                field("engine", &T::engine), field("tab", &T::tab), field("fen", &T::fen),
                field("moves", &T::moves), field("progress", &T::progress),
                field("elapsedMs", &T::elapsed_ms));
TARVENEL_NEWTYPE(GuiLine, line);
TARVENEL_NEWTYPE(EngineLine, line);
template <>
struct Union<chess::EngineLog> {
    static constexpr std::string_view name = "EngineLog";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view content = "value";
    static constexpr std::array<std::string_view, 2> names = {"gui", "engine"};
};
// The described names of the option kinds end in Option while the structs end in Declaration, so
// the generated TypeScript type to look for is CheckOption.
TARVENEL_RECORD(CheckDeclaration, "CheckOption", field("name", &T::name),
                field("default", &T::default_value));
TARVENEL_RECORD(SpinDeclaration, "SpinOption", field("name", &T::name),
                field("default", &T::default_value), field("min", &T::min), field("max", &T::max));
TARVENEL_RECORD(ComboDeclaration, "ComboOption", field("name", &T::name),
                field("default", &T::default_value), field("var", &T::var));
TARVENEL_RECORD(ButtonDeclaration, "ButtonOption", field("name", &T::name));
TARVENEL_RECORD(StringDeclaration, "StringOption", field("name", &T::name),
                field("default", &T::default_value));
template <>
struct Union<chess::UciOptionDeclaration> {
    static constexpr std::string_view name = "UciOptionDeclaration";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view content = "value";
    // The order follows the variant: check, spin, combo, button, string. A button still travels as
    // an object with a name key under value, since it is described as a record and not as a
    // newtype.
    static constexpr std::array<std::string_view, 5> names = {"check", "spin", "combo", "button",
                                                              "string"};
};
TARVENEL_RECORD(EngineConfig, "EngineConfig", field("name", &T::name),
                field("options", &T::options));
TARVENEL_RECORD(AnalysisOptions, "AnalysisOptions", field("fen", &T::fen),
                field("moves", &T::moves), field("annotateNovelties", &T::annotate_novelties),
                field("referenceDb", &T::reference_db), field("reversed", &T::reversed));
// The key is_sacrifice keeps its underscore while the other multi-word keys in this header are
// camel case; the user interface has to use this exact text.
TARVENEL_RECORD(MoveAnalysis, "MoveAnalysis", field("best", &T::best),
                field("novelty", &T::novelty), field("is_sacrifice", &T::is_sacrifice));
TARVENEL_RECORD(ReportProgress, "ReportProgress", field("progress", &T::progress),
                field("id", &T::id), field("finished", &T::finished));

#undef TARVENEL_RECORD
#undef TARVENEL_NEWTYPE

}  // namespace tarvenel::wire
