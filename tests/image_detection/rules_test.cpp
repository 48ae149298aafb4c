// The grid, vote, repair and clean-up rules of recognition, as tables of detections and grids.
#include <algorithm>
#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

#include "boards.h"
#include "image_detection/fen_generator.h"
#include "image_detection/legality.h"
#include "image_detection/mod.h"
#include "image_detection/piece_detector.h"

namespace tarvenel::image_detection {
namespace {

using testing::grid_of;
using testing::kStart;

// A square box given by its centre in pixels. The per-class scores are left at their defaults,
// which the rules that weigh scores treat as having nothing to go on; use scored() for those.
Detection box(unsigned cls, float cx, float cy, float conf, unsigned alt = 0, float alt_conf = 0,
              float size = 60) {
    Detection d;
    d.cls = cls;
    d.alt_cls = alt;
    d.cx = cx;
    d.cy = cy;
    d.w = d.h = size;
    d.confidence = conf;
    d.alt_confidence = alt_conf;
    return d;
}

/// A detection whose anchor cell is (row, col).
Detection on_cell(unsigned cls, int row, int col, float conf, unsigned alt = 0,
                  float alt_conf = 0) {
    // Cells are 80 pixels wide, so the centre is 40 pixels into the cell: row 6, column 4 gives
    // the point (360, 520).
    return box(cls, static_cast<float>(col * 80) + 40.0f, static_cast<float>(row * 80) + 40.0f,
               conf, alt, alt_conf, 70);
}

TEST(FenRules, VotesRotationCountsAndPlacement) {
    PieceGrid start = grid_of(kStart);
    EXPECT_EQ(grid_to_fen(start), kStart);
    // In all these votes false means seen from White, true means seen from Black, and no value
    // means that the grid does not tell.
    EXPECT_EQ(king_rank_vote(start), std::optional<bool>(false));
    EXPECT_EQ(piece_heuristic(start), std::optional<bool>(false));
    PieceGrid turned = correct_orientation(start);
    EXPECT_EQ(king_rank_vote(turned), std::optional<bool>(true));
    EXPECT_EQ(piece_heuristic(turned), std::optional<bool>(true));
    // Turning twice gives back the same grid, so one function serves both directions.
    EXPECT_EQ(correct_orientation(turned), start);

    EXPECT_EQ(king_rank_vote(grid_of("4k2K/8/8/8/8/8/8/8")), std::nullopt);     // same row
    EXPECT_EQ(king_rank_vote(grid_of("8/8/8/8/8/8/8/4K3")), std::nullopt);      // no black king
    EXPECT_EQ(piece_heuristic(grid_of("8/8/8/8/8/8/PPP5/KQ6")), std::nullopt);  // 5 pieces

    PieceGrid empty = empty_grid();
    EXPECT_EQ(grid_to_fen(empty), "8/8/8/8/8/8/8/8");
    // With neither king on the board there is still one message, not one for each side.
    EXPECT_EQ(validate_piece_counts(empty),
              std::vector<std::string>{"Both sides must have exactly one king"});
    // The pawn on a3 and the eight on rank 2 make nine. The count message comes before the one
    // about the kings.
    EXPECT_EQ(validate_piece_counts(grid_of("8/8/8/8/8/P7/PPPPPPPP/K7")),
              (std::vector<std::string>{"Invalid piece count: 9 x 'P' (max 8)",
                                        "Both sides must have exactly one king"}));
}

TEST(Orientation, PlacementTellsAGameFromItsHalfTurn) {
    struct Case {
        const char* placement;  // as drawn, seen from White
        // False for a placement that looks like a game as drawn; no value where neither way round
        // looks enough like one.
        std::optional<bool> vote;
    };
    const Case cases[] = {
        {kStart, false},
        {"r1bq1rk1/pp2bppp/2n1pn2/3p4/3P4/2NBPN2/PP3PPP/R1BQ1RK1", false},  // both castled short
        {"2kr3r/ppp2ppp/8/8/8/8/PPP2PPP/2KR3R", false},                     // both castled long
        {"3r4/5pk1/6p1/8/8/6P1/5PK1/3R4", false},                           // a rook endgame
        {"8/8/3k4/8/8/4K3/8/8", std::nullopt},                              // bare kings
        {"8/1P6/8/8/8/k7/8/K7", std::nullopt},
        {"8/P7/5r2/8/6nN/K3bB2/5k2/8", std::nullopt},  // a random placement
        {"8/1Pr1p2Q/1rNp1p2/1p4PP/1KN5/BpP1pkp1/1p3n2/4q3", std::nullopt},
        // Unlike a game both ways, if a little less so turned.
        {"8/2R2PK1/PB1N1PRP/2p3B1/1p2p3/1pq2p2/1k3Nn1/8", std::nullopt},
    };
    for (const Case& c : cases) {
        const PieceGrid drawn = grid_of(c.placement);
        EXPECT_EQ(placement_vote(drawn), c.vote) << c.placement;
        // The expected answer for the turned board: a vote flips, and an abstention stays an
        // abstention. The empty optional is spelled out so that it is not mistaken for false.
        const std::optional<bool> turned =
            c.vote ? std::optional<bool>(!*c.vote) : std::optional<bool>();
        EXPECT_EQ(placement_vote(correct_orientation(drawn)), turned) << c.placement;
    }
}

TEST(Orientation, VotesDecide) {
    struct Case {
        // The verdict read from the rank digits, seen from Black or not, with its confidence: 1.0
        // when both digits were read, 0.6 when only one was.
        std::optional<std::pair<bool, float>> labels;
        std::optional<bool> placement;
        bool black;
        OrientationSource source;
        float confidence;
    };
    using S = OrientationSource;
    // When digits and placement agree, the digits' own confidence is kept: 0.6 stays 0.6. When
    // they disagree, the source becomes ambiguous at 0.5, and the side is taken from the digits at
    // 1.0 but from the placement at 0.6.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, S::Ambiguous, 0.0f},
        {std::nullopt, true, true, S::Pieces, 0.7f},
        {std::pair{true, 1.0f}, std::nullopt, true, S::Labels, 1.0f},
        {std::pair{false, 0.6f}, false, false, S::Labels, 0.6f},
        {std::pair{false, 1.0f}, true, false, S::Ambiguous, 0.5f},  // both digits outweigh
        {std::pair{false, 0.6f}, true, true, S::Ambiguous, 0.5f},   // one digit does not
    };
    for (const Case& c : cases) {
        auto d = decide_orientation(c.labels, c.placement);
        EXPECT_EQ(d.seen_from_black, c.black);
        EXPECT_EQ(d.source, c.source);
        EXPECT_FLOAT_EQ(d.confidence, c.confidence);
    }
}

TEST(Legality, RepairsRemoveTheLeastConfidentOffender) {
    ConfidenceGrid conf{};
    // Each block below works on its own grid, but they share these confidences. The changes made
    // to e1 and b1 in the first block stay in force for the later blocks that use or copy them.
    for (auto& row : conf) row.fill(0.9f);
    {
        PieceGrid g = grid_of("4k3/8/8/8/8/8/8/1K2K3");
        conf[7][4] = 0.8f;
        conf[7][1] = 0.3f;
        // The repair edits the grid in place and reports what it took away. Here b1 at 0.3 loses
        // to e1 at 0.8.
        auto report = repair(g, conf);
        ASSERT_EQ(report.actions.size(), 1u);
        EXPECT_EQ(format_repair_action(report.actions[0]),
                  "Removed white king at b1 (extra king, confidence 0.30)");
        EXPECT_TRUE(report.remaining.empty());
        EXPECT_EQ(grid_to_fen(g), "4k3/8/8/8/8/8/8/4K3");
    }
    {
        // All confidences are 0, so only the scan order can decide between b1 and e1.
        ConfidenceGrid equal{};
        PieceGrid g = grid_of("4k3/8/8/8/8/8/8/1K2K3");
        auto report = repair(g, equal);
        ASSERT_EQ(report.actions.size(), 1u);
        EXPECT_EQ(report.actions[0].col, 1);  // top-left first among equals
    }
    {
        // A pawn of either colour is illegal on either back rank, so both go, whatever their
        // confidence. The actions follow the scan order: a8 in row 0, then a1 in row 7.
        PieceGrid g = grid_of("P3k3/8/8/8/8/8/8/p3K3");
        auto report = repair(g, conf);
        ASSERT_EQ(report.actions.size(), 2u);
        EXPECT_EQ(report.actions[0].row, 0);
        EXPECT_EQ(format_repair_action(report.actions[1]),
                  "Removed black pawn at a1 (pawn on back rank, confidence 0.90)");
    }
    {
        // The pawn on a4 and the full third rank make nine white pawns, one too many. The one to
        // go is the least confident, not the one standing apart.
        PieceGrid g = grid_of("4k3/8/8/8/P7/PPPPPPPP/8/4K3");
        ConfidenceGrid c = conf;
        c[2 + 3][3] = 0.2f;  // d3
        auto report = repair(g, c);
        ASSERT_EQ(report.actions.size(), 1u);
        EXPECT_EQ(format_repair_action(report.actions[0]),
                  "Removed white pawn at d3 (extra pawn, confidence 0.20)");
    }
    {
        // Repair only ever removes, so a missing king leaves the grid as it is and is handed back
        // as a remaining issue; white: false names Black.
        PieceGrid g = grid_of("8/8/8/8/8/8/8/4K3");
        auto report = repair(g, conf);
        EXPECT_TRUE(report.actions.empty());
        EXPECT_EQ(format_issues(report.remaining), "[MissingKing { white: false }]");
    }
    {
        // Eighteen white letters with two kings: the extra king goes, then one more piece.
        PieceGrid g = grid_of("4k3/8/8/8/KQ6/RRRRRRRR/PPPPPPP1/K7");
        ConfidenceGrid c = conf;
        c[4][0] = 0.5f;  // a4 king
        c[6][5] = 0.1f;  // f2 pawn
        // The order matters. Removing the a4 king brings White from 18 pieces to 17, and only then
        // is the budget of 16 checked, so a single further piece goes: the f2 pawn, the least
        // confident of those left.
        auto report = repair(g, c);
        ASSERT_EQ(report.actions.size(), 2u);
        EXPECT_EQ(format_repair_action(report.actions[0]),
                  "Removed white king at a4 (extra king, confidence 0.50)");
        EXPECT_EQ(format_repair_action(report.actions[1]),
                  "Removed white pawn at f2 (over piece budget, confidence 0.10)");
        // Eight rooks raise no issue by themselves; only kings, pawns and the total are held
        // against White here.
        EXPECT_TRUE(report.remaining.empty());
    }
}

TEST(Legality, KnightRecoveryAndRookDeficit) {
    ConfidenceGrid unsure;
    for (auto& row : unsure) row.fill(0.6f);
    // White has bishops on b1 and g1, the knights' starting squares, and one knight on f1. That
    // knight holds neither bishop back: at 0.6 both are unsure enough to turn.
    PieceGrid g = grid_of("4k3/8/8/8/8/8/PPPP4/1B2KNB1");
    recover_knights_on_starting_squares(g, unsure);
    EXPECT_EQ(grid_to_fen(g), "4k3/8/8/8/8/8/PPPP4/1N2KNN1");
    // A bishop read surely on b1 stays (as after Bd3-b1); the unsure one on g1 turns.
    ConfidenceGrid sure_b1 = unsure;
    sure_b1[7][1] = 0.99f;
    g = grid_of("4k3/8/8/8/8/8/PPPP4/1B2KNB1");
    recover_knights_on_starting_squares(g, sure_b1);
    EXPECT_EQ(grid_to_fen(g), "4k3/8/8/8/8/8/PPPP4/1B2KNN1");

    // Three pawns, two bishops and the king make six pieces without a rook. Two bishops are a
    // normal number, so this is only a warning about missed rooks.
    auto two = deficit_report(grid_of("4k3/8/8/8/8/8/PPP5/1B2K1B1"));
    EXPECT_EQ(two.warnings,
              std::vector<std::string>{
                  "0 white rooks detected with 6 white pieces: possibly missed rook(s)"});
    EXPECT_FALSE(two.confusion);
    // The same six pieces, but one pawn is now a bishop on c2. Three bishops and no rook point to
    // rooks read as bishops, which sets the confusion flag and changes the text.
    auto three = deficit_report(grid_of("4k3/8/8/8/8/8/PPB5/1B2K1B1"));
    EXPECT_EQ(
        three.warnings,
        std::vector<std::string>{
            "0 white rooks detected but 3 white bishops and 6 pieces: likely rook/bishop misclassification"});
    EXPECT_TRUE(three.confusion);

    auto missing = missing_piece_types(grid_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKB1R"));
    // The flag is true for White. Black has all its types and is not listed.
    EXPECT_EQ(missing, (std::vector<std::pair<char, bool>>{{'N', true}}));
}

TEST(Detections, DecodingAndSuppression) {
    // Two candidates, classes 3 and 9 tied at 0.7; one exactly at the threshold; one below.
    const std::size_t n = 3;
    // The output is laid out channel by channel: channel c of candidate i stands at c * n + i.
    // Channels 0 to 3 are the box and 4 to 15 the twelve class scores, so the class 3 score of
    // candidate 0 is in channel 7, at index 21.
    std::vector<float> out(16 * n, 0.0f);
    auto set = [&](std::size_t i, std::vector<float> v) {
        for (std::size_t c = 0; c < v.size(); ++c) out[c * n + i] = v[c];
    };
    set(0, {100, 100, 60, 60, 0, 0, 0, 0.7f, 0, 0, 0, 0, 0, 0.7f, 0, 0});
    set(1, {300, 100, 60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.25f});
    set(2, {500, 100, 60, 60, 0.2f, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    // The third candidate scores 0.2 and falls out. Of the tied classes the lower index becomes
    // the class and the other the alternative.
    auto d = decode_output(out.data(), n, 0.25f);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].cls, 3u);
    EXPECT_EQ(d[0].alt_cls, 9u);
    EXPECT_EQ(d[1].cls, 11u);
    // At 0.1 the third candidate comes in as well. Its other scores are all -1, which is what
    // tests the raising to 0.
    auto low = decode_output(out.data(), n, 0.1f);
    ASSERT_EQ(low.size(), 3u);
    EXPECT_EQ(low[2].alt_confidence, 0.0f);  // negative second score raised to 0

    // IoU exactly 0.45 suppresses, whatever the class.
    Detection a = box(11, 100, 100, 0.9f), b = box(3, 100, 100, 0.8f);
    b.w = a.w = 100;
    b.h = a.h = 100;
    // With the numbers in, s is 0.45 * 200 / 1.45 = 62.07, so the second centre lies at 137.93.
    // The overlap is then 6207 of a union of 13793 square pixels, which is 0.45.
    b.cx = 100 + 100 - 0.45f * 200 / 1.45f;  // overlap width s: 100 s / (20000 - 100 s) = 0.45
    EXPECT_NEAR(intersection_over_union(a, b), 0.45f, 1e-6f);
    // The limit is the computed overlap itself, not 0.45, so the two are equal to the last bit and
    // the test really hits the edge. The weaker box is passed first to show that confidence, not
    // input order, picks the survivor.
    auto kept = non_max_suppression({b, a}, 0.25f, intersection_over_union(a, b));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].cls, 11u);
    // A box whose confidence is NaN is dropped and does not disturb the one beside it.
    Detection nan_box = box(1, NAN, NAN, NAN);
    EXPECT_EQ(non_max_suppression({nan_box, a}, 0.25f, 0.45f).size(), 1u);

    EXPECT_EQ(select_best_provider(get_available_providers()).name, "CPU");
    // An unavailable provider is passed over even when it is listed first.
    EXPECT_EQ(select_best_provider({{"CUDA", false}, {"CPU", true}}).name, "CPU");
    // With nothing available the choice still returns an entry, so callers must look at its
    // availability themselves.
    EXPECT_EQ(select_best_provider({{"CUDA", false}}).name, "CUDA");
}

TEST(Detections, Disambiguation) {
    // Three black bishops and no black rook, each with the rook as its second choice.
    std::vector<Detection> three = {box(0, 0, 0, 0.5f, 5, 0.1f), box(0, 80, 0, 0.5f, 5, 0.1f),
                                    box(0, 160, 0, 0.5f, 5, 0.1f)};
    disambiguate_rook_bishop(three);
    for (const Detection& d : three) {
        // Class and alternative trade places together with their confidences, so the first reading
        // is not lost: 0.5 and 0.1 become 0.1 and 0.5.
        EXPECT_EQ(d.cls, 5u);
        EXPECT_FLOAT_EQ(d.confidence, 0.1f);
        EXPECT_FLOAT_EQ(d.alt_confidence, 0.5f);
    }
    // Three white bishops next to a knight already read at 0.9. The two whose knight score is 0.2
    // turn; the one with 0.04 against 0.5, or 8 %, stays.
    std::vector<Detection> knights = {box(6, 0, 0, 0.5f, 8, 0.2f), box(6, 80, 0, 0.5f, 8, 0.04f),
                                      box(6, 160, 0, 0.5f, 8, 0.2f), box(8, 240, 0, 0.9f)};
    disambiguate_bishop_knight(knights);
    EXPECT_EQ(knights[0].cls, 8u);
    EXPECT_EQ(knights[1].cls, 6u);  // alternative below 10 %
    EXPECT_EQ(knights[2].cls, 8u);

    // The stronger king at 0.9 stays. The weaker one takes its second choice, the queen, and the
    // two confidences are swapped.
    std::vector<Detection> kings = {box(7, 0, 0, 0.9f), box(7, 80, 0, 0.6f, 10, 0.3f)};
    disambiguate_extra_king(kings);
    EXPECT_EQ(kings[0].cls, 7u);
    EXPECT_EQ(kings[1].cls, 10u);
    EXPECT_FLOAT_EQ(kings[1].confidence, 0.3f);
    EXPECT_FLOAT_EQ(kings[1].alt_confidence, 0.6f);
    // The same pair, but the queen scores only 0.05 against 0.6. That is too little to act on, so
    // both kings stay here and the surplus is left to later steps.
    std::vector<Detection> weak = {box(7, 0, 0, 0.9f), box(7, 80, 0, 0.6f, 10, 0.05f)};
    disambiguate_extra_king(weak);
    EXPECT_EQ(weak[1].cls, 7u);

    std::vector<Detection> order = {box(1, 0, 0, 0.5f), box(1, 0, 0, 0.9f), box(1, 0, 0, NAN),
                                    box(1, 0, 0, 0.5f)};
    std::vector<std::size_t> indices = {0, 1, 2, 3};
    // Only the indices are sorted, the detections stay put. Highest comes first, the equal 0.5s at
    // 0 and 3 keep their order, and NaN goes last; a plain comparison with NaN would give the sort
    // no valid order.
    sort_by_confidence(indices, order);
    EXPECT_EQ(indices, (std::vector<std::size_t>{1, 0, 3, 2}));
}

/// A detection on (row, col) with the network's scores, read as their best class.
Detection scored(int row, int col, const std::vector<std::pair<char, float>>& scores) {
    // Starts from class 0 with confidence 0, so the first positive score takes over.
    Detection d = on_cell(0, row, col, 0);
    for (auto [letter, score] : scores) {
        const auto cls = static_cast<unsigned>(
            std::find(kClassLetters.begin(), kClassLetters.end(), letter) - kClassLetters.begin());
        d.scores.at(cls) = score;
        // The comparison is strict, so of two equal scores the one listed first gives the class.
        // The scores K 0.6 and k 0.3 give a white king at 0.6 that still carries its chance of
        // being black.
        if (score > d.confidence) {
            d.cls = cls;
            d.confidence = score;
        }
    }
    return d;
}

TEST(Detections, ConstraintsTakeTheNextBestType) {
    struct Case {
        const char* what;
        std::vector<Detection> detections;
        std::string read;  // the letters afterwards, in order
    };
    const Detection white_king = scored(7, 4, {{'K', 0.9f}});
    const Detection black_king = scored(0, 4, {{'k', 0.9f}});
    std::vector<Detection> nine_pawns = {white_king, black_king};
    for (int col = 0; col < 8; ++col) nine_pawns.push_back(scored(6, col, {{'P', 0.9f}}));
    // The ninth pawn stands on a3 and is the least likely, so it is the one to change: its next
    // type is the bishop at 0.3.
    nine_pawns.push_back(scored(5, 0, {{'P', 0.6f}, {'B', 0.3f}}));
    // In the first case the types are compared over both colours: queen 0.2 + 0.1 = 0.3 beats rook
    // 0.25, and the pawn's white colour makes it Q although q scored higher than Q. For a missing
    // black king the side's own pieces come first: b with 0.3 is taken before the white B with
    // 0.5. Only when none of its own scores does the other side give one up, and then Q with 0.17
    // goes before R with 0.05. A king is not taken for this.
    const std::vector<Case> cases = {
        {"a pawn on a back rank takes its next type; its colour stays, both colours' scores add",
         {white_king, black_king,
          scored(0, 0, {{'P', 0.5f}, {'q', 0.2f}, {'Q', 0.1f}, {'R', 0.25f}})},
         "KkQ"},
        {"a pawn whose scores name nothing else is left to the repair",
         {white_king, black_king, scored(7, 0, {{'p', 0.9f}, {'n', 0.005f}})},
         "Kkp"},
        {"the likeliest of two kings stays",
         {scored(7, 3, {{'K', 0.5f}, {'Q', 0.4f}}), white_king, black_king},
         "QKk"},
        {"two kings of one colour and none of the other: the one likelier the other's turns",
         {white_king, scored(0, 4, {{'K', 0.6f}, {'k', 0.3f}}), scored(1, 1, {{'p', 0.9f}})},
         "Kkp"},
        {"a colour without a king takes its likeliest piece for it",
         {white_king, scored(0, 1, {{'b', 0.6f}, {'k', 0.3f}}),
          scored(0, 2, {{'q', 0.8f}, {'K', 0.1f}}), scored(0, 3, {{'B', 0.8f}, {'k', 0.5f}})},
         "KkqB"},
        {"not when no piece scores for a king",
         {white_king, scored(0, 1, {{'b', 0.9f}, {'k', 0.01f}})},
         "Kb"},
        {"none of its own scoring, it takes the other colour's piece likeliest its king",
         {white_king, scored(1, 5, {{'Q', 0.47f}, {'k', 0.17f}, {'K', 0.04f}}),
          scored(2, 2, {{'R', 0.9f}, {'k', 0.05f}}), scored(0, 1, {{'b', 0.9f}})},
         "KkRb"},
        {"but never the other colour's king", {scored(7, 4, {{'K', 0.6f}, {'k', 0.3f}})}, "K"},
        {"a ninth pawn, the least likely, takes its next type", nine_pawns, "KkPPPPPPPPB"},
        {"detections without scores are left alone",
         {on_cell(7, 7, 0, 0.9f), on_cell(7, 7, 1, 0.8f), on_cell(3, 0, 2, 0.9f)},
         "KKp"},
    };
    for (const Case& c : cases) {
        std::vector<Detection> detections = c.detections;
        // Works in place on a copy. Detections change class but are neither removed nor moved, so
        // the letters can be compared in their input order.
        apply_piece_constraints(detections);
        std::string read;
        for (const Detection& d : detections) read += class_letter(d.cls);
        EXPECT_EQ(read, c.read) << c.what;
    }
}

TEST(Detections, GridMappingAndRescue) {
    // Both detections fall on e2. The later black pawn takes the cell at 0.6 but not at 0.4, so
    // the cell does not simply go to the highest confidence.
    auto [grid, conf] =
        map_to_grid_with_confidence({on_cell(9, 6, 4, 0.9f), on_cell(3, 6, 4, 0.6f)});
    EXPECT_EQ(grid[6][4], 'p');
    auto [kept, kept_conf] =
        map_to_grid_with_confidence({on_cell(9, 6, 4, 0.9f), on_cell(3, 6, 4, 0.4f)});
    EXPECT_EQ(kept[6][4], 'P');
    EXPECT_FLOAT_EQ(kept_conf[6][4], 0.9f);
    // Columns come from the centre: 700 / 80 is 8.75, so that king is past the last column. Being
    // off the board to the left is treated differently, as the first king shows.
    auto [left, unused] = map_to_grid_with_confidence(
        {box(7, -30, 40, 0.9f, 0, 0, 70), box(13, 40, 40, 0.9f), box(7, 700, 40, 0.9f)});
    EXPECT_EQ(left[0][0], 'K');  // negative x maps to column 0; class 13 and column 8 are skipped
    EXPECT_EQ(grid_to_fen(left), "K7/8/8/8/8/8/8/8");

    PieceGrid first = grid_of(kStart);
    // Empties g1, the square on which the first rescued knight may then be placed.
    first[7][6] = '.';
    std::vector<Detection> rescued = {on_cell(8, 7, 6, 0.2f), on_cell(8, 7, 1, 0.2f),
                                      on_cell(6, 4, 4, 0.2f), on_cell(6, 4, 5, 0.2f)};
    // The scan found signs of a white piece on e4 and nothing on f4.
    std::vector<ScannedCell> scanned = {{4, 4, true}};
    // The knight on g1 fills an empty square with a missing type and stays. The one on b1 falls on
    // a piece already read and goes. A bishop is not missing, so it needs the scan behind it: the
    // one on e4 has that, the one on f4 does not.
    auto kept_rescue = rescue_filter(rescued, first, {{'N', true}}, scanned, 1, 2);
    ASSERT_EQ(kept_rescue.size(),
              2u);  // the knight on the empty g1, the bishop on the scanned cell
    EXPECT_FLOAT_EQ(kept_rescue[0].cx, 6 * 80 + 40.0f);
    EXPECT_FLOAT_EQ(kept_rescue[1].cx, 4 * 80 + 40.0f);
    // With no missing type and no scanned cell there is no reason to admit a candidate, not even
    // on an empty square.
    EXPECT_TRUE(rescue_filter(rescued, first, {}, {}, 1, 2).empty());
}

TEST(Detections, ColourAndOccupancyReadThePixels) {
    // A mid-grey board: the normal path. A bright piece region turns an unsure black class
    // white; a network sure of its reading (0.5 and up) keeps its colour.
    cv::Mat image(640, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    image(cv::Rect(80, 80, 80, 80)).setTo(cv::Scalar(230, 230, 230));
    // The first and third boxes span 90 to 150 across and 80 to 140 down, all within the bright
    // cell, so whatever part of the box is sampled is bright. They differ only in confidence, on
    // either side of 0.5.
    std::vector<Detection> d = {box(3, 120, 110, 0.45f), box(9, 360, 360, 0.45f),
                                box(3, 120, 110, 0.5f)};
    correct_detection_colours(d, image);
    EXPECT_EQ(d[0].cls, 9u);  // bright region: white
    EXPECT_EQ(d[1].cls, 9u);  // flat grey region: insufficient evidence, unchanged
    EXPECT_EQ(d[2].cls, 3u);  // confident black on the bright region stays black

    // On a dark, coloured square only grey pixels vote: 60 grey pixels, 20 of them bright.
    cv::Mat chromatic(640, 640, CV_8UC3, cv::Scalar(40, 80, 20));  // luma 58, chroma 120
    cv::Mat region = chromatic(cv::Rect(400, 400, 31, 31));
    // The 60 pixels fill the first row of 31 and 29 of the second. A third of them are bright, and
    // that is enough to turn the knight white, because the coloured pixels around them have no
    // say.
    for (int i = 0; i < 60; ++i) {
        cv::Vec3b grey = i < 20 ? cv::Vec3b(240, 240, 240) : cv::Vec3b(100, 100, 100);
        region.at<cv::Vec3b>(i / 31, i % 31) = grey;
    }
    // The centre is raised by 0.12 of the box height, 14.4 pixels, so that the sampling point the
    // same distance below it lands on 415, the middle of the patch.
    std::vector<Detection> c = {box(2, 415, 415 - 0.12f * 120, 0.45f, 0, 0, 120)};
    // The region is 0.25 x 120 = 30 pixels on each side of the point below the centre.
    correct_detection_colours(c, chromatic);
    EXPECT_EQ(c[0].cls, 8u);

    // Occupancy: a weak detection on a flat square is dropped; at 0.4 it stays; noise keeps it.
    cv::Mat flat(640, 640, CV_8UC3, cv::Scalar(150, 150, 150));
    // These two differ by 0.01 to fix the limit: 0.4 and up is kept without regard to the pixels.
    EXPECT_FALSE(stays_on_cell(on_cell(3, 2, 2, 0.39f), flat));
    EXPECT_TRUE(stays_on_cell(on_cell(3, 2, 2, 0.4f), flat));
    // A centre at y = 700 is below the last row, so there is no cell to judge it by, and it stays
    // even at 0.1.
    EXPECT_TRUE(stays_on_cell(box(3, 40, 700, 0.1f), flat));  // row 8 stays
    cv::Mat striped = flat.clone();
    // Stripes rows 160 to 239, the span of row 2, with 100 against 150. The same 0.39 that was
    // dropped on the flat square now has texture to support it.
    for (int y = 160; y < 240; y += 2) striped.row(y).setTo(cv::Scalar(100, 100, 100));
    EXPECT_TRUE(stays_on_cell(on_cell(3, 2, 2, 0.39f), striped));
    std::vector<Detection> list = {on_cell(3, 2, 2, 0.39f), on_cell(3, 3, 3, 0.9f)};
    // Applies the same test to a whole list in place: the unsure one on a flat cell goes, the sure
    // one on an equally flat cell stays.
    suppress_low_confidence_on_uniform_cells(list, flat);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FLOAT_EQ(list[0].confidence, 0.9f);

    // Empty-cell scan: a textured empty cell is reported with its colour.
    cv::Mat board(640, 640, CV_8UC3, cv::Scalar(150, 150, 150));
    // Only the top-left cell gets bands, two rows of 250 and two rows of 150 in turn; the other 63
    // cells are flat and must not be reported.
    for (int y = 0; y < 80; y += 4) board(cv::Rect(0, y, 80, 2)).setTo(cv::Scalar(250, 250, 250));
    auto cells = scan_empty_cells(empty_grid(), board);
    ASSERT_EQ(cells.size(), 1u);
    // The flag is true for White: the bands are brighter than the square.
    EXPECT_EQ(cells[0], (ScannedCell{0, 0, true}));
}

TEST(Detections, APieceTakesTheColourItIsDrawnIn) {
    struct Case {
        const char* what;
        std::vector<Detection> detections;
        // One value for each detection, in the same order; NaN stands for a piece whose drawing
        // gave no reading.
        std::vector<float> lightness;
        std::string read;
    };
    const Detection b = scored(0, 2, {{'b', 0.9f}}), n = scored(0, 1, {{'n', 0.9f}}),
                    r = scored(0, 0, {{'r', 0.9f}}), B = scored(7, 2, {{'B', 0.9f}}),
                    N = scored(7, 1, {{'N', 0.9f}}), R = scored(7, 0, {{'R', 0.9f}}),
                    k = scored(0, 4, {{'k', 0.9f}}), P = scored(6, 0, {{'P', 0.9f}}),
                    K = scored(7, 4, {{'K', 0.6f}, {'k', 0.3f}});
    const Detection queen = scored(7, 3, {{'q', 0.7f}, {'Q', 0.2f}});
    // The three queens differ in how much the network leaves to the other colour: 0.2 is torn,
    // 0.01 fairly sure, 0.001 sure. The surer it is, the more the drawing has to show before the
    // colour changes.
    const Detection sure_queen = scored(7, 3, {{'q', 0.9f}, {'Q', 0.001f}});
    const Detection fairly_sure_queen = scored(7, 3, {{'q', 0.9f}, {'Q', 0.01f}});
    const Detection q = scored(0, 3, {{'q', 0.9f}});
    // Three black pieces, then three white ones. The medians are 0.22 and 0.72, so the midpoint
    // between the sides is about 0.47.
    const std::vector<float> sides = {0.2f, 0.22f, 0.25f, 0.7f, 0.72f, 0.75f};
    const auto with = [&](std::vector<float> v, float last) {
        v.push_back(last);
        return v;
    };
    // With these medians the fairly sure queen turns at 0.74, past the white median of 0.72, but
    // not at 0.62, which is merely past the midpoint. The sure queen with a black twin drawn at
    // 0.21 turns at 0.52 and not at 0.44, on either side of 0.47. The torn queen turns at 0.67,
    // just below the lightest side's darkest piece, but not at 0.5, between the two groups.
    const std::vector<Case> cases = {
        {"drawn as light as the white pieces: white",
         {b, n, r, B, N, R, queen},
         with(sides, 0.71f),
         "bnrBNRQ"},
        {"not when the network is sure of its colour",
         {b, n, r, B, N, R, sure_queen},
         with(sides, 0.71f),
         "bnrBNRq"},
        {"a little lighter or darker than any of the other colour's pieces: that colour",
         {b, n, r, B, N, R, queen},
         with(sides, 0.67f),
         "bnrBNRQ"},
        {"not when it is drawn on its own colour's side, even next to the other's darkest",
         {b, n, r, B, N, R, queen},
         {0.2f, 0.22f, 0.25f, 0.27f, 0.72f, 0.75f, 0.24f},
         "bnrBNRq"},
        {"a network fairly sure of its colour yields to a drawing as light as the other's median",
         {b, n, r, B, N, R, fairly_sure_queen},
         with(sides, 0.74f),
         "bnrBNRQ"},
        {"but not to one just past the midpoint",
         {b, n, r, B, N, R, fairly_sure_queen},
         with(sides, 0.62f),
         "bnrBNRq"},
        {"of two black queens and no white one, the one drawn far lighter than its twin is white",
         {b, n, r, q, B, N, R, sure_queen},
         {0.2f, 0.22f, 0.25f, 0.21f, 0.7f, 0.72f, 0.75f, 0.52f},
         "bnrqBNRQ"},
        {"but not when it is drawn on black's side of the midpoint",
         {b, n, r, q, B, N, R, sure_queen},
         {0.2f, 0.22f, 0.25f, 0.21f, 0.7f, 0.72f, 0.75f, 0.44f},
         "bnrqBNRq"},
        {"one the network is torn over takes its paint even on a sparse board",
         {b, n, B, N, K, queen},
         {0.2f, 0.22f, 0.7f, 0.72f, 0.73f, 0.71f},
         "bnBNKQ"},
        {"not when it lies between the colours",
         {b, n, r, B, N, R, queen},
         with(sides, 0.5f),
         "bnrBNRq"},
        {"a piece read in the wrong colour does not hide another: both take their paint",
         {b, n, r, k, B, N, R, P, K, queen},
         {0.2f, 0.22f, 0.25f, 0.21f, 0.7f, 0.72f, 0.75f, 0.73f, 0.23f, 0.71f},
         "bnrkBNRPkQ"},
        {"not when the colours' lightness overlaps",
         {b, n, r, k, B, N, R, queen},
         {0.2f, 0.22f, 0.25f, 0.73f, 0.7f, 0.72f, 0.75f, 0.71f},
         "bnrkBNRq"},
        {"not when a colour has fewer than three pieces drawn",
         {b, n, r, B, N, R, queen},
         {0.2f, 0.22f, 0.25f, 0.7f, NAN, NAN, 0.71f},
         "bnrBNRq"},
        {"not when white is not drawn lighter",
         {b, n, r, B, N, R, queen},
         {0.7f, 0.72f, 0.75f, 0.2f, 0.22f, 0.25f, 0.21f},
         "bnrBNRq"},
    };
    for (const Case& c : cases) {
        std::vector<Detection> detections = c.detections;
        // Changes only the colour of a detection, on a copy and in place; the letters below keep
        // their type and their order throughout the table.
        match_side_lightness(detections, c.lightness);
        std::string read;
        for (const Detection& d : detections) read += class_letter(d.cls);
        EXPECT_EQ(read, c.read) << c.what;
    }
}

TEST(Detections, LightnessReadsTheFillOnEitherSquare) {
    // Light and dark squares, one highlighted; a white disc outlined in black and a black
    // disc outlined in white on each, a few pixels off centre.
    cv::Mat image(640, 640, CV_8UC3);
    // Draws the plain squares first, a light one at the top left, so that the highlight and the
    // discs go over them.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            image(cv::Rect(c * 80, r * 80, 80, 80))
                .setTo((r + c) % 2 ? cv::Scalar(118, 150, 86) : cv::Scalar(238, 238, 210));
    // Highlights row 1, column 2, a light square, with a colour that neither kind of square has.
    image(cv::Rect(160, 80, 80, 80)).setTo(cv::Scalar(246, 246, 105));
    const auto disc = [&](int r, int c, int shift, const cv::Scalar& fill,
                          const cv::Scalar& outline) {
        // A positive shift moves the disc right and up, a negative one left and down.
        const cv::Point centre(c * 80 + 40 + shift, r * 80 + 40 - shift);
        cv::circle(image, centre, 26, outline, cv::FILLED);
        // The smaller fill drawn over the outline leaves a ring about two pixels wide. That ring
        // has the opposite colour, so a reading that took the edge for the fill would come out
        // reversed.
        cv::circle(image, centre, 24, fill, cv::FILLED);
    };
    const cv::Scalar white(245, 245, 245), black(35, 35, 35);
    // The white discs lie on a light, a dark and the highlighted square; the black ones two rows
    // below each, shifted the other way.
    for (auto [r, c, shift] : {std::tuple{4, 4, 0}, {4, 5, 2}, {1, 2, -2}}) {
        disc(r, c, shift, white, black);
        disc(r + 2, c, -shift, black, white);
    }
    // A small black disc inside a circle drawn round its light square: the circle is a mark
    // over the board, and the square's colour it encloses is not the piece's paint.
    cv::circle(image, {40, 40}, 15, white, cv::FILLED);
    cv::circle(image, {40, 40}, 13, black, cv::FILLED);
    // The stroke is 6 wide round a radius of 34, so it reaches about 37 pixels from the middle and
    // stays inside the cell.
    cv::circle(image, {40, 40}, 34, cv::Scalar(40, 120, 30), 6);
    std::vector<Detection> detections;
    // The order sets the indices used below: 0 to 2 are white discs, 3 to 5 black ones, 6 is the
    // ringed disc and 7 an empty square. All are read as white pawns, so the lightness can only
    // come from the pixels and not from the class.
    for (auto [r, c] : {std::pair{4, 4}, {4, 5}, {1, 2}, {6, 4}, {6, 5}, {3, 2}, {0, 0}, {2, 2}})
        detections.push_back(scored(r, c, {{'P', 0.9f}}));
    detections.push_back(on_cell(9, 4, 4, 0.9f));  // no scores
    const std::vector<float> lightness = drawing_lightness(detections, image);
    ASSERT_EQ(lightness.size(), detections.size());
    // The gap between the bounds, 0.35 to 0.7, keeps the two paints clearly apart on any of the
    // squares, not merely in the right order.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(lightness[i], 0.7f) << i;
    for (std::size_t i = 3; i < 7; ++i) EXPECT_LT(lightness[i], 0.35f) << i;
    EXPECT_TRUE(std::isnan(lightness[7]));  // an empty square shows no drawing
    // This one lies on the same white disc as the first detection, so it is the lack of scores and
    // not the drawing that leaves it without a reading.
    EXPECT_TRUE(std::isnan(lightness[8]));
}

}  // namespace
}  // namespace tarvenel::image_detection
