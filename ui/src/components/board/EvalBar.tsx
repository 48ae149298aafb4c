import { ActionIcon, Tooltip } from "@mantine/core";
import { IconChartBar } from "@tabler/icons-react";
import { formatScore, type Score } from "../../chess/evaluation";
import type { Color } from "../../chess/tree";
import { whiteShare } from "./boardRules";
import classes from "./Board.module.css";

/** Beside the board: White's winning chance from below (from above when Black is at the
 * bottom); while switched off, a small button that turns it on. */
export function EvalBar({
  score,
  orientation,
  open,
  onOpen,
}: {
  score: Score | null;
  orientation: Color;
  open: boolean;
  onOpen: () => void;
}) {
  if (!open)
    return (
      <ActionIcon variant="subtle" size="sm" onClick={onOpen} aria-label="Show evaluation bar">
        <IconChartBar size={16} />
      </ActionIcon>
    );
  const share = whiteShare(score);
  const black = share === null ? 0 : 100 - share;
  const white = share === null ? 0 : share;
  const parts = [
    <div key="black" className={classes.evalBlack} style={{ height: `${black}%` }} />,
    <div key="white" className={classes.evalWhite} style={{ height: `${white}%` }} />,
  ];
  if (orientation === "black") parts.reverse();
  // The figure sits at the far end of the side that is better.
  const whiteBetter = share !== null && share >= 50;
  const atBottom = whiteBetter === (orientation === "white");
  return (
    <Tooltip label={score ? formatScore(score) : ""} disabled={!score} position="right">
      <div className={classes.evalBar} data-testid="eval-bar" data-share={share === null ? "" : share.toFixed(1)}>
        {parts}
        {score && (
          <span
            className={classes.evalText}
            style={{ [atBottom ? "bottom" : "top"]: 2, color: whiteBetter ? "#333" : "#f2f2f2" }}
          >
            {formatScore(score, 1).replace(/^[+-]/, "")}
          </span>
        )}
      </div>
    </Tooltip>
  );
}
