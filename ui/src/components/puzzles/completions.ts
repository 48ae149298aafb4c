// How each completion kind shows: its colour, icon and texts.
import { IconBulb, IconCheck, IconEye, IconQuestionMark, IconRefresh, IconX, type Icon } from "@tabler/icons-react";
import type { Completion } from "../../state/puzzles";

export const COMPLETION_LOOK: Record<Completion, { color: string; icon: Icon; title: string; text?: string }> = {
  correct: { color: "green", icon: IconCheck, title: "Puzzle.Correct", text: "Puzzle.CorrectDesc" },
  assisted: { color: "orange", icon: IconBulb, title: "Puzzle.Assisted", text: "Puzzle.AssistedDesc" },
  retried: { color: "yellow", icon: IconRefresh, title: "Puzzle.Retried", text: "Puzzle.RetriedDesc" },
  revealed: { color: "blue", icon: IconEye, title: "Puzzle.Revealed", text: "Puzzle.RevealedDesc" },
  incorrect: { color: "red", icon: IconX, title: "Puzzle.Incorrect", text: "Puzzle.IncorrectDesc" },
  incomplete: { color: "gray", icon: IconQuestionMark, title: "Puzzle.Incomplete" },
};

/** The border colour of the current entry in the strip. */
export const borderColor = (kind: Completion) =>
  kind === "revealed" || kind === "incomplete"
    ? "var(--mantine-color-blue-5)"
    : `var(--mantine-color-${COMPLETION_LOOK[kind].color}-7)`;
