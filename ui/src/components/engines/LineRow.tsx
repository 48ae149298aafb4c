// One line of an engine: its score, then its moves with their numbers; hovering a move shows
// the position after it, a click plays the line up to it.
import { Box } from "@mantine/core";
import { IconChevronDown, IconChevronUp } from "@tabler/icons-react";
import type { Config } from "chessground/config";
import { useAtom, useAtomValue } from "jotai";
import { memo, useMemo, useState } from "react";
import type { BestMoves } from "../../bindings";
import { formatScore } from "../../chess/evaluation";
import { fenOf, positionOf } from "../../chess/tree";
import { parseSan } from "chessops/san";
import { makeSquare } from "chessops/util";
import { isNormal } from "chessops/types";
import type { Key } from "chessground/types";
import { moveNumberLabel, scoreDisplayFamily } from "../../state/engines";
import { boardImageAtom, moveHighlightAtom, previewBoardOnHoverAtom } from "../../state/settings";
import { ChessboardView } from "../board/ChessboardView";
import classes from "./Engines.module.css";

const SHOWN_MOVES = 12;

/** The position after the first `count` moves of a line, with the last move and check. */
function previewOf(fen: string, sanMoves: readonly string[], count: number) {
  const pos = positionOf(fen);
  if (!pos) return null;
  let last: [Key, Key] | undefined;
  for (const san of sanMoves.slice(0, count)) {
    const move = parseSan(pos, san);
    if (!move || !isNormal(move)) return null;
    last = [makeSquare(move.from) as Key, makeSquare(move.to) as Key];
    pos.play(move);
  }
  return { fen: fenOf(pos), last, check: pos.isCheck(), turn: pos.turn };
}

function PreviewBoard({ fen, sanMoves, count }: { fen: string; sanMoves: readonly string[]; count: number }) {
  const boardImage = useAtomValue(boardImageAtom);
  const highlight = useAtomValue(moveHighlightAtom);
  const preview = useMemo(() => previewOf(fen, sanMoves, count), [fen, sanMoves, count]);
  const config = useMemo(
    (): Config => ({
      fen: preview?.fen,
      viewOnly: true,
      coordinates: false,
      lastMove: highlight ? preview?.last : undefined,
      check: highlight && preview?.check ? preview.turn : false,
      highlight: { lastMove: highlight, check: highlight },
      animation: { enabled: false },
    }),
    [preview, highlight],
  );
  if (!preview) return null;
  return (
    <Box w={200} data-testid="preview-board">
      <ChessboardView config={config} boardImage={boardImage} />
    </Box>
  );
}

// Rows are drawn many times a second while engines stream: plain elements, no themed ones.
function ScoreBox({ score, engine }: { score: BestMoves["score"]; engine: string }) {
  const [display, setDisplay] = useAtom(scoreDisplayFamily(engine));
  const toggle = () => setDisplay(display === "cp" ? "wdl" : "cp");
  const wdl = score.wdl;
  if (display === "wdl" && wdl) {
    const parts = [
      { value: wdl[0], className: classes.win },
      { value: wdl[1], className: classes.draw },
      { value: wdl[2], className: classes.loss },
    ];
    return (
      <button type="button" className={classes.wdl} onClick={toggle} aria-label="Win, draw and loss">
        {parts.map((part, i) => (
          <span key={i} className={part.className} style={{ width: `${part.value / 10}%` }}>
            {part.value > 200 ? `${Math.round(part.value / 10)}%` : ""}
          </span>
        ))}
      </button>
    );
  }
  const positive = score.value.value >= 0;
  return (
    <button
      type="button"
      className={classes.score}
      data-dark={!positive}
      onClick={toggle}
      aria-label="Score"
      data-testid="line-score"
    >
      {formatScore(score.value)}
    </button>
  );
}

type Props = {
  line: BestMoves;
  engine: string;
  /** The searched position the line starts from. */
  fen: string;
  /** The game node's half-move count, which numbers the moves. */
  halfMoves: number;
  threat: boolean;
  /** Plays the line up to a move; absent in threat mode. */
  play?: (sanMoves: string[]) => void;
};

/** Equal rows draw the same: the same moves and score from the same place. */
const sameRow = (a: Props, b: Props) =>
  a.engine === b.engine &&
  a.fen === b.fen &&
  a.halfMoves === b.halfMoves &&
  a.threat === b.threat &&
  a.play === b.play &&
  a.line.score.value.type === b.line.score.value.type &&
  a.line.score.value.value === b.line.score.value.value &&
  String(a.line.score.wdl) === String(b.line.score.wdl) &&
  a.line.sanMoves.length === b.line.sanMoves.length &&
  a.line.sanMoves.every((san, i) => san === b.line.sanMoves[i]);

export const LineRow = memo(function LineRow({ line, engine, fen, halfMoves, threat, play }: Props) {
  const [expanded, setExpanded] = useState(false);
  const previewOn = useAtomValue(previewBoardOnHoverAtom);
  // The number of moves whose position the preview shows; 0 while no move is hovered.
  const [hovered, setHovered] = useState(0);
  const moves = expanded ? line.sanMoves : line.sanMoves.slice(0, SHOWN_MOVES);
  return (
    <div className={classes.line} data-testid="engine-line">
      <ScoreBox score={line.score} engine={engine} />
      <div className={classes.moves} data-expanded={expanded}>
        {moves.map((san, i) => {
          const label = moveNumberLabel(halfMoves, i, threat);
          return (
            <button
              type="button"
              key={i}
              className={classes.move}
              onClick={play ? () => play(line.sanMoves.slice(0, i + 1)) : undefined}
              onMouseEnter={previewOn ? () => setHovered(i + 1) : undefined}
              onMouseLeave={previewOn ? () => setHovered(0) : undefined}
              data-testid="line-move"
            >
              {label && <span className={classes.number}>{label}</span>}
              {san}
            </button>
          );
        })}
        {previewOn && hovered > 0 && (
          <div className={classes.preview}>
            <PreviewBoard fen={fen} sanMoves={line.sanMoves} count={hovered} />
          </div>
        )}
      </div>
      {line.sanMoves.length > SHOWN_MOVES && (
        <button
          type="button"
          className={classes.expand}
          aria-label={expanded ? "Fewer moves" : "More moves"}
          onClick={() => setExpanded((on) => !on)}
        >
          {expanded ? <IconChevronUp size="0.9rem" /> : <IconChevronDown size="0.9rem" />}
        </button>
      )}
    </div>
  );
}, sameRow);

/** A grey row standing for a line not yet come. */
export function PlaceholderRow() {
  return (
    <div className={classes.line} data-testid="line-placeholder">
      <span className={classes.score} data-placeholder />
      <span className={classes.number}>…</span>
    </div>
  );
}
