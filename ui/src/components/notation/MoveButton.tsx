// One move of the notation: its SAN (figurines when chosen), annotation symbols, badges.
// Plain elements: a long game draws thousands of these at once.
import { IconFlag } from "@tabler/icons-react";
import { forwardRef, type MouseEvent } from "react";
import { type Annotation, AnnotationSymbols } from "../../chess/annotations";
import { type MoveClassification, MoveClassifications } from "../../chess/evaluation";
import { figurineSan } from "../../chess/tree";
import classes from "./Notation.module.css";

export type MoveButtonProps = {
  san: string;
  annotations: readonly Annotation[];
  figurines: boolean;
  isCurrent: boolean;
  isStart: boolean;
  classification: MoveClassification | null;
  onClick: () => void;
  onContextMenu?: (e: MouseEvent) => void;
};

export const MoveButton = forwardRef<HTMLButtonElement, MoveButtonProps>(function MoveButton(
  { san, annotations, figurines, isCurrent, isStart, classification, onClick, onContextMenu },
  ref,
) {
  const color =
    annotations.length > 0 ? `var(--mantine-color-${AnnotationSymbols[annotations[0]].color}-6)` : undefined;
  const text = (figurines ? figurineSan(san) : san) + annotations.join("");
  const judged = classification ? MoveClassifications[classification] : null;
  return (
    <button
      ref={ref}
      type="button"
      data-move={san}
      data-current={isCurrent || undefined}
      className={isCurrent ? `${classes.move} ${classes.current}` : classes.move}
      style={color ? { color } : undefined}
      onClick={onClick}
      onContextMenu={onContextMenu}
    >
      {isStart && <IconFlag size="0.8rem" style={{ marginRight: 2, verticalAlign: "middle" }} aria-label="Start" />}
      {judged && (
        <span
          className={classes.badge}
          title={judged.name}
          style={{ background: `var(--mantine-color-${judged.color}-6)` }}
        >
          {judged.symbol}
        </span>
      )}
      {text}
    </button>
  );
});
