// Beside the board in editing mode: the FEN, the start and empty positions, the side to
// move, the castling rights and a palette of pieces to drop on the board. Every edit starts
// the game again from the new position, after asking when that drops moves.
import { ActionIcon, Button, Checkbox, Group, SegmentedControl, Stack, Text } from "@mantine/core";
import { useElementSize } from "@mantine/hooks";
import { IconX } from "@tabler/icons-react";
import { parseFen } from "chessops/fen";
import type { Color, Piece, Role } from "chessops/types";
import { useContext, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import { nodeAtPath } from "../../chess/tree";
import { TreeStoreContext } from "../../state/gameStore";
import { positionErrorKey } from "../../utils/positionError";
import { FenField } from "./FenField";
import {
  castlingBoxes,
  EMPTY_FEN,
  INITIAL_FEN,
  squareAtPoint,
  type Wing,
  withCastling,
  withPiece,
  withTurn,
} from "./positionEdits";
import { replacePosition } from "./replaceGame";
import classes from "./PositionEditor.module.css";

const ROLES: readonly Role[] = ["king", "queen", "rook", "bishop", "knight", "pawn"];
const PALETTE: readonly Piece[] = (["white", "black"] as const).flatMap((color) =>
  ROLES.map((role) => ({ color, role })),
);

type Drag = { piece: Piece; x: number; y: number };

/** The palette: a piece dragged out of it lands on the board square under the pointer. */
function Palette({ onDrop }: { onDrop: (piece: Piece, x: number, y: number) => void }) {
  const { ref, width } = useElementSize();
  const [drag, setDrag] = useState<Drag | null>(null);

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => setDrag((d) => d && { ...d, x: e.clientX, y: e.clientY });
    const up = (e: PointerEvent) => {
      setDrag(null);
      onDrop(drag.piece, e.clientX, e.clientY);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // One set of listeners per drag: the piece does not change while it is carried.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag?.piece, onDrop]);

  return (
    <div
      ref={ref}
      className={classes.palette}
      style={{ gridTemplateColumns: `repeat(${width > 0 && width < 180 ? 2 : 6}, 1fr)` }}
      data-testid="piece-palette"
    >
      {PALETTE.map((piece) => (
        <div
          key={`${piece.color}-${piece.role}`}
          role="button"
          aria-label={`${piece.color} ${piece.role}`}
          className={`${classes.piece} ${piece.role} ${piece.color}`}
          onPointerDown={(e) => {
            e.preventDefault();
            setDrag({ piece, x: e.clientX, y: e.clientY });
          }}
        />
      ))}
      {drag && (
        <div
          className={`${classes.ghost} ${drag.piece.role} ${drag.piece.color}`}
          style={{ left: drag.x, top: drag.y }}
        />
      )}
    </div>
  );
}

export type PositionEditorProps = {
  /** The board element of the tab, whose bounds place the palette's drops. */
  boardElement: () => HTMLElement | null;
  /** Closes the editor; without it the editor has no close button. */
  onClose?: () => void;
};

export function PositionEditor({ boardElement, onClose }: PositionEditorProps) {
  const { t } = useTranslation();
  const store = useContext(TreeStoreContext)!;
  const fen = useStore(store, (s) => nodeAtPath(s.root, s.position).fen);
  const orientation: Color = useStore(store, (s) => s.headers.orientation ?? "white");
  const setup = parseFen(fen.trim());
  const boxes = castlingBoxes(fen);
  const apply = (next: string) => void replacePosition(store, next);

  const drop = (piece: Piece, x: number, y: number) => {
    const element = boardElement();
    if (!element) return;
    const square = squareAtPoint(element.getBoundingClientRect(), x, y, orientation);
    const now = nodeAtPath(store.getState().root, store.getState().position).fen;
    if (square) apply(withPiece(now, square, piece));
  };

  const wingBox = (color: Color, wing: Wing, label: string) => (
    <Checkbox
      label={label}
      aria-label={`${color} ${label}`}
      checked={boxes?.[color][wing] ?? false}
      disabled={!boxes}
      onChange={(e) => apply(withCastling(fen, color, wing, e.currentTarget.checked))}
    />
  );

  return (
    <Stack gap="sm" p="xs" data-testid="position-editor">
      <Group justify="space-between" wrap="nowrap">
        <Text fw={600}>{t("Board.Action.EditPosition")}</Text>
        {onClose && (
          <ActionIcon variant="subtle" aria-label="Close the editor" onClick={onClose}>
            <IconX size={16} />
          </ActionIcon>
        )}
      </Group>
      <FenField label="FEN" />
      <Group gap="xs">
        <Button variant="default" size="xs" onClick={() => apply(INITIAL_FEN)}>
          {t("Fen.Start")}
        </Button>
        <Button variant="default" size="xs" onClick={() => apply(EMPTY_FEN)}>
          {t("Fen.Empty")}
        </Button>
        <SegmentedControl
          size="xs"
          value={setup.isOk ? setup.value.turn : "white"}
          disabled={setup.isErr}
          onChange={(turn) => apply(withTurn(fen, turn as Color))}
          data={[
            { value: "white", label: t("Fen.WhiteToMove") },
            { value: "black", label: t("Fen.BlackToMove") },
          ]}
        />
      </Group>
      {setup.isErr ? (
        <Text c="red" size="sm" role="alert">
          {t(positionErrorKey(setup.error))}
        </Text>
      ) : (
        <Group gap="xl">
          {(["white", "black"] as const).map((color) => (
            <Stack key={color} gap={4}>
              <Text size="sm" fw={600}>
                {t(color === "white" ? "Fen.White" : "Fen.Black")}
              </Text>
              <Group gap="sm">
                {wingBox(color, "k", "O-O")}
                {wingBox(color, "q", "O-O-O")}
              </Group>
            </Stack>
          ))}
        </Group>
      )}
      <Palette onDrop={drop} />
    </Stack>
  );
}
