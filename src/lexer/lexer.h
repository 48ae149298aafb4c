#pragma once
// The PGN tokenizer: splits the text of one game into the flat token list from which the user
// interface rebuilds the game tree. Syntax only: moves are read as SAN and never played.

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wire/wire.h"
#include "error/error.h"

namespace tarvenel::lexer {

struct ParenOpen {
    bool operator==(const ParenOpen&) const = default;
};
struct ParenClose {
    bool operator==(const ParenClose&) const = default;
};
/// The text between the braces of a comment, nothing trimmed.
struct Comment {
    std::string value;
    bool operator==(const Comment&) const = default;
};
/// A move in standard SAN ("e8=Q", "O-O"), with "+" or "#" when the text carried one.
struct San {
    std::string value;
    bool operator==(const San&) const = default;
};
/// A tag pair; the value as written between its quotes, escapes kept.
struct Header {
    std::string tag;
    std::string value;
    bool operator==(const Header&) const = default;
};
/// An annotation glyph: "$" and its number ("$5" for "!?").
struct Nag {
    std::string value;
    bool operator==(const Nag&) const = default;
};
/// "1-0", "0-1", "1/2-1/2" or "*".
struct Outcome {
    std::string value;
    bool operator==(const Outcome&) const = default;
};

/// One token; the alternatives in this fixed order. Every text is valid UTF-8: input bytes
/// that are not become U+FFFD.
using Token = std::variant<ParenOpen, ParenClose, Comment, San, Header, Nag, Outcome>;

/// The tokens of the first game of `pgn`, which empty lines inside its movetext do not end
/// (the reading rules of pgn::Reader); text without a game gives no token. Text that the
/// reader cannot take (an unterminated comment or tag, or one beyond its limits) gives an Io
/// error whose message begins with "invalid data" or names the limit, and no tokens. A
/// variation left open gives its tokens: nesting is not checked.
Result<std::vector<Token>> lex_pgn(std::string_view pgn);

/// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tarvenel::lexer

// How tokens travel to the user interface: {"type":"San","value":"Nf3"}, {"type":"ParenOpen"}.
template <>
struct tarvenel::wire::Union<tarvenel::lexer::Token> {
    static constexpr std::string_view name = "Token";
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view content = "value";
    static constexpr std::array<std::string_view, 7> names = {
        "ParenOpen", "ParenClose", "Comment", "San", "Header", "Nag", "Outcome"};
};
template <>
struct tarvenel::wire::Record<tarvenel::lexer::Header> {
    using T = tarvenel::lexer::Header;
    static constexpr std::string_view name = "Header";
    static constexpr auto fields =
        std::make_tuple(field("tag", &T::tag), field("value", &T::value));
};
template <>
struct tarvenel::wire::Newtype<tarvenel::lexer::Comment> {
    static constexpr auto member = &tarvenel::lexer::Comment::value;
};
template <>
struct tarvenel::wire::Newtype<tarvenel::lexer::San> {
    static constexpr auto member = &tarvenel::lexer::San::value;
};
template <>
struct tarvenel::wire::Newtype<tarvenel::lexer::Nag> {
    static constexpr auto member = &tarvenel::lexer::Nag::value;
};
template <>
struct tarvenel::wire::Newtype<tarvenel::lexer::Outcome> {
    static constexpr auto member = &tarvenel::lexer::Outcome::value;
};
