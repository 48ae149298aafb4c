/*
 * Builds the position an engine is asked about by reading and checking the FEN, then resolving
 * each UCI move against the position reached so far and playing it. The first failure ends the
 * work, and its error kind tells which stage refused the input.
 */
#include "chess/replay.h"

#include "rules/fen.h"
#include "rules/uci.h"

namespace tarvenel::chess {

Result<rules::Position> position_from_fen(std::string_view fen) {
    auto setup = rules::read_fen(fen);
    if (!setup) return Error(ErrorKind::Fen, std::string(rules::to_string(setup.error())));
    auto pos = rules::Position::from_setup(*setup, rules::CastlingMode::Chess960,
                                           uint16_t(rules::PositionReason::TooMuchMaterial));
    if (!pos) return Error(ErrorKind::ChessPosition, pos.error().message());
    return std::move(*pos);
}

// Works in place: when a move fails, the moves before it stay played on `pos`. position_after()
// drops its position in that case, and other callers should not go on using theirs.
Result<void> play_uci_moves(rules::Position& pos, const std::vector<std::string>& moves) {
    for (const auto& text : moves) {
        auto uci = rules::parse_uci(text);
        if (!uci) return Error(ErrorKind::ParseUciMove, std::string(rules::to_string(uci.error())));
        auto move = rules::resolve(*uci, pos);
        if (!move)
            return Error(ErrorKind::IllegalUciMove, std::string(rules::to_string(move.error())));
        pos.play(*move);
    }
    return {};
}

Result<rules::Position> position_after(std::string_view fen,
                                       const std::vector<std::string>& moves) {
    auto pos = position_from_fen(fen);
    if (!pos) return std::move(pos).error();
    if (auto played = play_uci_moves(*pos, moves); !played) return std::move(played).error();
    return std::move(*pos);
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace tarvenel::chess
