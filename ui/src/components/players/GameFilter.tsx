// The accounts view's choice of games for one tab: the selectors and the filter they make. In
// database mode there is nothing to choose and every game counts.
import { Group } from "@mantine/core";
import { type ReactNode, useMemo, useState } from "react";
import type { SiteStatsData, StatsData } from "../../bindings";
import {
  ALL_ACCOUNTS,
  ALL_WEBSITES,
  filteredGames,
  type GameFilter,
  startSpeed,
  withWebsite,
} from "../../state/playerStats";
import { TimeControlSelector, usePersonAccounts, WebsiteAccountSelector } from "./Selectors";

export type PanelProps = { player: string; sites: readonly SiteStatsData[]; databaseMode: boolean };

/**
 * The games a tab shows and its selectors. `allWebsites`: "All websites" is offered and chosen
 * first, and "Any" speed with it; otherwise the person's first website and "rapid".
 */
export function useGameFilter(
  { player, sites, databaseMode }: PanelProps,
  allWebsites: boolean,
): { games: StatsData[]; selectors: ReactNode } {
  const { websites } = usePersonAccounts(player);
  const [filter, setFilter] = useState<GameFilter>(() =>
    allWebsites
      ? { website: ALL_WEBSITES, account: ALL_ACCOUNTS, speed: null }
      : { website: websites[0], account: ALL_ACCOUNTS, speed: startSpeed(false) },
  );
  const games = useMemo(() => filteredGames(sites, databaseMode ? {} : filter), [sites, databaseMode, filter]);
  if (databaseMode) return { games, selectors: null };
  const selectors = (
    <Group grow align="end" gap="xs">
      <WebsiteAccountSelector
        player={player}
        website={filter.website}
        account={filter.account}
        setWebsite={(website) => setFilter((f) => withWebsite(f, website, allWebsites))}
        setAccount={(account) => setFilter((f) => ({ ...f, account }))}
        allowAll={allWebsites}
      />
      {filter.website && filter.website !== ALL_WEBSITES && (
        <TimeControlSelector
          website={filter.website}
          value={filter.speed}
          setValue={(speed) => setFilter((f) => ({ ...f, speed }))}
          allowAny={allWebsites}
        />
      )}
    </Group>
  );
  return { games, selectors };
}
