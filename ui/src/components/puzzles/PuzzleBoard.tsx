// The board of a puzzles tab: the tab's game with the solver's side at the bottom, moves taken
// only while the entry waits for the solver's next move, the hint circle and the feedback disc.
import { IconCheck, IconX } from "@tabler/icons-react";
import type { DrawShape } from "chessground/draw";
import type { SquareName } from "chessops/types";
import { useMemo } from "react";
import { useStore } from "zustand";
import type { Color } from "../../chess/tree";
import type { TreeStore } from "../../state/gameStore";
import { BoardPanel } from "../board/BoardPanel";
import type { PuzzleTrainer } from "./usePuzzleTrainer";

const DISC = {
  correct: { background: "rgba(34, 139, 34, 0.9)", icon: IconCheck },
  incorrect: { background: "rgba(220, 53, 69, 0.9)", icon: IconX },
} as const;

/** The square's place on the board in percent, as the orientation lays it out. */
function squareBox(square: SquareName, orientation: Color) {
  const file = square.charCodeAt(0) - 97;
  const rank = Number(square[1]) - 1;
  const column = orientation === "white" ? file : 7 - file;
  const row = orientation === "white" ? 7 - rank : rank;
  return { left: `${column * 12.5}%`, top: `${row * 12.5}%`, width: "12.5%", height: "12.5%" };
}

export type PuzzleBoardProps = { tabId: string; store: TreeStore; trainer: PuzzleTrainer };

export function PuzzleBoard({ tabId, store, trainer }: PuzzleBoardProps) {
  const orientation: Color = useStore(store, (s) => s.headers.orientation ?? "white");
  const { feedback, hintShape, onMove, accepting } = trainer;

  const overlay = useMemo(() => {
    if (!feedback) return null;
    const { background, icon: Icon } = DISC[feedback.kind];
    return (
      <div
        data-feedback={feedback.kind}
        data-square={feedback.square}
        style={{
          position: "absolute",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          pointerEvents: "none",
          ...squareBox(feedback.square, orientation),
        }}
      >
        <div
          style={{
            width: "60%",
            height: "60%",
            borderRadius: "50%",
            background,
            boxShadow: "0 2px 6px rgba(0, 0, 0, 0.4)",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            color: "white",
          }}
        >
          <Icon size="70%" stroke={3} />
        </div>
      </div>
    );
  }, [feedback, orientation]);

  const puzzle = useMemo(() => ({ onMove, overlay, shapes: hintShape as DrawShape[] }), [onMove, overlay, hintShape]);

  return (
    <div data-testid="puzzle-board" data-accepting={accepting}>
      <BoardPanel tabId={tabId} store={store} viewOnly={!accepting} puzzle={puzzle} />
    </div>
  );
}
