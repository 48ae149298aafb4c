// The board panel of a tab with engines: the engines' arrows for the position on the board.
import type { DrawShape } from "chessground/draw";
import type { Key } from "chessground/types";
import { atom, useAtomValue } from "jotai";
import { memo, useMemo } from "react";
import {
  type ArrowSource,
  ENGINE_COLOURS,
  engineAnalysisFamily,
  engineArrows,
  searchKey,
  threatFen,
} from "../../state/engines";
import type { TreeStore } from "../../state/gameStore";
import { showConsecutiveArrowsAtom } from "../../state/settings";
import { BoardPanel, type BoardPanelProps } from "../board/BoardPanel";
import { useGamePosition, useLoadedEngines } from "./useEngines";

/** The arrows of the first four loaded engines for the tab's current position: threat lines
 * first (replayed from the position they searched), else the game's lines. */
export function useEngineArrows(tabId: string, store: TreeStore): DrawShape[] {
  const engines = useLoadedEngines(tabId);
  const game = useGamePosition(store);
  const consecutive = useAtomValue(showConsecutiveArrowsAtom);
  const analyses = useAtomValue(
    useMemo(
      () => atom((get) => engines.slice(0, ENGINE_COLOURS.length).map((e) => get(engineAnalysisFamily(tabId, e.name)))),
      [engines, tabId],
    ),
  );
  const arrows = useMemo(() => {
    const flipped = threatFen(game.currentFen);
    const normalKey = searchKey(game.rootFen, game.moves);
    const sources: ArrowSource[] = [];
    analyses.forEach((analysis, index) => {
      const threat = flipped ? analysis.lines.get(searchKey(flipped, [])) : undefined;
      if (threat && flipped) sources.push({ index, fen: flipped, lines: threat });
      else {
        const lines = analysis.lines.get(normalKey);
        if (lines) sources.push({ index, fen: game.currentFen, lines });
      }
    });
    return engineArrows(sources, consecutive).map(({ orig, dest, brush, lineWidth }): DrawShape => ({
      orig: orig as Key,
      dest: dest as Key,
      brush,
      modifiers: { lineWidth },
    }));
  }, [analyses, game, consecutive]);
  // The same arrows keep the same list, so new lines that draw nothing new leave the board be.
  const text = JSON.stringify(arrows);
  return useMemo(() => JSON.parse(text) as DrawShape[], [text]);
}

// Drawn again only when the arrows (or the tab's own props) change, not for every event.
const ArrowedBoardPanel = memo(BoardPanel);

export function EngineBoardPanel(props: BoardPanelProps) {
  const arrows = useEngineArrows(props.tabId, props.store);
  return <ArrowedBoardPanel {...props} engineArrows={arrows} />;
}
