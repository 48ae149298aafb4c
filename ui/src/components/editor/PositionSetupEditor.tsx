// An editor of a position to start from: pieces dragged freely or placed from a palette, the
// empty and start positions, the side to move, the FEN, the piece counts and whether the
// position can start a puzzle.
import { ActionIcon, Alert, Box, Group, List, SegmentedControl, Stack, Text, TextInput, Tooltip } from "@mantine/core";
import { IconClearAll, IconCopy, IconRefresh, IconSwitchVertical } from "@tabler/icons-react";
import type { Api } from "chessground/api";
import type { Config } from "chessground/config";
import type { Key } from "chessground/types";
import { parseFen } from "chessops/fen";
import type { Color, Role, SquareName } from "chessops/types";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useRef, useState } from "react";
import { boardImageAtom, showCoordinatesAtom } from "../../state/settings";
import { withPlacement } from "../board/boardRules";
import { ChessboardView } from "../board/ChessboardView";
import { EMPTY_FEN, INITIAL_FEN, withPiece, withTurn } from "./positionEdits";
import { heldFen, pieceCounts, usablePosition, validatePosition } from "./positionSetup";
import classes from "./PositionEditor.module.css";

const ROLES: readonly Role[] = ["king", "queen", "rook", "bishop", "knight", "pawn"];
const LETTERS: Record<Role, string> = { king: "K", queen: "Q", rook: "R", bishop: "B", knight: "N", pawn: "P" };
const colorName = (color: Color) => (color === "white" ? "White" : "Black");

export type PositionSetupEditorProps = {
  fen: string;
  onFenChange: (fen: string) => void;
  /** Told whether the position is valid and without warnings. */
  onUsableChange?: (usable: boolean) => void;
  orientation?: Color;
};

export function PositionSetupEditor({
  fen,
  onFenChange,
  onUsableChange,
  orientation: initial,
}: PositionSetupEditorProps) {
  const [orientation, setOrientation] = useState<Color>(initial ?? "white");
  const [chosen, setChosen] = useState<{ color: Color; role: Role } | null>(null);
  const [text, setText] = useState(fen);
  const coordinates = useAtomValue(showCoordinatesAtom);
  const boardImage = useAtomValue(boardImageAtom);
  const api = useRef<Api | null>(null);
  const result = useMemo(() => validatePosition(fen), [fen]);
  const counts = useMemo(() => pieceCounts(fen), [fen]);
  const setup = parseFen(fen.trim());
  const turn: Color = setup.isOk ? setup.value.turn : "white";

  useEffect(() => setText(fen), [fen]);
  const usable = usablePosition(result);
  const told = useRef(onUsableChange);
  told.current = onUsableChange;
  useEffect(() => {
    told.current?.(usable);
  }, [usable]);

  /** Every change goes through here: the rights the position cannot hold are dropped. */
  const change = (next: string) => {
    const held = heldFen(next);
    setText(held);
    onFenChange(held);
  };
  const latest = useRef({ fen, chosen, change });
  latest.current = { fen, chosen, change };

  const config = useMemo(
    (): Config => ({
      fen: fen.trim().split(/\s+/)[0] ?? "",
      orientation,
      coordinates,
      animation: { enabled: false },
      movable: { free: true, color: "both", showDests: false },
      premovable: { enabled: false },
      draggable: { enabled: true, deleteOnDropOff: true },
      selectable: { enabled: true },
      highlight: { lastMove: false, check: false },
      events: {
        change: () => {
          const board = api.current;
          if (!board) return;
          const now = latest.current;
          const placed = withPlacement(now.fen, board.getFen());
          if (placed !== now.fen) now.change(placed);
        },
        select: (key: Key) => {
          const now = latest.current;
          if (!now.chosen) return;
          now.change(withPiece(now.fen, key as SquareName, now.chosen));
          // The square stays unselected, ready for the next piece.
          api.current?.selectSquare(null);
        },
      },
    }),
    [fen, orientation, coordinates],
  );

  const palette = (color: Color) => {
    const roles = orientation === "black" ? [...ROLES].reverse() : ROLES;
    return (
      <Group gap={4} wrap="nowrap">
        {roles.map((role) => {
          const selected = chosen?.color === color && chosen.role === role;
          const label = `${colorName(color)} ${role}`;
          return (
            <Tooltip key={role} label={label}>
              <ActionIcon
                size={40}
                variant={selected ? "filled" : "default"}
                color={selected ? "blue" : undefined}
                style={selected ? { border: "2px solid var(--mantine-color-blue-7)" } : undefined}
                aria-label={label}
                aria-pressed={selected}
                onClick={() => setChosen(selected ? null : { color, role })}
              >
                <div className={`${classes.piece} ${role} ${color}`} style={{ width: 32, cursor: "pointer" }} />
              </ActionIcon>
            </Tooltip>
          );
        })}
      </Group>
    );
  };

  const submitText = () => {
    const typed = text.trim();
    if (parseFen(typed).isOk) change(typed);
  };

  return (
    <Group align="flex-start" wrap="nowrap" gap="md" data-testid="position-setup-editor">
      <Box
        style={{ width: "min(50%, 500px)", flexShrink: 0, cursor: chosen ? "crosshair" : undefined }}
        data-placing={chosen !== null}
      >
        <ChessboardView config={config} boardImage={boardImage} onReady={(board) => (api.current = board)} />
      </Box>
      <Stack gap="sm" style={{ flex: 1, minWidth: 0 }}>
        <Stack gap={4}>
          <Text fw={600}>Piece Palette</Text>
          <Text size="xs" c="dimmed">
            Click to select, then click on board to place
          </Text>
          <Text size="xs">White pieces</Text>
          {palette("white")}
          <Text size="xs">Black pieces</Text>
          {palette("black")}
          {chosen && (
            <Text size="sm">
              Selected: {colorName(chosen.color)} {chosen.role}
            </Text>
          )}
        </Stack>
        <Group gap="xs">
          <Tooltip label="Clear board">
            <ActionIcon variant="default" aria-label="Clear board" onClick={() => change(EMPTY_FEN)}>
              <IconClearAll size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Starting position">
            <ActionIcon variant="default" aria-label="Reset to starting position" onClick={() => change(INITIAL_FEN)}>
              <IconRefresh size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Flip board">
            <ActionIcon
              variant="default"
              aria-label="Flip board"
              onClick={() => setOrientation((o) => (o === "white" ? "black" : "white"))}
            >
              <IconSwitchVertical size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
        <Stack gap={4}>
          <Text size="sm">Side to move</Text>
          <SegmentedControl
            size="xs"
            value={turn}
            onChange={(value) => setup.isOk && change(withTurn(fen, value as Color))}
            data={[
              { value: "white", label: "White" },
              { value: "black", label: "Black" },
            ]}
          />
        </Stack>
        <Group gap={4} align="flex-end" wrap="nowrap">
          <TextInput
            label="FEN"
            placeholder="Paste FEN here..."
            value={text}
            style={{ flex: 1 }}
            onChange={(e) => setText(e.currentTarget.value)}
            onBlur={submitText}
            onKeyDown={(e) => {
              if (e.key === "Enter") submitText();
            }}
          />
          <Tooltip label="Copy FEN">
            <ActionIcon
              variant="default"
              size="lg"
              aria-label="Copy FEN"
              onClick={() => void navigator.clipboard.writeText(fen)}
            >
              <IconCopy size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
        {counts && (
          <Stack gap={2} data-testid="piece-counts">
            <Text size="sm">Piece count</Text>
            {(["white", "black"] as const).map((color) => (
              <Text size="xs" key={color}>
                {colorName(color)}: {ROLES.map((role) => `${LETTERS[role]}:${counts[color][role]}`).join(" ")}
              </Text>
            ))}
          </Stack>
        )}
        {result.errors.length > 0 && (
          <Alert color="red" title="Position errors">
            <List size="sm">
              {result.errors.map((e, i) => (
                <List.Item key={i}>{e.message}</List.Item>
              ))}
            </List>
          </Alert>
        )}
        {result.warnings.length > 0 && (
          <Alert color="yellow" title="Warnings">
            <List size="sm">
              {result.warnings.map((w, i) => (
                <List.Item key={i}>{w}</List.Item>
              ))}
            </List>
          </Alert>
        )}
        {result.errors.length === 0 && result.warnings.length === 0 && (
          <Alert color="green" title="Position is valid">
            The position is ready for puzzle creation. Proceed to set up the solution.
          </Alert>
        )}
      </Stack>
    </Group>
  );
}
