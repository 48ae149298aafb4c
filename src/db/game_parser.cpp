/*
 * Turns the callbacks of the PGN reader into rows ready to store, replaying the main line of each
 * accepted game on a board. Tags fill the current game, end_tags() sets the start position and
 * decides on skipping, and each move is resolved, encoded as an index and played. A finished game
 * goes to the output list through emit_held(), or only raises a counter when it was marked as
 * skipped. A game of tags alone is held back until the next game begins, since its moves may
 * arrive as a separate game without tags.
 */
#include "db/game_parser.h"

#include <charconv>
#include <chrono>
#include <limits>

#include "db/encoding.h"
#include "lexer/lexer.h"
#include "rules/fen.h"
#include "rules/san.h"

namespace tarvenel::db {
namespace {

bool is_ascii(std::string_view text) {
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and pass the test.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string text_of(std::string_view raw) {
    // ASCII is already valid UTF-8, so the conversion is needed only when a higher byte occurs.
    if (is_ascii(raw)) return std::string(raw);
    return lexer::to_utf8_lossy(raw);
}

/// Drops a backslash that stands before a backslash or a double quote.
std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The index steps over the backslash and the next character is copied without being
        // tested, so two backslashes and a quote become one backslash and a quote. A backslash at
        // the end or before another character stays.
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == '\\' || raw[i + 1] == '"')) ++i;
        out += raw[i];
    }
    return text_of(out);
}

/// Reads "N<sep>N<sep>N" with each part decimal digits only; false otherwise.
bool read_three(std::string_view text, char separator, int (&parts)[3]) {
    for (int i = 0; i < 3; ++i) {
        std::size_t end = i < 2 ? text.find(separator) : text.size();
        if (end == std::string_view::npos || end == 0) return false;
        std::string_view part = text.substr(0, end);
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (ec != std::errc() || ptr != part.data() + part.size()) return false;
        text.remove_prefix(i < 2 ? end + 1 : end);
    }
    return true;
}

/// Built once: a position is set up from a text at every game otherwise.
const rules::Position& standard_position() {
    // Pieces are parsed on several threads; the language guarantees that a local static is
    // initialized only once even then.
    static const rules::Position standard;
    return standard;
}

}  // namespace

std::int32_t pawn_home_mask(const rules::Position& position) {
    const auto& board = position.board();
    // Pawns on other ranks are masked away. The standard start gives 0xffff; once White's e-pawn
    // has moved, bit 4 is clear and the mask is 0xffef.
    auto white = (board.pieces(rules::WHITE, rules::PAWN) >> 8) & 0xff;
    auto black = (board.pieces(rules::BLACK, rules::PAWN) >> 48) & 0xff;
    return static_cast<std::int32_t>(white | (black << 8));
}

std::optional<std::int32_t> parse_elo(std::string_view text) {
    // from_chars does not accept a leading plus, so it is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool played_at_or_before(const std::optional<std::string>& date,
                         const std::optional<std::string>& time, std::int64_t timestamp) {
    if (!date || !time) return false;
    int d[3], t[3];
    if (!read_three(*date, '.', d) || !read_three(*time, ':', t)) return false;
    std::chrono::year_month_day ymd{std::chrono::year(d[0]), std::chrono::month(unsigned(d[1])),
                                    std::chrono::day(unsigned(d[2]))};
    // ok() refuses days that the month lacks, such as February 30. Second 60 is let through for
    // leap seconds and counts as the start of the next minute.
    if (!ymd.ok() || t[0] > 23 || t[1] > 59 || t[2] > 60) return false;
    std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // Example: 1970.01.02 at 00:01:05 is day 1, so 86400 + 60 + 5 = 86465.
    std::int64_t moment = days * 86400 + std::int64_t{t[0]} * 3600 + std::int64_t{t[1]} * 60 + t[2];
    return moment <= timestamp;
}

// ---------------------------------------------------------------------------

void GameParser::reset() {
    // Only the state of one game is cleared; the finished games, both counters and the holding
    // flags stay as they are.
    game_ = ParsedGame{};
    packer_ = search::MovePacker();
    fen_tag_.reset();
    position_ = standard_position();
    skip_ = false;
    too_old_ = false;
    game_has_tags_ = false;
    game_has_movetext_ = false;
}

void GameParser::emit_held() {
    if (!holding_) return;
    holding_ = false;
    if (skip_) {
        ++(too_old_ ? filtered_ : skipped_);
    } else {
        // The replay has ended here, so position_ is the final position of the game.
        game_.pawn_home = pawn_home_mask(position_);
        if (!game_.fen) packer_.finish(game_.packed.bytes, game_.packed);
        games_.push_back(std::move(game_));
    }
    reset();
}

void GameParser::begin_game() {
    in_game_ = true;
    // The held game's state must survive here: if no tag follows, the moves are played on from its
    // start position.
    continuing_ = holding_;
    if (!holding_) reset();
}

void GameParser::tag(std::string_view name, std::string_view raw) {
    if (continuing_) {
        // The held game was complete after all: a game of no moves.
        continuing_ = false;
        emit_held();
    }
    game_has_tags_ = true;
    // The length picks the few names worth comparing. Date and UTCDate fill the same field, so the
    // later of the two wins.
    switch (name.size()) {
        case 3:
            if (name == "ECO") game_.eco = unescaped(raw);
            else if (name == "FEN") fen_tag_ = unescaped(raw);
            break;
        case 4:
            if (name == "Date") game_.date = text_of(raw);
            else if (name == "Site") game_.site = text_of(raw);
            break;
        case 5:
            if (name == "Event") game_.event = text_of(raw);
            else if (name == "Round") game_.round = unescaped(raw);
            else if (name == "White") game_.white = unescaped(raw);
            else if (name == "Black") game_.black = unescaped(raw);
            break;
        case 6:
            if (name == "Result") game_.result = text_of(raw);
            break;
        case 7:
            if (name == "UTCDate") game_.date = text_of(raw);
            else if (name == "UTCTime") game_.time = text_of(raw);
            break;
        case 8:
            if (name == "WhiteElo") game_.white_elo = parse_elo(raw);
            else if (name == "BlackElo") game_.black_elo = parse_elo(raw);
            break;
        case 11:
            if (name == "TimeControl") game_.time_control = unescaped(raw);
            break;
        default: break;
    }
}

void GameParser::set_start_position() {
    // The last FEN tag decides, whichever came before it.
    if (!fen_tag_ || *fen_tag_ == rules::STANDARD_FEN) {
        game_.fen.reset();
        position_ = standard_position();
        return;
    }
    auto setup = rules::read_fen(*fen_tag_);
    if (!setup) {
        skip_ = true;
        return;
    }
    auto position = rules::Position::from_setup(*setup, rules::CastlingMode::Standard,
                                                uint16_t(rules::PositionReason::TooMuchMaterial));
    if (!position) {
        skip_ = true;
        return;
    }
    // Stored games replay in Chess960 mode; a position that does not read the same way
    // there (it always should for standard rights) could not be decoded later.
    if (!encoding::start_position(*setup)) {
        skip_ = true;
        return;
    }
    position_ = *position;
    // Set only after every check has passed. A game with this text bypasses the packer in move()
    // and emit_held().
    game_.fen = *fen_tag_;
}

pgn::Skip GameParser::end_tags() {
    if (continuing_) return pgn::Skip::no;  // no tags: the moves of the held game
    set_start_position();
    // These are the starting values that track_material() can only lower. A refused start leaves
    // no position to measure.
    if (!skip_) {
        game_.white_material = position_.board().material_points(rules::WHITE);
        game_.black_material = position_.board().material_points(rules::BLACK);
    }
    // A game already refused for its start position is not tested again, so it counts as skipped
    // and not as filtered.
    if (!skip_ && timestamp_ && played_at_or_before(game_.date, game_.time, *timestamp_))
        skip_ = too_old_ = true;
    return skip_ ? pgn::Skip::yes : pgn::Skip::no;
}

void GameParser::track_material() {
    const auto& board = position_.board();
    // Called after captures and promotions alone, as other moves leave the material unchanged. A
    // promotion raises one side's total, which the minimum ignores.
    game_.white_material = std::min(game_.white_material, board.material_points(rules::WHITE));
    game_.black_material = std::min(game_.black_material, board.material_points(rules::BLACK));
}

void GameParser::move(std::string_view word) {
    // Set even for a skipped game, so that end_game() does not hold it back to wait for moves.
    game_has_movetext_ = true;
    if (skip_) return;
    auto san = rules::parse_san(word);
    if (!san) return;  // not a move at all: says nothing about the game
    // Resolving looks only at the pieces that could make the move; the full list is needed
    // for the move's index alone.
    auto resolved = rules::resolve(san->san, position_);
    if (!resolved) {
        skip_ = true;
        return;
    }
    legal_.clear();
    position_.legal_moves(legal_);
    // The index refers to the legal moves of the position before the move, so encoding must come
    // before play().
    auto index = encoding::encode_move(*resolved, position_, legal_);
    if (!index) {
        skip_ = true;
        return;
    }
    // Asked before play(), while the captured piece is still on the board.
    bool changes_material = position_.is_capture(*resolved) || resolved->type() == rules::PROMOTION;
    game_.moves.push_back(*index);
    if (!game_.fen) packer_.add(*index, std::size_t(legal_.size()), game_.packed.bytes);
    position_.play(*resolved);
    if (changes_material) track_material();
    // The packer gets the pawn mask of the position after the move, whereas add() above got the
    // move count from before it.
    if (!game_.fen) packer_.played(std::uint16_t(pawn_home_mask(position_)));
}

void GameParser::end_game() {
    in_game_ = false;
    if (continuing_) {
        continuing_ = false;
        // emit_held() does nothing unless this flag is set.
        holding_ = true;
        emit_held();
        return;
    }
    if (game_has_tags_ && !game_has_movetext_) {
        holding_ = true;  // perhaps its moves follow after more empty lines
        return;
    }
    holding_ = true;
    emit_held();
}

void GameParser::game_failed() {
    in_game_ = false;
    // A held game whose continuation failed goes with it.
    holding_ = false;
    continuing_ = false;
    // A held game and its failed continuation count as one skipped game.
    ++skipped_;
    reset();
}

// A last game of tags only has no following game to release it; without this call it would be
// neither stored nor counted.
void GameParser::finish() { emit_held(); }

}  // namespace tarvenel::db
