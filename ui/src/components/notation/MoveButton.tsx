// One move of the notation: its SAN (figurines when chosen), annotation symbols, badges.
import { Badge, Box, UnstyledButton } from "@mantine/core";
import { IconFlag } from "@tabler/icons-react";
import { forwardRef, type MouseEvent } from "react";
import { type Annotation, AnnotationSymbols } from "../../chess/annotations";
import { type MoveClassification, MoveClassifications } from "../../chess/evaluation";
import { figurineSan } from "../../chess/tree";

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
  const color = annotations.length > 0 ? AnnotationSymbols[annotations[0]].color : "gray";
  const text = (figurines ? figurineSan(san) : san) + annotations.join("");
  const judged = classification ? MoveClassifications[classification] : null;
  return (
    <UnstyledButton
      ref={ref}
      data-move={san}
      data-current={isCurrent || undefined}
      onClick={onClick}
      onContextMenu={onContextMenu}
      px={4}
      style={{
        borderRadius: 4,
        fontWeight: 600,
        whiteSpace: "nowrap",
        color: annotations.length > 0 ? `var(--mantine-color-${color}-6)` : undefined,
        background: isCurrent ? "var(--mantine-primary-color-light)" : undefined,
      }}
    >
      {isStart && <IconFlag size="0.8rem" style={{ marginRight: 2, verticalAlign: "middle" }} aria-label="Start" />}
      {judged && (
        <Badge size="xs" circle color={judged.color} mr={2} title={judged.name} style={{ verticalAlign: "middle" }}>
          {judged.symbol}
        </Badge>
      )}
      <Box component="span">{text}</Box>
    </UnstyledButton>
  );
});
