// The database view's questions to the real core (through the test bridge, on databases the
// core builds from PGN), its date reading, the colour chooser and the tournament points.
import { MantineProvider } from "@mantine/core";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { GameQueryJs, Sides } from "../../src/bindings";
import { connectBridge, invoke } from "../../src/bridge";
import { movedSelection } from "../../src/components/databaseView/DataTable";
import { chosenSides, type Side, shownSide, SidesSelector } from "../../src/components/databaseView/SidesSelector";
import {
  dateBoundBelow,
  defaultGamesQuery,
  defaultPlayersQuery,
  latestGameTime,
  queryGames,
  tournamentLeaderboard,
  tournamentPoints,
  withPageReset,
} from "../../src/state/databaseView";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";
import { prepareDom } from "../support/dom";

let bridge: RunningBridge;
let made = 0;
beforeAll(async () => {
  prepareDom();
  bridge = await startBridge();
  connectBridge(bridge.url);
});
afterAll(() => bridge.stop());

type Tags = Record<string, string>;
const pgnOf = (games: Tags[]) =>
  games
    .map((tags) => {
      const all = { White: "A", Black: "B", Result: "1-0", ...tags };
      return Object.entries(all)
        .map(([tag, value]) => `[${tag} "${value}"]\n`)
        .join("")
        .concat(`\n1. e4 e5 ${all.Result}\n\n`);
    })
    .join("");

/** A new database holding these games, built by the core. */
async function database(games: Tags[]): Promise<string> {
  const source = join(bridge.home, `g${++made}.pgn`);
  const file = join(bridge.home, `g${made}.db3`);
  writeFileSync(source, pgnOf(games));
  await invoke("convert_pgn", { file: source, dbPath: file, timestamp: null, title: `G${made}`, description: null });
  return file;
}

const sentQueries = async () =>
  (await bridge.calls()).filter((c) => c.command === "get_games").map((c) => (c.args as { query: GameQueryJs }).query);

describe("queryGames", () => {
  let file: string;
  beforeAll(async () => {
    file = await database([
      { WhiteElo: "1500", BlackElo: "2500" },
      { WhiteElo: "2100", BlackElo: "2200", Result: "0-1" },
    ]);
  });

  it.each<[string, Partial<GameQueryJs>, Partial<GameQueryJs>, number]>([
    [
      "the default query: no ranges (3000 wide), White for the player",
      defaultGamesQuery(),
      {
        range1: null,
        range2: null,
        sides: "WhiteBlack",
        position: null,
        options: { skipCount: false, page: 1, pageSize: 25, sort: "date", direction: "desc" },
      },
      2,
    ],
    [
      "no options: every game by id, newest first, counted",
      {},
      { options: { skipCount: false, page: null, pageSize: null, sort: "id", direction: "desc" }, sides: null },
      2,
    ],
    ["a range 3000 wide anywhere is none", { sides: "Any", range1: [1000, 4000] }, { range1: null }, 2],
    ["a narrower range is sent", { sides: "WhiteBlack", range1: [2000, 2999] }, { range1: [2000, 2999] }, 1],
    [
      "Any with two ranges: either rating in either",
      { sides: "Any", range1: [1400, 1600], range2: [2150, 2250] },
      { range1: [1400, 1600], range2: [2150, 2250] },
      2,
    ],
    [
      "a position never goes to the game list",
      { position: { fen: "8/8/8/8/8/8/8/8 w - - 0 1", type_: "exact" }, outcome: "0-1" },
      { position: null, outcome: "0-1" },
      1,
    ],
  ])("%s", async (_, query, sent, count) => {
    const answer = await queryGames(file, query);
    expect(answer.count).toBe(count);
    expect((await sentQueries()).at(-1)).toMatchObject(sent);
  });
});

describe("withPageReset", () => {
  const games = defaultGamesQuery();
  const onPage = (page: number) => ({ ...games, options: { ...games.options, page } });
  it.each<[string, ReturnType<typeof defaultGamesQuery>, number]>([
    ["a page change keeps its page", onPage(4), 4],
    ["a filter returns to page 1", { ...onPage(4), outcome: "1-0" }, 1],
    ["a page-size change returns to page 1", { ...onPage(4), options: { ...onPage(4).options, pageSize: 50 } }, 1],
    ["an order change returns to page 1", { ...onPage(4), options: { ...onPage(4).options, direction: "asc" } }, 1],
  ])("%s", (_, next, page) => {
    expect(withPageReset(onPage(3), next).options.page).toBe(page);
  });

  it("applies to the players' name search too", () => {
    const players = { ...defaultPlayersQuery(), options: { ...defaultPlayersQuery().options, page: 5 } };
    expect(withPageReset(players, { ...players, name: "Carl" }).options.page).toBe(1);
  });
});

describe("latestGameTime", () => {
  it.each<[string, Tags[], number | undefined]>([
    ["an empty database has none", [], undefined],
    ["only unknown dates give none, never NaN", [{ Date: "????.??.??", UTCTime: "10:00:00" }], undefined],
    [
      "unknown and partial dates, which sort first, are passed over",
      [
        { Date: "????.??.??", UTCTime: "23:00:00" },
        { Date: "2024.03.??", UTCTime: "23:00:00" },
        { Date: "2024.??.??", UTCTime: "23:00:00" },
        { Date: "2024.02.10", UTCTime: "12:30:05" },
        { Date: "2023.12.31", UTCTime: "23:59:59" },
      ],
      Date.UTC(2024, 1, 10, 12, 30, 5),
    ],
    [
      "a newer day without times is passed over",
      [{ Date: "2024.05.01" }, { Date: "2024.05.01" }, { Date: "2024.04.30", UTCTime: "08:00:00" }],
      Date.UTC(2024, 3, 30, 8),
    ],
    [
      "within one day an unreadable time is passed over",
      [
        { Date: "2024.05.01", UTCTime: "??:??:??" },
        { Date: "2024.05.01", UTCTime: "09:15:00" },
      ],
      Date.UTC(2024, 4, 1, 9, 15),
    ],
    ["games without any date give none", [{ White: "X" }, { UTCTime: "10:00:00" }], undefined],
  ])("%s", async (_, games, instant) => {
    expect(await latestGameTime(await database(games))).toBe(instant);
  });

  it.each<[string, string | undefined]>([
    ["????.??.??", "9999.99.99"],
    ["2024.03.??", "2024.03.99"],
    ["2024.??.??", "2024.99.99"],
    ["2024.03.05", "2024.03.04"],
    ["2024.03.10", "2024.03.09"],
    ["2024.01.00", "2024.00.99"],
    ["2024-03-05", "2023.99.99"],
    ["2024.03.05 extra", "2024.03.05"],
    ["2024", "2023.99.99"],
    ["0000.00.00", undefined],
  ])("the date bound below %j is %j", (date, bound) => {
    expect(dateBoundBelow(date)).toBe(bound);
  });
});

describe("SidesSelector", () => {
  it.each<[Sides, Side, Side]>([
    ["WhiteBlack", "White", "Black"],
    ["BlackWhite", "Black", "White"],
    ["Any", "Any", "Any"],
  ])("with %s the player's dot is %s and the opponent's %s", (sides, player, opponent) => {
    expect([shownSide("Player", sides), shownSide("Opponent", sides)]).toEqual([player, opponent]);
  });

  it.each<["Player" | "Opponent", Side, Sides]>([
    ["Player", "White", "WhiteBlack"],
    ["Player", "Black", "BlackWhite"],
    ["Player", "Any", "Any"],
    ["Opponent", "Black", "WhiteBlack"],
    ["Opponent", "White", "BlackWhite"],
    ["Opponent", "Any", "Any"],
  ])("choosing under %s the colour %s sets %s", (label, side, sides) => {
    expect(chosenSides(label, side)).toBe(sides);
  });

  it("follows later changes of the sides and sets the chosen ones", async () => {
    const element = document.createElement("div");
    document.body.appendChild(element);
    const root = createRoot(element);
    const chosen: Sides[] = [];
    const draw = (sides: Sides) =>
      act(() =>
        root.render(
          <MantineProvider>
            <SidesSelector label="Opponent" sides={sides} setSides={(s) => chosen.push(s)} />
          </MantineProvider>,
        ),
      );
    const dot = () => element.querySelector("[data-side]")?.getAttribute("data-side");
    await draw("BlackWhite");
    expect(dot()).toBe("White");
    await draw("Any");
    expect(dot()).toBe("Any");
    // The menu opens and closes through transitions: their updates fall within act().
    const settle = () => act(() => new Promise((r) => setTimeout(r, 300)));
    await act(async () => element.querySelector<HTMLElement>("[data-side]")!.click());
    await settle();
    const black = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((i) =>
      i.textContent?.includes("Black"),
    );
    await act(async () => black!.click());
    await settle();
    expect(chosen).toEqual(["WhiteBlack"]);
    act(() => root.unmount());
  });
});

describe("the arrow keys in a table", () => {
  it.each<[string, number | undefined, number | undefined]>([
    ["ArrowUp", undefined, undefined],
    ["ArrowUp", 0, 0],
    ["ArrowUp", 3, 2],
    ["ArrowDown", undefined, 0],
    ["ArrowDown", 3, 4],
    // The last row of a page stays selected, whether more pages follow or not.
    ["ArrowDown", 24, 24],
  ])("%s from %s selects %s of 25 rows", (key, from, to) => {
    expect(movedSelection(key, from, 25)).toBe(to);
  });
});

describe("tournament points", () => {
  const game = (white: string, black: string, result: string) => ({ white, black, result }) as never;

  it.each<[string, ReturnType<typeof game>[], [string, number][]]>([
    [
      "a draw and a win: the winner first",
      [game("B", "A", "1/2-1/2"), game("A", "C", "1-0")],
      [
        ["A", 1.5],
        ["B", 0.5],
        ["C", 0],
      ],
    ],
    [
      "a win with Black, and an unfinished game counts for none",
      [game("A", "B", "0-1"), game("B", "C", "*")],
      [
        ["B", 1],
        ["A", 0],
        ["C", 0],
      ],
    ],
    [
      "ties by name, letter case and accents aside",
      [game("zoe", "Émile", "1/2-1/2"), game("eve", "Adam", "1/2-1/2")],
      [
        ["Adam", 0.5],
        ["Émile", 0.5],
        ["eve", 0.5],
        ["zoe", 0.5],
      ],
    ],
  ])("%s", (_, games, expected) => {
    expect(tournamentPoints(games).map((s) => [s.name, s.points])).toEqual(expected);
  });

  it("reads a large tournament in bounded batches up to the cap, in the core's order", async () => {
    const games = Array.from({ length: 2600 }, (_, i) => ({
      Event: "Open",
      White: `P${i % 7}`,
      Black: `P${(i + 3) % 7}`,
      Result: i % 2 ? "1-0" : "1/2-1/2",
    }));
    const file = await database([...games, { Event: "Other" }]);
    const tournament = (await invoke<{ data: { id: number; name: string }[] }>("get_tournaments", {
      file,
      query: { options: { skipCount: true, page: 1, pageSize: 5, sort: "name", direction: "asc" }, name: "Open" },
    }))!.data[0].id;
    await bridge.clearCalls();
    const seen: number[] = [];
    const board = await tournamentLeaderboard(file, tournament, (counted) => seen.push(counted), 2500);
    expect([board.counted, board.total]).toEqual([2500, 2600]);
    expect(seen).toEqual([1000, 2000, 2500]);
    expect((await sentQueries()).map((q) => [q.tournament_id, q.options?.page, q.options?.pageSize])).toEqual([
      [tournament, 1, 1000],
      [tournament, 2, 1000],
      [tournament, 3, 1000],
    ]);
    // The points of exactly the first 2500 games, by id.
    expect(board.standings).toEqual(
      tournamentPoints(games.slice(0, 2500).map((g) => game(g.White, g.Black, g.Result))),
    );
  });
});
