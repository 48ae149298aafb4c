// The compact view's board: the position with the engine's first moves as arrows, on which
// the side to move may try moves, and the history of the moves tried.
import { Box } from "@mantine/core";
import type { Config } from "chessground/config";
import type { DrawShape } from "chessground/draw";
import { makeFen } from "chessops/fen";
import { normalizeMove } from "chessops/chess";
import { makeUci, parseSquare, parseUci } from "chessops/util";
import type { SquareName } from "chessops/types";
import { useAtomValue } from "jotai";
import { useMemo, useState } from "react";
import type { BestMoves } from "../../bindings";
import { positionOf, type Color } from "../../chess/tree";
import { playableMoves } from "../../state/engines";
import { boardImageAtom } from "../../state/settings";
import { boardDests, isPromotion } from "../board/boardRules";
import { ChessboardView } from "../board/ChessboardView";
import { PromotionChooser } from "../board/PromotionChooser";

/** Moves tried on the mini board from `baseFen`; `cursor` moves are on show. */
export type MiniBoardHistory = { baseFen: string | null; history: string[]; cursor: number };
export const emptyHistory: MiniBoardHistory = { baseFen: null, history: [], cursor: 0 };

/** The FEN after the first `cursor` moves of the history, or null when one does not play. */
export function replayHistory({ baseFen, history }: MiniBoardHistory, cursor: number): string | null {
  if (baseFen === null) return null;
  const pos = positionOf(baseFen);
  if (!pos) return null;
  for (const uci of history.slice(0, cursor)) {
    const move = parseUci(uci);
    if (!move) return null;
    // The board gives castling as the king's two-square step; the rules take king onto rook.
    const normal = normalizeMove(pos, move);
    if (!pos.isLegal(normal)) return null;
    pos.play(normal);
  }
  return makeFen(pos.toSetup());
}

/** The history with a move appended at the cursor (what lay after it dropped). */
export function withMove(history: MiniBoardHistory, fen: string, uci: string): MiniBoardHistory {
  const base = history.baseFen ?? fen;
  const moves = [...history.history.slice(0, history.cursor), uci];
  return { baseFen: base, history: moves, cursor: moves.length };
}

const ARROW_COLOURS = ["blue", "green", "red", "yellow"] as const;
const squareName = (s: number) => `${"abcdefgh"[s % 8]}${Math.floor(s / 8) + 1}` as SquareName;

/** The first move of each of the first `count` lines, as arrows. */
export function lineArrows(fen: string, lines: readonly BestMoves[], count: number): DrawShape[] {
  const shapes: DrawShape[] = [];
  lines.slice(0, Math.min(count, lines.length)).forEach((line, i) => {
    const [move] = playableMoves(fen, line.uciMoves, 1);
    if (!move) return;
    shapes.push({
      orig: squareName(move.from),
      dest: squareName(move.to),
      brush: ARROW_COLOURS[i % ARROW_COLOURS.length],
      modifiers: { lineWidth: Math.max(6, 14 - 2 * i) },
    });
  });
  return shapes;
}

export function CompactMiniBoard({
  fen,
  orientation,
  lines,
  lineCount,
  arrows,
  onMove,
  lastMove,
}: {
  fen: string;
  orientation: Color;
  lines: readonly BestMoves[];
  lineCount: number;
  arrows: boolean;
  onMove: (uci: string) => void;
  lastMove: [SquareName, SquareName] | null;
}) {
  const boardImage = useAtomValue(boardImageAtom);
  const [promotion, setPromotion] = useState<{ from: SquareName; to: SquareName } | null>(null);
  const pos = useMemo(() => positionOf(fen), [fen]);
  const config = useMemo<Config>(() => {
    const turn = pos?.turn ?? "white";
    return {
      fen: fen.split(" ")[0],
      orientation,
      turnColor: turn,
      coordinates: false,
      lastMove: lastMove ?? undefined,
      check: pos?.isCheck() ?? false,
      movable: {
        free: false,
        color: pos ? turn : undefined,
        dests: pos ? boardDests(pos) : new Map(),
        showDests: true,
        events: {
          after: (from: string, to: string) => {
            if (pos && isPromotion(pos, from as SquareName, to as SquareName))
              setPromotion({ from: from as SquareName, to: to as SquareName });
            else onMove(makeUci({ from: parseSquare(from)!, to: parseSquare(to)! }));
          },
        },
      },
      premovable: { enabled: false },
      drawable: { enabled: false, autoShapes: arrows ? lineArrows(fen, lines, lineCount) : [] },
      animation: { enabled: true, duration: 150 },
    };
  }, [fen, orientation, pos, lastMove, arrows, lines, lineCount, onMove]);

  return (
    <Box pos="relative" data-testid="compact-mini-board">
      <ChessboardView config={config} boardImage={boardImage} />
      {promotion && pos && (
        <PromotionChooser
          square={promotion.to}
          color={pos.turn}
          orientation={orientation}
          onChoose={(role) => {
            onMove(makeUci({ from: parseSquare(promotion.from)!, to: parseSquare(promotion.to)!, promotion: role }));
            setPromotion(null);
          }}
          onCancel={() => setPromotion(null)}
        />
      )}
    </Box>
  );
}
