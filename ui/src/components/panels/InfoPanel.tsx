// The tab's game: where it sits in its file, its tags, its PGN text and its size.
import { Anchor, Divider, Group, Stack, Text, Tooltip } from "@mantine/core";
import { getDefaultStore, type PrimitiveAtom } from "jotai";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../bindings";
import type { TreeNode } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import type { TabRecord } from "../../state/records";
import { tabsAtom } from "../../state/settings";
import { unwrapResult } from "../../utils/unwrap";
import { FenField } from "../editor/FenField";
import { GameChooser } from "./GameChooser";
import { HeaderEditor } from "./HeaderEditor";
import { PgnPanel, type PgnSwitches } from "./PgnPanel";

export type TreeStatistics = { leaves: number; maxDepth: number; moves: number };

/** Lines (nodes without children), the longest path and the number of moves. */
export function treeStatistics(root: TreeNode): TreeStatistics {
  const stats = { leaves: 0, maxDepth: 0, moves: -1 };
  const stack: [TreeNode, number][] = [[root, 0]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    stats.moves++;
    stats.maxDepth = Math.max(stats.maxDepth, depth);
    if (node.children.length === 0) stats.leaves++;
    for (const child of node.children) stack.push([child, depth + 1]);
  }
  return stats;
}

function Statistics() {
  const { t } = useTranslation();
  const root = useTreeStore((s) => s.root);
  const stats = useMemo(() => treeStatistics(root), [root]);
  const rows: [string, number][] = [
    ["PgnInput.Variations", stats.leaves],
    ["PgnInput.MaxDepth", stats.maxDepth],
    ["PgnInput.TotalMoves", stats.moves],
  ];
  return (
    <Group gap="lg" data-statistics>
      {rows.map(([label, value]) => (
        <Text key={label} size="sm">
          {t(label)}: <b>{value}</b>
        </Text>
      ))}
    </Group>
  );
}

type FileTab = TabRecord & { file: NonNullable<TabRecord["file"]> };

function FileLine({ tab, reload }: { tab: FileTab; reload: () => void }) {
  const count = tab.file.numGames;
  const name = tab.file.path.split("/").pop() ?? tab.file.path;
  return (
    <Group gap="xs" wrap="nowrap" data-file-line>
      <Text size="sm">
        {count.toLocaleString("en-US")} game{count === 1 ? "" : "s"}
      </Text>
      <Tooltip label={tab.file.path}>
        <Text size="sm" fw={600} truncate>
          {name}
        </Text>
      </Tooltip>
      <Anchor size="sm" onClick={reload}>
        Reload file
      </Anchor>
    </Group>
  );
}

export type InfoPanelProps = {
  tab: TabRecord;
  switchesAtom: PrimitiveAtom<PgnSwitches>;
  titles: Map<number, string>;
  setTitles: (titles: Map<number, string>) => void;
  /** Loads game `index` of the file; asks first when the game has unsaved changes. */
  loadGame: (index: number) => void;
  /** Deletes game `index` of the file (asked first by the list); true once deleted. */
  deleteGame: (index: number) => Promise<boolean>;
};

export function InfoPanel({ tab, switchesAtom, titles, setTitles, loadGame, deleteGame }: InfoPanelProps) {
  const repertoire = tab.file?.metadata.type === "repertoire";
  const file = tab.file ? (tab as FileTab) : null;
  const reload = async () => {
    if (!file) return;
    try {
      const numGames = unwrapResult(await commands.countPgnGames(file.file.path));
      getDefaultStore().set(tabsAtom, (tabs) =>
        tabs.map((t) => (t.value === tab.value && t.file ? { ...t, file: { ...t.file, numGames } } : t)),
      );
      setTitles(new Map());
    } catch {
      // Shown by unwrapResult.
    }
  };
  return (
    <Stack gap="sm" p="xs" data-info-panel>
      {file && (
        <>
          <GameChooser tab={file} titles={titles} setTitles={setTitles} load={loadGame} remove={deleteGame} />
          <FileLine tab={file} reload={() => void reload()} />
        </>
      )}
      <FenField />
      <HeaderEditor
        repertoire={repertoire}
        onTitle={(title) => setTitles(new Map(titles).set(tab.gameNumber ?? 0, title))}
      />
      <Divider />
      <PgnPanel switchesAtom={switchesAtom} />
      <Divider />
      <Statistics />
    </Stack>
  );
}
