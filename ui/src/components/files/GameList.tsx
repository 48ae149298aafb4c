// The games of a PGN file by number, drawn only where visible and read from the core in the
// visible ranges. The files page's preview and the analysis tab's game chooser show it.
import { ActionIcon, Box } from "@mantine/core";
import { IconX } from "@tabler/icons-react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useAtomValue } from "jotai";
import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { commands, type Token } from "../../bindings";
import { readHeaders } from "../../chess/pgn";
import { gameTitle } from "../../chess/tree";
import { fontSizeAtom } from "../../state/settings";
import { askYesNo } from "../../utils/shell";
import { unwrapResult } from "../../utils/unwrap";
import classes from "./GameList.module.css";

// A tag pair of the tag section: its name and its value as written (escapes kept).
const TAG_PAIR = /^[ \t]*\[[ \t]*([A-Za-z0-9_]+)[ \t]+"((?:[^"\\]|\\.)*)"[ \t]*\]/gm;

/** A game's title from its tag section, read here: a list scrolled through a large file
 * shows dozens of games a step, and a core call for each would cost more than the read. */
export function titleOf(text: string): string {
  const section = text.split(/\n\s*\n/)[0];
  const tokens: Token[] = [...section.matchAll(TAG_PAIR)].map((m) => ({
    type: "Header",
    value: { tag: m[1], value: m[2] },
  }));
  return gameTitle(readHeaders(tokens));
}

/** The titles of games `first` to `last` of the file, by number. */
export async function readGameTitles(path: string, first: number, last: number): Promise<Map<number, string>> {
  const texts = unwrapResult(await commands.readGames(path, first, last));
  return new Map(texts.map((text, k) => [first + k, titleOf(text)]));
}

/** The map after game `k` was deleted: the games after it move down by one. */
export function titlesAfterDeletion(titles: ReadonlyMap<number, string>, k: number): Map<number, string> {
  const next = new Map<number, string>();
  for (const [i, title] of titles) if (i !== k) next.set(i > k ? i - 1 : i, title);
  return next;
}

// Games read first when nothing is known, both ends included.
const FIRST_READ = [0, 10] as const;

export type GameListProps = {
  games: Map<number, string>;
  setGames: (games: Map<number, string>) => void;
  setSelected: (index: number) => void;
  total: number;
  path: string;
  selected: number | null;
  /** Deletes game `index`, asked first; true once deleted. */
  deleteGame?: (index: number) => Promise<boolean>;
};

export function GameList({ games, setGames, setSelected, total, path, selected, deleteGame }: GameListProps) {
  const { t, i18n } = useTranslation();
  const fontSize = useAtomValue(fontSizeAtom);
  const scroller = useRef<HTMLDivElement>(null);
  // Every row has the same height: measuring rows would make each one cost a pass over all
  // the file's games.
  const rowHeight = (30 * fontSize) / 100;
  const estimateSize = useCallback(() => rowHeight, [rowHeight]);
  const rows = useVirtualizer({
    count: total,
    getScrollElement: () => scroller.current,
    estimateSize,
    overscan: 5,
  });
  const visible = rows.getVirtualItems();
  const first = visible[0]?.index ?? 0;
  const last = visible[visible.length - 1]?.index ?? -1;

  // One read at a time: the range scrolled to while one runs waits for it, and only the last.
  // A range asked once is not asked again until the owner starts the map afresh.
  const latest = useRef({ games, setGames, path });
  latest.current = { games, setGames, path };
  const reading = useRef(false);
  const pending = useRef<[number, number] | null>(null);
  const asked = useRef({ games: null as Map<number, string> | null, path, ranges: new Set<string>() });
  const pump = useCallback(() => {
    if (reading.current || !pending.current) return;
    const [from, to] = pending.current;
    pending.current = null;
    const readPath = latest.current.path;
    const key = `${from}-${to}`;
    if (asked.current.ranges.has(key)) return;
    asked.current.ranges.add(key);
    reading.current = true;
    void readGameTitles(readPath, from, to)
      .then((read) => {
        const now = latest.current;
        if (now.path !== readPath) return;
        const next = new Map(now.games);
        for (const [index, title] of read) next.set(index, title);
        now.setGames(next);
      })
      .catch(() => {
        // Shown by unwrapResult; the range may be asked again.
        asked.current.ranges.delete(key);
      })
      .finally(() => {
        reading.current = false;
        pump();
      });
  }, []);
  useEffect(() => {
    const fresh = games.size === 0 && asked.current.games !== games;
    if (fresh || asked.current.path !== path) asked.current = { games, path, ranges: new Set() };
    if (games.size === 0) pending.current = total > 0 ? [FIRST_READ[0], FIRST_READ[1]] : null;
    else {
      let missing = false;
      for (let i = first; i <= last && !missing; i++) missing = !games.has(i);
      if (!missing) return;
      pending.current = [first, last];
    }
    pump();
  }, [first, last, games, total, path, pump]);

  const remove = async (index: number) => {
    if (!deleteGame) return;
    const yes = await askYesNo(
      `Are you sure you want to remove this game? ${t("Common.CannotUndo")}`,
      "Remove game",
    ).catch(() => false);
    if (!yes || !(await deleteGame(index))) return;
    const now = latest.current;
    asked.current.ranges.clear();
    now.setGames(titlesAfterDeletion(now.games, index));
  };

  const locale = i18n.language.replace("_", "-");
  return (
    <Box ref={scroller} h="100%" className={classes.list} data-game-list={path}>
      <div style={{ height: rows.getTotalSize(), position: "relative" }}>
        {visible.map((row) => (
          <div
            key={row.key}
            className={classes.row}
            data-game-row={row.index}
            data-selected={row.index === selected || undefined}
            style={{ height: rowHeight, transform: `translateY(${row.start}px)` }}
          >
            <button type="button" className={classes.title} onClick={() => setSelected(row.index)}>
              {(row.index + 1).toLocaleString(locale)}. {games.get(row.index) ?? ""}
            </button>
            {deleteGame && (
              <ActionIcon
                size="sm"
                variant="subtle"
                color="red"
                aria-label={`Delete game ${row.index + 1}`}
                onClick={() => void remove(row.index)}
              >
                <IconX size="0.9rem" />
              </ActionIcon>
            )}
          </div>
        ))}
      </div>
    </Box>
  );
}
