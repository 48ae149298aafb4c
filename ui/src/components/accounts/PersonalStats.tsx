// The statistics of one person over the databases of their downloaded accounts.
import { Center, Progress, Select, Stack, Text } from "@mantine/core";
import { useAtomValue } from "jotai";
import { useEffect, useMemo, useState } from "react";
import { commands, events, type SiteStatsData } from "../../bindings";
import { accountFileName } from "../../online/names";
import { isLichess, personOfSession, type AccountSession } from "../../state/accounts";
import type { DatabaseEntry } from "../../state/databases";
import { queryPlayers, useDatabaseView } from "../../state/databaseView";
import { sessionsAtom } from "../../state/settings";
import { unwrapResult } from "../../utils/unwrap";
import { PlayerStatsView } from "../players/PlayerStatsView";

/** A person's account database and the user name whose games it holds. */
export type AccountDatabase = { file: string; username: string };

const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** The databases of a person's accounts: exactly the account's file name. */
export function personDatabases(
  sessions: readonly AccountSession[],
  databases: readonly DatabaseEntry[],
  person: string,
): AccountDatabase[] {
  const found: AccountDatabase[] = [];
  for (const s of sessions) {
    if (personOfSession(s) !== person) continue;
    const [username, kind] = isLichess(s)
      ? [s.lichess.account.username, "lichess" as const]
      : [s.chessCom.username, "chesscom" as const];
    const name = accountFileName(username, kind, ".db3");
    const entry = databases.find((d) => d.type === "success" && baseName(d.file) === name);
    if (entry && !found.some((f) => f.file === entry.file)) found.push({ file: entry.file, username });
  }
  return found;
}

const PAGE = 50;

/** The id of the player named exactly `name` (letter case ignored), or null. */
export async function playerIdNamed(file: string, name: string): Promise<number | null> {
  const wanted = name.toLowerCase();
  for (let page = 1; ; page++) {
    const { data, count } = await queryPlayers(file, {
      options: { page, pageSize: PAGE, sort: "id", direction: "asc", skipCount: false },
      name,
      range: null,
    });
    const player = data.find((p) => (p.name ?? "").toLowerCase() === wanted);
    if (player) return player.id;
    if (data.length < PAGE || page * PAGE >= (count ?? 0)) return null;
  }
}

type Loaded = { status: "loading" } | { status: "error"; error: string } | { status: "done"; sites: SiteStatsData[] };

export function PersonalStats({ databases }: { databases: readonly DatabaseEntry[] }) {
  const sessions = useAtomValue(sessionsAtom);
  const people = useMemo(() => [...new Set(sessions.map(personOfSession))], [sessions]);
  const [chosen, setChosen] = useState<string | null>(null);
  const person = chosen && people.includes(chosen) ? chosen : (people[0] ?? null);
  // Asked again only when the person's databases change, not at every change of a session.
  const filesKey = JSON.stringify(person ? personDatabases(sessions, databases, person) : []);
  const files = useMemo(() => JSON.parse(filesKey) as AccountDatabase[], [filesKey]);
  const [loaded, setLoaded] = useState<Loaded>({ status: "loading" });
  const [progress, setProgress] = useState(0);
  const tab = useDatabaseView((s) => s.players.activeTab);
  const setTab = useDatabaseView((s) => s.setPlayersActiveTab);

  useEffect(() => {
    let current = true;
    setLoaded({ status: "loading" });
    setProgress(0);
    const stop = events.databaseProgress.listen(({ payload }) => current && setProgress(payload.progress));
    (async () => {
      const answers = await Promise.all(
        files.map(async ({ file, username }) => {
          try {
            const id = await playerIdNamed(file, username);
            if (id === null) throw new Error("Player not found in database");
            return unwrapResult(await commands.getPlayersGameInfo(file, id)).site_stats_data;
          } catch {
            return null;
          }
        }),
      );
      if (current) setLoaded({ status: "done", sites: answers.flatMap((a) => a ?? []) });
    })().catch((e: unknown) => current && setLoaded({ status: "error", error: String(e) }));
    return () => {
      current = false;
      void stop.then((unlisten) => unlisten());
    };
  }, [files]);

  if (!person) return null;
  const select = (
    <Center>
      <Select
        aria-label="Player"
        data={people}
        value={person}
        allowDeselect={false}
        onChange={(v) => v && setChosen(v)}
      />
    </Center>
  );
  if (loaded.status === "loading")
    return (
      <Stack>
        <Text ta="center">Processing Games...</Text>
        <Progress value={progress} animated />
      </Stack>
    );
  if (loaded.status === "error") return <Text c="red">Error loading databases: {loaded.error}</Text>;
  if (files.length === 0)
    return (
      <Stack>
        {select}
        <Text ta="center">No databases found</Text>
      </Stack>
    );
  return (
    <PlayerStatsView
      player={person}
      setPlayer={setChosen}
      info={{ site_stats_data: loaded.sites }}
      databaseMode={false}
      tab={tab}
      setTab={setTab}
    />
  );
}
