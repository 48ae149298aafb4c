// The board renderer under the board panel: chessground, mounted once and given every change
// of its settings; the board picture comes through the CSS variable "--board-image".
import { Box } from "@mantine/core";
import { Chessground } from "chessground";
import type { Api } from "chessground/api";
import "chessground/assets/chessground.base.css";
import type { Config } from "chessground/config";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";

export type ChessboardViewProps = {
  config: Config;
  boardImage: string;
  /** Receives the renderer once mounted, for reading the pieces in editing mode. */
  onReady?: (api: Api) => void;
};

/** The renderer's element is the board element the panel snapshots. */
export const ChessboardView = forwardRef<HTMLDivElement, ChessboardViewProps>(function ChessboardView(
  { config, boardImage, onReady },
  ref,
) {
  const element = useRef<HTMLDivElement>(null);
  const api = useRef<Api | null>(null);
  useImperativeHandle(ref, () => element.current!, []);

  useEffect(() => {
    if (!element.current) return;
    const board = Chessground(element.current, config);
    api.current = board;
    onReady?.(board);
    return () => {
      board.destroy();
      api.current = null;
    };
    // The renderer lives as long as the view; its settings follow below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const coordinates = useRef(config.coordinates);
  useEffect(() => {
    const board = api.current;
    if (!board) return;
    // Every update with a FEN clears the renderer's own shapes, so a drawing gesture reports
    // only the shape it drew (or none for an erase), and the node's list stays the truth.
    board.set(config);
    // The edge labels are drawn with the board's elements: a change draws them anew.
    if (config.coordinates !== coordinates.current) {
      coordinates.current = config.coordinates;
      board.redrawAll();
    }
  }, [config]);

  return (
    <Box
      ref={element}
      w="100%"
      style={{ aspectRatio: "1", ["--board-image" as string]: `url('/board/${boardImage}')` }}
      data-testid="board"
    />
  );
});
