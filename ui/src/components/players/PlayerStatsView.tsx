// One player's games at a glance: totals and games per month, the rating over time, and the
// openings played with each colour. In database mode every game of the answer counts; in
// accounts mode the games can be narrowed by website, account and speed.
import "@mantine/charts/styles.css";
import { ActionIcon, Center, Group, Loader, Progress, Select, Stack, Tabs, Text, Title, Tooltip } from "@mantine/core";
import { IconId } from "@tabler/icons-react";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useState } from "react";
import { events, type Player, type PlayerGameInfo } from "../../bindings";
import { playerGameInfo } from "../../state/playerGameInfo";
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
  /** The tab shown ("overview" by default) and its setter, from the view's stored state. */
  tab?: StatsTab;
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
  const shown = tab ?? ownTab;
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
          <OverviewPanel {...mode} />
        </Tabs.Panel>
        <Tabs.Panel value="ratings" pt="sm">
          <RatingsPanel {...mode} />
        </Tabs.Panel>
        <Tabs.Panel value="openings" pt="sm">
          <OpeningsPanel {...mode} />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  );
}

/** The progress of the core's statistics for a player, from its "database-progress" events. */
function useStatsProgress(id: number): number | null {
  const [progress, setProgress] = useState<number | null>(null);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    void events.databaseProgress
      .listen(({ payload }) => {
        if (payload.id === String(id)) setProgress(payload.progress);
      })
      .then((unlisten) => (live ? (stop = unlisten) : unlisten()));
    return () => {
      live = false;
      stop?.();
    };
  }, [id]);
  return progress;
}

export type DatabasePlayerStatsProps = {
  /** The database's path. */
  file: string;
  /** The player as `get_player` or `get_players` gives it. */
  player: Player;
  tab?: StatsTab;
  setTab?: (tab: StatsTab) => void;
};

/** The statistics of one player of one database, asked of the core once per database and
 * player (again after the database changes). A failure is shown as a notification. */
export function DatabasePlayerStats({ file, player, tab, setTab }: DatabasePlayerStatsProps) {
  const [answer, setAnswer] = useState<{ key: string; info: PlayerGameInfo | null } | null>(null);
  const key = `${player.id}\n${file}`;
  const progress = useStatsProgress(player.id);
  useEffect(() => {
    let current = true;
    playerGameInfo(file, player.id).then(
      (info) => current && setAnswer({ key, info }),
      () => current && setAnswer({ key, info: null }),
    );
    return () => {
      current = false;
    };
  }, [file, player.id, key]);
  if (answer?.key !== key)
    return (
      <Center h={200}>
        <Stack align="center" gap="xs" data-stats-loading>
          <Loader />
          <Text>Processing player data...</Text>
          {progress !== null && <Progress value={progress} w={200} />}
        </Stack>
      </Center>
    );
  if (!answer.info) return null;
  return <PlayerStatsView player={player.name ?? "?"} info={answer.info} databaseMode tab={tab} setTab={setTab} />;
}
