// The game's PGN text with the export switches, and "Update" to take an edited text in.
import { ActionIcon, Button, Checkbox, Group, Stack, Text, Textarea, Tooltip } from "@mantine/core";
import { useClipboard } from "@mantine/hooks";
import { IconCheck, IconCopy } from "@tabler/icons-react";
import { type PrimitiveAtom, useAtom } from "jotai";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { parsePgn, type WriteOptions, writeGamePgn } from "../../chess/pgn";
import type { GameTree } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import { tabFamily } from "../../state/tabs";
import { useTreeOperations } from "../notation/treeOperations";

export type PgnSwitches = Pick<WriteOptions, "comments" | "glyphs" | "variations" | "extraMarkups">;
const ALL_ON: PgnSwitches = { comments: true, glyphs: true, variations: true, extraMarkups: true };
export const pgnSwitchesFamily = tabFamily<PgnSwitches>(ALL_ON);

const SWITCHES: [keyof PgnSwitches, string][] = [
  ["comments", "PgnInput.Comments"],
  ["glyphs", "PgnInput.Glyphs"],
  ["variations", "PgnInput.Variations"],
  ["extraMarkups", "PgnInput.ExtraMarkups"],
];

/** Whether a parsed game is the one shown: same moves, comments and tags. */
const sameGame = (a: Pick<GameTree, "root" | "headers">, b: Pick<GameTree, "root" | "headers">) =>
  JSON.stringify([a.root, a.headers]) === JSON.stringify([b.root, b.headers]);

export function PgnPanel({ switchesAtom }: { switchesAtom: PrimitiveAtom<PgnSwitches> }) {
  const { t } = useTranslation();
  const root = useTreeStore((s) => s.root);
  const headers = useTreeStore((s) => s.headers);
  const { setState } = useTreeOperations();
  const [switches, setSwitches] = useAtom(switchesAtom);
  const clipboard = useClipboard({ timeout: 2000 });
  const shown = useMemo(() => writeGamePgn(root, { headers, ...switches }), [root, headers, switches]);
  const allOn = SWITCHES.every(([key]) => switches[key]);
  // With every switch on (as it starts), the text shown is the full one: a long game is written once.
  const full = useMemo(
    () => (allOn ? shown : writeGamePgn(root, { headers, ...ALL_ON })),
    [allOn, shown, root, headers],
  );
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);

  const update = async () => {
    const parsed = await parsePgn(text);
    if (sameGame(parsed, { root, headers })) return;
    setState({ ...parsed, dirty: true, position: [] });
  };

  return (
    <Stack gap="xs" data-pgn-panel>
      <Group justify="space-between">
        <Text fw={700}>PGN</Text>
        <Tooltip label={clipboard.copied ? "Copied" : "Copy"}>
          <ActionIcon variant="subtle" aria-label="Copy" onClick={() => clipboard.copy(text)}>
            {clipboard.copied ? <IconCheck size="1rem" /> : <IconCopy size="1rem" />}
          </ActionIcon>
        </Tooltip>
      </Group>
      <Group gap="sm">
        {SWITCHES.map(([key, label]) => (
          <Checkbox
            key={key}
            size="xs"
            label={t(label)}
            checked={switches[key]}
            onChange={(e) => setSwitches({ ...switches, [key]: e.currentTarget.checked })}
          />
        ))}
      </Group>
      <Textarea
        aria-label="PGN"
        rows={10}
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        styles={{ input: { fontFamily: "monospace", fontSize: "0.8rem" } }}
      />
      {text !== full && (
        <Button size="xs" onClick={() => void update()}>
          Update
        </Button>
      )}
    </Stack>
  );
}
