/*
 * Builds a BestMoves in one pass over the attributes: the numbers are copied, and the variation is
 * played on a scratch position. Only after the pass is the score turned, because the side to move
 * belongs to the searched position and not to any one attribute. parse_uci_attrs() replays the
 * game and then hands over to best_line(), so a caller with many lines for one position can replay
 * once and call best_line() directly.
 */
#include "chess/best_lines.h"

#include <climits>

#include "chess/replay.h"
#include "rules/san.h"
#include "rules/uci.h"

namespace tarvenel::chess {

Result<BestMoves> best_line(const std::vector<uci::Attribute>& attributes,
                            const rules::Position& searched) {
    using Kind = uci::Attribute::Kind;
    BestMoves line;
    // A line that gives no score is reported as 0 centipawns.
    line.score.value.value = Centipawns{0};
    // The variation advances this copy; `searched` has to stay as it was, since its side to move
    // decides the sign of the score below.
    rules::Position pos = searched;
    for (const auto& a : attributes) {
        switch (a.kind) {
            case Kind::Depth: line.depth = static_cast<uint32_t>(a.number); break;
            case Kind::Nodes: line.nodes = static_cast<uint32_t>(a.number); break;  // low 32 bits
            case Kind::Nps: line.nps = static_cast<uint32_t>(a.number); break;
            case Kind::MultiPv: line.multipv = static_cast<uint16_t>(a.number); break;
            case Kind::Score:
                if (a.score.kind == uci::Score::Kind::Cp)
                    line.score.value.value = Centipawns{a.score.value};
                else line.score.value.value = MateIn{a.score.value};
                line.score.wdl = a.score.wdl;
                line.score.lowerbound = a.score.lowerbound;
                line.score.upperbound = a.score.upperbound;
                break;
            case Kind::Pv:
                for (const auto& text : a.moves) {
                    // Each move is resolved in the position left by the moves before it, so the
                    // first bad move makes the rest meaningless and ends the conversion.
                    auto uci = rules::parse_uci(text);
                    if (!uci)
                        return Error(ErrorKind::ParseUciMove,
                                     std::string(rules::to_string(uci.error())));
                    auto move = rules::resolve(*uci, pos);
                    if (!move)
                        return Error(ErrorKind::IllegalUciMove,
                                     std::string(rules::to_string(move.error())));
                    // SAN depends on the position before the move (which piece moves, what it
                    // captures, which twin could also go there), so it is written before `pos` is
                    // advanced.
                    line.san_moves.push_back(rules::write_san(pos, *move));
                    line.uci_moves.push_back(rules::to_string(*uci));
                    pos.play(*move);
                }
                break;
            default: break;
        }
    }
    // Lines such as "info depth 12 nodes 5000" carry no variation and end here.
    if (line.san_moves.empty()) return Error(ErrorKind::NoMovesFound);
    // UCI scores are given from the side to move. With Black to move, 35 centipawns become -35 and
    // mate in 3 becomes -3; with White to move nothing changes.
    if (searched.turn() == rules::BLACK) {
        // The lowest value has no negation; it saturates.
        std::visit([](auto& v) { v.value = v.value == INT32_MIN ? INT32_MAX : -v.value; },
                   line.score.value.value);
        // Wins and losses trade places and draws stay in the middle: 500, 300, 200 becomes 200,
        // 300, 500.
        if (line.score.wdl) std::swap((*line.score.wdl)[0], (*line.score.wdl)[2]);
    }
    return line;
}

Result<BestMoves> parse_uci_attrs(const std::vector<uci::Attribute>& attributes,
                                  std::string_view fen, const std::vector<std::string>& moves) {
    auto pos = position_after(fen, moves);
    if (!pos) return std::move(pos).error();
    return best_line(attributes, *pos);
}

}  // namespace tarvenel::chess
