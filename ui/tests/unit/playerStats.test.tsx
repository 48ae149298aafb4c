// The player statistics' arithmetic (speed classes, months and years, rating points and date
// presets, the result bar) and the rating-list look-up against the loopback service server.
import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { SiteStatsData, StatsData } from "../../src/bindings";
import { connectBridge } from "../../src/bridge";
import { ResultBar } from "../../src/components/players/ResultBar";
import { loadServiceOverrides } from "../../src/services";
import {
  accountsOf,
  ALL_WEBSITES,
  dateInstant,
  filteredGames,
  gamesInRange,
  monthlyBars,
  peopleOf,
  monthlyCounts,
  presetRange,
  ratingDates,
  ratingDomain,
  ratingPoints,
  resultParts,
  type SpeedClass,
  timeControlClass,
  totalsOf,
  websitesOf,
  withWebsite,
} from "../../src/state/playerStats";
import { fidePlayerUrl, fideProfileUrl, findFidePlayer } from "../../src/utils/fide";
import { countryOfIoc, flagOf } from "../../src/utils/countries";
import { type RunningBridge, startBridge } from "../support/bridge.mjs";
import { prepareDom } from "../support/dom";
import { answerFideSearches } from "../support/fide-answers.mjs";
import { type ServiceServer, startServiceServer } from "../support/service-server.mjs";

const game = (date: string, extra: Partial<StatsData> = {}): StatsData => ({
  date,
  is_player_white: true,
  player_elo: 1500,
  result: "Won",
  time_control: "180+2",
  opening: "Sicilian Defense",
  ...extra,
});

describe("timeControlClass", () => {
  it.each<[string, string, SpeedClass | null]>([
    ["Chess.com", "180+2", "blitz"], // 180 + 80 = 260
    ["Chess.com", "600+0", "rapid"],
    ["Chess.com", "1/259200", "daily"],
    ["Chess.com", "60", "bullet"],
    ["Chess.com", "300+5", "blitz"], // exactly 500
    ["Chess.com", "300+6", "rapid"],
    ["Lichess", "15+0", "ultra_bullet"],
    ["Lichess", "-", "correspondence"],
    ["Lichess", "1500+0", "classical"],
    ["Lichess", "1499", "rapid"],
    ["Lichess", "120+1", "bullet"], // 120 + 40 = 160
    ["Lichess", "180+0", "blitz"],
    ["Lichess", "480+0", "rapid"],
    ["Chess.com", "-", null],
    ["Lichess", "?", null],
    ["Lichess", "", null],
    ["Lichess", "40/7200", null],
  ])("%s %j is %s", (website, text, expected) => {
    expect(timeControlClass(website, text)).toBe(expected);
  });
});

describe("the accounts filter", () => {
  const sites: SiteStatsData[] = [
    { site: "Lichess", player: "anna_l", data: [game("2024.01.01", { time_control: "60+0" }), game("2024.01.02")] },
    {
      site: "https://www.chess.com/game/live/1",
      player: "anna_c",
      data: [game("2024.01.03", { time_control: "1/86400" }), game("2024.01.04", { time_control: "600" })],
    },
    { site: "Chess.com", player: "anna_c2", data: [game("2024.01.05", { time_control: "600" })] },
  ];
  it.each<[string, Parameters<typeof filteredGames>[1], string[]]>([
    ["no filter (database mode)", {}, ["01", "02", "03", "04", "05"]],
    ["all websites, whatever the speed", { website: ALL_WEBSITES, speed: "bullet" }, ["01", "02", "03", "04", "05"]],
    ["a website, by the site's address too", { website: "Chess.com", speed: "any" }, ["03", "04", "05"]],
    ["a website's speed", { website: "Chess.com", speed: "rapid" }, ["04", "05"]],
    ["an account", { website: "Chess.com", account: "anna_c", speed: "daily" }, ["03"]],
    ["Lichess bullet", { website: "Lichess", speed: "bullet" }, ["01"]],
  ])("%s", (_, filter, days) => {
    expect(filteredGames(sites, filter).map((g) => g.date.slice(-2))).toEqual(days);
  });

  it.each<[string, Parameters<typeof withWebsite>[0], string, boolean, unknown]>([
    ["All websites drops the speed", { website: "Lichess", speed: "blitz" }, ALL_WEBSITES, true, null],
    ["a website with no speed chosen starts at Any", { website: ALL_WEBSITES, speed: null }, "Lichess", true, "any"],
    ["a speed the website has is kept", { website: "Lichess", speed: "blitz" }, "Chess.com", true, "blitz"],
    ["one it lacks goes back to Any", { website: "Lichess", speed: "classical" }, "Chess.com", true, "any"],
    [
      "or to rapid where Any is not offered",
      { website: "Lichess", speed: "correspondence" },
      "Chess.com",
      false,
      "rapid",
    ],
  ])("%s", (_, filter, website, anyOffered, speed) => {
    expect(withWebsite(filter, website, anyOffered)).toEqual({ website, account: "All accounts", speed });
  });
});

describe("the persons and accounts of the stored sessions", () => {
  const sessions = [
    { lichess: { username: "ann_l", account: { id: "ann_l" } }, player: "Ann", updatedAt: 1 },
    { chessCom: { username: "ann_c", stats: {} }, player: "Ann", updatedAt: 1 },
    { chessCom: { username: "bob_c", stats: {} }, updatedAt: 1 },
    { lichess: { username: "Cy" }, updatedAt: 1 },
    { lichess: { username: "cy_two" }, player: "Cy", updatedAt: 1 },
    "damaged",
    null,
  ];
  it("names each person once: the player, else the Lichess, else the Chess.com user name", () => {
    expect(peopleOf(sessions)).toEqual(["Ann", "bob_c", "Cy"]);
  });
  it.each([
    ["Ann", { Lichess: ["ann_l"], "Chess.com": ["ann_c"] }, ["Chess.com", "Lichess"]],
    ["bob_c", { Lichess: [], "Chess.com": ["bob_c"] }, ["Chess.com"]],
    // A Lichess account whose user name differs from the person's name still counts.
    ["Cy", { Lichess: ["Cy", "cy_two"], "Chess.com": [] }, ["Lichess"]],
    ["nobody", { Lichess: [], "Chess.com": [] }, []],
  ])("%s has the accounts %j", (person, accounts, websites) => {
    expect(accountsOf(sessions, person)).toEqual(accounts);
    expect(websitesOf(accountsOf(sessions, person))).toEqual(websites);
  });
});

describe("games per month", () => {
  it("counts known months, fills the empty ones, and leaves partial dates to the totals only", () => {
    const games = [
      game("2023.11.05"),
      game("2023.11.20", { result: "Lost" }),
      game("2024.02.01", { result: "Drawn" }),
      game("2024.03.??"),
      game("2024.??.??"),
      game("????.??.??"),
      game("2024.13.01"),
    ];
    expect(monthlyCounts(games)).toEqual([
      { label: "2023-11", Games: 2 },
      { label: "2023-12", Games: 0 },
      { label: "2024-01", Games: 0 },
      { label: "2024-02", Games: 1 },
      { label: "2024-03", Games: 1 },
    ]);
    expect(totalsOf(games)).toEqual({ games: 7, won: 5, drawn: 1, lost: 1 });
    expect(monthlyCounts([game("????.??.??")])).toEqual([]);
  });

  it("shows 40 months as 4 years, a chosen year as its months, and 36 months as months", () => {
    const forty = Array.from({ length: 40 }, (_, i) => {
      const month = String((i % 12) + 1).padStart(2, "0");
      return game(`${2021 + Math.floor(i / 12)}.${month}.10`);
    });
    const months = monthlyCounts(forty);
    expect(months).toHaveLength(40);
    expect(monthlyBars(months, null)).toEqual([
      { label: "2021", Games: 12 },
      { label: "2022", Games: 12 },
      { label: "2023", Games: 12 },
      { label: "2024", Games: 4 },
    ]);
    expect(monthlyBars(months, 2024).map((b) => b.label)).toEqual(["2024-01", "2024-02", "2024-03", "2024-04"]);
    expect(monthlyBars(months.slice(0, 36), null)).toHaveLength(36);
  });
});

describe("ratings over time", () => {
  const day = (date: string) => dateInstant(date)!;

  it.each([
    ["2024.03.15", Date.UTC(2024, 2, 15)],
    ["2024.02.30", null],
    ["2024.03.??", null],
    ["????.??.??", null],
    ["2024-03-15", null],
  ])("the date %s is the instant %s", (date, instant) => expect(dateInstant(date)).toBe(instant));

  it("takes the highest rating of each day, and no point from a partial date or a missing rating", () => {
    const points = ratingPoints([
      game("2024.03.02", { player_elo: 1500 }),
      game("2024.03.02", { player_elo: 1520 }),
      game("2024.03.01", { player_elo: 1490 }),
      game("2024.03.??", { player_elo: 2900 }),
      game("2024.03.03", { player_elo: 0 }),
    ]);
    expect(points).toEqual([
      { date: day("2024.03.01"), rating: 1490 },
      { date: day("2024.03.02"), rating: 1520 },
    ]);
    expect(ratingDomain(points)).toEqual([1450, 1550]);
    expect(ratingDomain([{ date: 0, rating: 1500 }])).toEqual([1500, 1500]);
  });

  const today = day("2024.12.31");
  const games = [
    game("2023.01.01"),
    game("2024.10.01"), // 91 days before
    game("2024.10.02"), // 90 days before
    game("2024.12.24"), // 7 days before
    game("2024.12.30"),
    game("????.??.??"),
  ];
  const dates = ratingDates(games, today);

  it("lists the distinct dates and today", () => {
    expect(dates.map((d) => new Date(d).toISOString().slice(0, 10))).toEqual([
      "2023-01-01",
      "2024-10-01",
      "2024-10-02",
      "2024-12-24",
      "2024-12-30",
      "2024-12-31",
    ]);
  });

  it.each([
    ["7d", [3, 5], 2],
    ["30d", [3, 5], 2],
    ["90d", [2, 5], 3],
    ["1y", [1, 5], 4],
    ["all", [0, 5], 6], // the partial date counts in the whole range only
  ] as const)("the preset %s takes the dates %j and %d games", (preset, range, count) => {
    expect(presetRange(dates, preset)).toEqual(range);
    expect(gamesInRange(games, dates, presetRange(dates, preset))).toHaveLength(count);
  });
});

describe("the result bar", () => {
  it.each([
    [3, 2, 15, [null, null, "75.0%"]], // 15 % exactly has no label
    [16, 84, 0, ["16.0%", "84.0%", null]],
    [1, 1, 1, ["33.3%", "33.3%", "33.3%"]],
    [0, 0, 0, [null, null, null]],
  ])("%d wins, %d draws and %d losses are labelled %j", (w, d, l, labels) => {
    expect(resultParts(w, d, l).map((p) => p.label)).toEqual(labels);
  });

  it("draws each part as wide as its share, a 15 % part without its label", async () => {
    prepareDom();
    const element = document.createElement("div");
    document.body.appendChild(element);
    const root = createRoot(element);
    await act(async () =>
      root.render(
        <MantineProvider>
          <ResultBar wins={3} draws={2} losses={15} />
        </MantineProvider>,
      ),
    );
    const parts = [...element.querySelectorAll<HTMLElement>("[data-part]")];
    expect(
      parts.map((p) => [p.dataset.part, p.style.getPropertyValue("--progress-section-width"), p.textContent]),
    ).toEqual([
      ["wins", "15%", ""],
      ["draws", "10%", ""],
      ["losses", "75%", "75.0%"],
    ]);
    await act(async () => root.unmount());
  });
});

describe("the rating-list look-up", () => {
  let server: ServiceServer;
  let bridge: RunningBridge;
  beforeAll(async () => {
    server = await startServiceServer();
    bridge = await startBridge(["--service", `lichess=${server.url}/lichess`, "--service", `fide=${server.url}/fide`]);
    connectBridge(bridge.url);
    await loadServiceOverrides();
  });
  afterAll(async () => {
    await bridge?.stop();
    await server?.close();
  });
  beforeEach(() => {
    server.clear();
    answerFideSearches(server);
  });

  it.each([
    ["Carlsen, Magnus", "/lichess/api/fide/player?q=Carlsen%2C%20Magnus"],
    ["Smith & Jones", "/lichess/api/fide/player?q=Smith%20%26%20Jones"],
    ["Player #2", "/lichess/api/fide/player?q=Player%20%232"],
    ["1503014", "/lichess/api/fide/player/1503014"],
    [" 1503014 ", "/lichess/api/fide/player/1503014"],
    ["1503014/../x", "/lichess/api/fide/player?q=1503014%2F..%2Fx"],
    ["-1", "/lichess/api/fide/player?q=-1"],
  ])("asks for %j at %s", async (text, path) => {
    expect(fidePlayerUrl(text)).toBe(`${server.url}${path}`);
    await findFidePlayer(text).catch(() => null);
    expect(server.requests.map((r) => r.url)).toEqual([path]);
    expect(server.requests[0].headers.accept).toBe("application/json");
  });

  it.each([
    ["Carlsen, Magnus", "Carlsen, Magnus"],
    ["Smith & Jones", "Smith, Anna"],
    ["1503014", "Carlsen, Magnus"],
    ["Nobody Known", null],
    ["999", null], // no file: 404
  ])("finds %j as %j", async (text, name) => {
    expect((await findFidePlayer(text))?.name ?? null).toBe(name);
  });

  it("fails on a server error, not as a missing player", async () => {
    server.fail("/lichess/api/fide/player");
    await expect(findFidePlayer("Carlsen, Magnus")).rejects.toThrow("500");
  });

  it.each([
    [1503014, "/fide/profile/1503014"],
    ["1503014", "/fide/profile/1503014"],
    ["not-a-number", null],
    ["12/../../x", null],
    [-3, null],
    [1.5, null],
    [null, null],
  ])("links the profile of id %j to %s", (id, path) => {
    expect(fideProfileUrl(id)).toBe(path && `${server.url}${path}`);
  });

  it("finds a federation's country and flag", () => {
    expect(countryOfIoc("NOR")).toEqual({ ioc: "NOR", alpha2: "NO", name: "Norway" });
    expect(flagOf("NO")).toBe("🇳🇴");
    expect(countryOfIoc("ENG")?.name).toBe("England");
    expect(flagOf(countryOfIoc("ENG")!.alpha2)).toBe("\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}");
    expect(countryOfIoc("XYZ")).toBeUndefined();
  });
});
