// The board's "Database" panel: what was played from the current position in the reference
// database, in all Lichess games or in masters' games, as statistics and sample games.
import { Alert, Anchor, Group, SegmentedControl, Stack, Tabs, Text } from "@mantine/core";
import { useNavigate } from "@tanstack/react-router";
import { useAtom, useAtomValue } from "jotai";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { NormalizedGame } from "../../bindings";
import { nodeAtPath } from "../../chess/tree";
import {
  databaseSourceFamily,
  databaseSubPanelFamily,
  type DatabaseSource,
  type DatabaseSubPanel,
  localQueryFamily,
  panelSearch,
  rowHeaders,
} from "../../state/databasePanel";
import { useTreeStore } from "../../state/gameStore";
import { lichessAllOptionsAtom, lichessMasterOptionsAtom, referenceDbAtom } from "../../state/settings";
import { createTab } from "../../state/tabs";
import { LichessAllOptions, MasterOptions } from "./ExplorerOptions";
import { GamesTable } from "./GamesTable";
import { LocalOptions } from "./LocalOptions";
import { SearchProgress } from "./SearchProgress";
import { StatsTable } from "./StatsTable";
import { usePanelSearch } from "./usePanelSearch";

function NoReference() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <Text p="md" size="sm" data-no-reference>
      {t("Board.Database.NoReference1")} {t("Board.Database.NoReference2")}{" "}
      <Anchor component="button" size="sm" onClick={() => void navigate({ to: "/databases" })}>
        {t("Board.Database.SelectReference")}
      </Anchor>{" "}
      {t("Board.Database.NoReference3")}
    </Text>
  );
}

export function DatabasePanel({ tabId }: { tabId: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const fen = useTreeStore((s) => nodeAtPath(s.root, s.position).fen);
  const makeMove = useTreeStore((s) => s.makeMove);
  const [source, setSource] = useAtom(databaseSourceFamily(tabId));
  const [subPanel, setSubPanel] = useAtom(databaseSubPanelFamily(tabId));
  const [query, setQuery] = useAtom(localQueryFamily(tabId));
  const reference = useAtomValue(referenceDbAtom);
  const lichessOptions = useAtomValue(lichessAllOptionsAtom);
  const masterOptions = useAtomValue(lichessMasterOptionsAtom);

  // The local query follows the current position and the reference database.
  useEffect(() => setQuery((q) => (q.fen === fen ? q : { ...q, fen })), [fen, setQuery]);
  useEffect(() => setQuery((q) => (q.path === reference ? q : { ...q, path: reference })), [reference, setQuery]);

  const local = source === "local";
  const statsDisabled = local && query.type === "partial";
  const shownPanel: DatabaseSubPanel = statsDisabled && subPanel === "stats" ? "games" : subPanel;
  // The query is that of this render: the effects above catch up only after it.
  const search = panelSearch(
    source,
    fen,
    tabId,
    { ...query, fen: query.fen || fen, path: reference },
    lichessOptions,
    masterOptions,
  );
  const { result, error, loading } = usePanelSearch(search, source, shownPanel === "options");

  const open = async (game: NormalizedGame) => {
    await createTab({
      type: "analysis",
      name: `${game.white} - ${game.black}`,
      pgn: game.moves,
      headers: rowHeaders(game),
    });
    void navigate({ to: "/" });
  };

  const games = result?.games ?? [];
  const total = (result?.stats ?? []).reduce((sum, s) => sum + s.white + s.draw + s.black, 0);
  const matches = Math.max(total, games.length);

  return (
    <Stack gap={0} h="100%" data-database-panel data-source={source}>
      <Group justify="space-between" p="xs" wrap="nowrap">
        <SegmentedControl
          size="xs"
          value={source}
          onChange={(v) => setSource(v as DatabaseSource)}
          data={[
            { value: "local", label: t("Board.Database.Local") },
            { value: "lch_all", label: t("Board.Database.LichessAll") },
            { value: "lch_master", label: t("Board.Database.LichessMaster") },
          ]}
        />
        {shownPanel !== "options" && (
          <Text size="sm" c="dimmed" data-matches>
            {t("Board.Database.Matches", { matches: matches.toLocaleString("en-US") })}
          </Text>
        )}
      </Group>
      <SearchProgress tabId={tabId} loading={loading && shownPanel !== "options"} />
      <Tabs
        value={shownPanel}
        onChange={(v) => v && setSubPanel(v as DatabaseSubPanel)}
        orientation="vertical"
        keepMounted={false}
        style={{ flex: 1, minHeight: 0 }}
      >
        <Tabs.List>
          <Tabs.Tab value="stats" disabled={statsDisabled}>
            {t("Board.Database.Stats")}
          </Tabs.Tab>
          <Tabs.Tab value="games">{t("Board.Database.Games")}</Tabs.Tab>
          <Tabs.Tab value="options">{t("Board.Database.Options")}</Tabs.Tab>
        </Tabs.List>
        <div style={{ flex: 1, minWidth: 0, overflowY: "auto" }}>
          {local && !reference ? (
            <NoReference />
          ) : error ? (
            <Alert color="red" m="sm" data-online-error>
              {error}
            </Alert>
          ) : (
            <>
              <Tabs.Panel value="stats">
                {result && <StatsTable stats={result.stats} playMove={(san) => makeMove({ payload: san })} />}
              </Tabs.Panel>
              <Tabs.Panel value="games">{result && <GamesTable games={games} open={(g) => void open(g)} />}</Tabs.Panel>
            </>
          )}
          <Tabs.Panel value="options">
            {source === "local" ? (
              reference && <LocalOptions query={{ ...query, path: reference }} setQuery={setQuery} currentFen={fen} />
            ) : source === "lch_all" ? (
              <LichessAllOptions />
            ) : (
              <MasterOptions />
            )}
          </Tabs.Panel>
        </div>
      </Tabs>
    </Stack>
  );
}
