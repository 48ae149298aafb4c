// One player's games at a glance: totals and games per month, the rating over time, and the
// openings played with each colour. In database mode every game of the answer counts; in
// accounts mode the games can be narrowed by website, account and speed.
import "@mantine/charts/styles.css";
import { ActionIcon, Group, Select, Stack, Tabs, Title, Tooltip } from "@mantine/core";
import { IconId } from "@tabler/icons-react";
import { useAtomValue } from "jotai";
import { useMemo, useState } from "react";
import type { PlayerGameInfo } from "../../bindings";
import { peopleOf } from "../../state/playerStats";
import { sessionsAtom } from "../../state/settings";
import { FidePlayerDialog } from "./FidePlayerDialog";
import { OpeningsPanel } from "./OpeningsPanel";
import { OverviewPanel } from "./OverviewPanel";
import { RatingsPanel } from "./RatingsPanel";

export const STATS_TABS = ["overview", "ratings", "openings"] as const;
export type StatsTab = (typeof STATS_TABS)[number];

export type PlayerStatsViewProps = {
  /** The player's name; "Stats" stands for no one in particular and has no rating-list look-up. */
  player: string;
  /** Accounts mode: chooses the person among the stored accounts' persons. */
  setPlayer?: (name: string) => void;
  info: PlayerGameInfo;
  /** One database: no website, account or speed choices. */
  databaseMode: boolean;
  /** The tab shown and its setter, from the view's stored state; another text shows "overview". */
  tab?: string;
  setTab?: (tab: StatsTab) => void;
};

function PersonSelect({ player, setPlayer }: { player: string; setPlayer: (name: string) => void }) {
  const sessions = useAtomValue(sessionsAtom);
  const people = useMemo(() => peopleOf(sessions), [sessions]);
  return (
    <Select
      aria-label="Player"
      data={people.includes(player) ? people : [player, ...people]}
      value={player}
      allowDeselect={false}
      onChange={(name) => name && setPlayer(name)}
      styles={{ input: { textAlign: "center", fontWeight: 700, fontSize: "1.25rem" } }}
    />
  );
}

export function PlayerStatsView({ player, setPlayer, info, databaseMode, tab, setTab }: PlayerStatsViewProps) {
  const [fideOpen, setFideOpen] = useState(false);
  const [ownTab, setOwnTab] = useState<StatsTab>("overview");
  const shown = tab === undefined ? ownTab : (STATS_TABS.find((t) => t === tab) ?? "overview");
  const choose = (next: string | null) => {
    const value = STATS_TABS.find((t) => t === next) ?? "overview";
    setOwnTab(value);
    setTab?.(value);
  };
  const sites = info.site_stats_data;
  const mode = { player, sites, databaseMode };
  return (
    <Stack gap="sm" data-player-stats={player}>
      <FidePlayerDialog open={fideOpen} setOpen={setFideOpen} name={player} />
      <Group justify="center" gap="xs" wrap="nowrap">
        {setPlayer ? (
          <PersonSelect player={player} setPlayer={setPlayer} />
        ) : (
          <Title order={3} data-player-name>
            {player}
          </Title>
        )}
        {player !== "Stats" && (
          <Tooltip label="FIDE info">
            <ActionIcon variant="subtle" aria-label="FIDE info" onClick={() => setFideOpen(true)}>
              <IconId size="1.25rem" />
            </ActionIcon>
          </Tooltip>
        )}
      </Group>
      <Tabs variant="outline" value={shown} onChange={choose} keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="overview">Overview</Tabs.Tab>
          <Tabs.Tab value="ratings">Ratings</Tabs.Tab>
          <Tabs.Tab value="openings">Openings</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="overview" pt="sm">
          <OverviewPanel key={player} {...mode} />
        </Tabs.Panel>
        <Tabs.Panel value="ratings" pt="sm">
          <RatingsPanel key={player} {...mode} />
        </Tabs.Panel>
        <Tabs.Panel value="openings" pt="sm">
          <OpeningsPanel key={player} {...mode} />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}
