#pragma once

#include <cstdint>
#include <string_view>

namespace pgn {

/// A game result as written in the movetext.
enum class Outcome : std::uint8_t { white_wins, black_wins, draw, unknown };

/// A visitor's answer where it may pass over part of a game.
enum class Skip : bool { no = false, yes = true };

/// Call-backs of Reader::read_game, in reading order. Every view is valid only during the call
/// that receives it. Default implementations ignore the element.
class Visitor {
public:
    virtual ~Visitor() = default;

    virtual void begin_game() {}
    /// One tag pair: the name and the value's bytes as written (escapes not decoded).
    virtual void tag(std::string_view name, std::string_view raw_value) {}
    /// Skip::yes passes over the movetext without call-backs; end_game still follows.
    virtual Skip end_tags() { return Skip::no; }
    /// A word of the movetext that may be a move, as written, "+" or "#" suffix included.
    /// The reader checks only its first character (a letter or "-"), or that it is castling
    /// written with zeros ("0-0", "0-0-0", with a suffix). Whether the rest is SAN, and whether
    /// the move is legal, is for the visitor to decide; a word that is not SAN says nothing
    /// about the game and should be ignored.
    virtual void move(std::string_view san) {}
    /// An annotation glyph, 0 to 255 ("!" is 1, "?" 2, "!!" 3, "??" 4, "!?" 5, "?!" 6).
    virtual void nag(std::uint8_t glyph) {}
    /// The bytes between the braces of a comment, nothing trimmed.
    virtual void comment(std::string_view text) {}
    /// Skip::yes passes over the variation, nested ones included, up to its closing ")";
    /// no end_variation follows for it.
    virtual Skip begin_variation() { return Skip::no; }
    /// A ")"; nesting is not checked, so an unmatched one arrives too.
    virtual void end_variation() {}
    virtual void outcome(Outcome outcome) {}
    /// The game is complete. Not called for a game whose reading failed.
    virtual void end_game() {}
};

}  // namespace pgn
