// The online accounts without the page: the Chess.com move code and game records, Site tags,
// which archives and games a download takes, its progress, a card's figures, groups of
// accounts, the date range picker, and addresses and file names from awkward user names.
import { MantineProvider } from "@mantine/core";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { personDatabases } from "../../src/components/accounts/PersonalStats";
import { DateRangePicker } from "../../src/components/common/DateRangePicker";
import { initTranslations } from "../../src/i18n";
import {
  archiveProgress,
  chessComGameOfLink,
  chessComGamePgn,
  decodeChessComMove,
  readArchive,
  readChessComStats,
  selectArchives,
  selectGames,
  setSiteHeader,
} from "../../src/online/chesscom";
import { lichessGameIdOfLink } from "../../src/online/gameLinks";
import { lichessGamesUrl, readLichessAccount } from "../../src/online/lichess";
import { accountFileName, validUsername } from "../../src/online/names";
import {
  type AccountSession,
  downloadedPercent,
  gamesFigure,
  groupSessions,
  removeGroup,
  renameGroup,
  serviceTotal,
  validAccountSession,
  withSession,
} from "../../src/state/accounts";
import { downloadAccountGames } from "../../src/state/accountDownload";
import type { DatabaseEntry } from "../../src/state/databases";
import { claimDownload, releaseDownload, runningDownload } from "../../src/state/downloads";
import { endOfDay, presetRange, validRange } from "../../src/utils/dateRange";
import { prepareDom } from "../support/dom";

describe("the Chess.com move code", () => {
  const cases: [string, ReturnType<typeof decodeChessComMove>][] = [
    ["mC", { from: "e2", to: "e4" }],
    ["0K", { from: "e7", to: "e5" }],
    ["!?", { from: "g8", to: "h8" }],
    // Promotions: the second character's position 64-81 names the piece and the direction.
    ["0{", { from: "e7", to: "d8", promotion: "queen" }],
    ["0~", { from: "e7", to: "e8", promotion: "queen" }],
    ["0}", { from: "e7", to: "f8", promotion: "queen" }],
    ["0^", { from: "e7", to: "e8", promotion: "knight" }],
    ["0]", { from: "e7", to: "f8", promotion: "rook" }],
    ["0$", { from: "e7", to: "f8", promotion: "bishop" }],
    ["0*", { from: "e7", to: "f8", promotion: "pawn" }],
    ["m~", { from: "e2", to: "e1", promotion: "queen" }],
    // Refused: characters outside the alphabet, positions past the pieces, off the board.
    ["m ", null],
    ["é4", null],
    ["m", null],
    ["mCm", null],
    ["0+", null],
    ["0=", null],
    ["+C", null],
    ["W{", null],
    ["?}", null],
  ];
  it.each(cases)("%j", (pair, move) => expect(decodeChessComMove(pair)).toEqual(move));

  it("builds a game record's PGN, and refuses illegal moves and bad headers", () => {
    const read = chessComGamePgn({
      game: {
        moveList: "mC0K",
        pgnHeaders: { White: 'A "quoted" <b>name</b>', Black: "Birch", WhiteElo: 1500, Result: "1-0" },
      },
    });
    expect(read).toEqual({
      pgn: '[White "A \\"quoted\\" <b>name</b>"]\n[Black "Birch"]\n[WhiteElo "1500"]\n[Result "1-0"]\n\n1. e4 e5 1-0\n',
    });
    expect(chessComGamePgn({ moveList: "", pgnHeaders: {} })).toEqual({ pgn: "" });
    for (const body of [
      { moveList: "mCmC", pgnHeaders: {} },
      { moveList: "m ", pgnHeaders: {} },
      { moveList: "mC0", pgnHeaders: {} },
      { moveList: "mC", pgnHeaders: { White: { a: 1 } } },
      { moveList: "mC", pgnHeaders: { 'Bad"]\n[Tag': "x" } },
      { moves: "mC" },
      "<html>",
      null,
    ])
      expect(chessComGamePgn(body)).toHaveProperty("errors");
  });

  it.each([
    ["https://www.chess.com/game/live/123456", { kind: "live", number: "123456" }],
    ["https://www.chess.com/game/daily/42?tab=review", { kind: "daily", number: "42" }],
    ["https://www.chess.com/game/live/12a", null],
    ["https://www.chess.com/game/live/../123", null],
    ["https://www.chess.com/member/alder", null],
  ])("the game of %s", (link, game) => expect(chessComGameOfLink(link)).toEqual(game));
});

describe("Site tags", () => {
  const url = "https://www.chess.com/game/live/1";
  it.each([
    ["", ""],
    ["1. e4 e5 *", `[Site "${url}"]\n1. e4 e5 *`],
    [
      '[Event "Live"]\n[Date "2024.03.15"]\n\n1. e4 *',
      `[Event "Live"]\n[Site "${url}"]\n[Date "2024.03.15"]\n\n1. e4 *`,
    ],
    ['[Event "Live"]\n[Site   "Chess.com"]  \n\n1. e4 *', `[Event "Live"]\n[Site "${url}"]\n\n1. e4 *`],
    ['[Site "a \\" b"]\n\n*', `[Site "${url}"]\n\n*`],
  ])("%j", (pgn, expected) => expect(setSiteHeader(pgn, url)).toBe(expected));

  it("escapes the address", () => expect(setSiteHeader("*", 'x"]\n[Evil "1')).toBe('[Site "x\\"] [Evil \\"1"]\n*'));
});

describe("a Chess.com download from 15 March to 10 May", () => {
  const since = Date.UTC(2024, 2, 15);
  const until = Date.UTC(2024, 4, 10, 23, 59, 59, 999);
  const base = "https://api.chess.com/pub/player/alder/games";

  it("takes the archives of March, April and May under the service's address", () => {
    const archives = [
      `${base}/2024/02`,
      `${base}/2024/03`,
      `${base}/2024/04`,
      "https://elsewhere.example/pub/player/alder/games/2024/04",
      `${base}/2024/05`,
      `${base}/2024/06`,
      `${base}/2024/13`,
      `${base}/latest`,
    ];
    expect(selectArchives(archives, since, until)).toEqual([`${base}/2024/03`, `${base}/2024/04`, `${base}/2024/05`]);
    expect(selectArchives(archives, null, null)).toHaveLength(5);
  });

  it("takes the games that ended between the instants and have a PGN text", () => {
    const s = since / 1000;
    const u = Math.floor(until / 1000);
    const games = [s - 1, s, s + 86400, u, u + 1].map((end_time) => ({ url: `u${end_time}`, pgn: "*", end_time }));
    games.push({ url: "none", pgn: null as unknown as string, end_time: s + 5 });
    expect(selectGames(games, since, until).map((g) => g.end_time)).toEqual([s, s + 86400, u]);
  });

  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [3, 3, 100],
    [1, 24, 4],
    [0, 0, 0],
  ])("progress after %i of %i archives is %i", (done, count, progress) =>
    expect(archiveProgress(done, count)).toBe(progress),
  );

  it("refuses archives and statistics of the wrong shape", () => {
    expect(readArchive({ games: [{ url: "u", pgn: "*", end_time: 1 }] })).toEqual({
      games: [{ url: "u", pgn: "*", end_time: 1 }],
    });
    for (const body of [
      {},
      { games: {} },
      { games: [{ url: 1, end_time: 1 }] },
      { games: [{ url: "u", end_time: "1" }] },
      { games: [{ url: "u", end_time: 1, pgn: 5 }] },
    ])
      expect(readArchive(body)).toHaveProperty("errors");
    const stat = { last: { rating: 1500, date: 1, rd: 50 }, record: { win: 1, loss: 2, draw: 3 } };
    expect(readChessComStats({ chess_blitz: stat, fide: 0, tactics: {} })).toEqual({ stats: { chess_blitz: stat } });
    for (const body of [
      null,
      [],
      { chess_blitz: { last: { rating: "1500", date: 1 }, record: stat.record } },
      { chess_rapid: { last: stat.last } },
    ])
      expect(readChessComStats(body)).toHaveProperty("errors");
  });
});

const perf = (games: number) => ({ games, rating: 1500, prog: 0 });
const lichess = (username: string, id: string, player?: string, games = 0): AccountSession => ({
  lichess: { username, account: { id, username, perfs: { blitz: perf(games) } } },
  ...(player ? { player } : {}),
  updatedAt: 1,
});
const chessCom = (username: string, player?: string): AccountSession => ({
  chessCom: { username, stats: {} },
  ...(player ? { player } : {}),
  updatedAt: 1,
});

describe("account figures", () => {
  it.each([
    ["300 on the service, 120 stored", 300, 120, 300, "40.00"],
    ["no database", 300, 0, 300, "0.00"],
    ["no total on the service", 0, 5, 5, "100.00"],
    ["nothing anywhere", 0, 0, 0, "0.00"],
  ])("%s", (_, total, stored, figure, percent) => {
    expect(gamesFigure(total, stored)).toBe(figure);
    expect(downloadedPercent(stored, gamesFigure(total, stored))).toBe(percent);
  });

  it("adds a Lichess account's speeds and a Chess.com record", () => {
    const account = {
      id: "a",
      username: "a",
      perfs: { bullet: perf(100), blitz: perf(150), correspondence: perf(50) },
    };
    expect(serviceTotal({ lichess: { username: "a", account }, updatedAt: 0 })).toBe(300);
    const record = (win: number) => ({ last: { rating: 1, date: 1 }, record: { win, loss: 10, draw: 5 } });
    expect(
      serviceTotal({
        chessCom: { username: "b", stats: { chess_blitz: record(5), chess_daily: record(0) } },
        updatedAt: 0,
      }),
    ).toBe(35);
  });
});

describe("groups of accounts", () => {
  // Bob's Lichess account is named "Ann": removing Ann's group must not take it.
  const sessions = [
    lichess("alder", "id1", "Ann"),
    chessCom("alder_c", "Ann"),
    lichess("Ann", "id2", "Bob"),
    chessCom("cedar"),
  ];

  it("groups by person", () =>
    expect(groupSessions(sessions).map((g) => [g.name, g.sessions.length])).toEqual([
      ["Ann", 2],
      ["Bob", 1],
      ["cedar", 1],
    ]));

  it("renames only the group's accounts", () => {
    const renamed = renameGroup(sessions, "Ann", "Anna");
    expect(renamed.map((s) => s.player)).toEqual(["Anna", "Anna", "Bob", undefined]);
    expect(renameGroup(sessions, "cedar", "Cedar")[3].player).toBe("Cedar");
    expect(renameGroup(sessions, "Ann", "  ")).toEqual(sessions);
  });

  it("removes only the accounts shown in the group, with their tokens", () => {
    const { kept, tokens } = removeGroup(sessions, "Ann");
    expect(kept).toEqual([sessions[2], sessions[3]]);
    expect(tokens).toEqual(["id1"]);
  });

  it("keeps one session per account when the same account is added again", () => {
    const again = withSession(withSession(sessions, chessCom("Alder_C", "Ann")), chessCom("alder_c", "Anna"));
    expect(again.filter((s) => "chessCom" in s && s.chessCom.username.toLowerCase() === "alder_c")).toEqual([
      chessCom("alder_c", "Anna"),
    ]);
    expect(withSession(sessions, lichess("other", "id1")).filter((s) => "lichess" in s)).toHaveLength(2);
  });

  it("reads stored sessions, keeping an earlier version's token member and refusing bad names", () => {
    const stored = {
      ...lichess("alder", "id1"),
      lichess: { ...(lichess("alder", "id1") as { lichess: object }).lichess, accessToken: "t" },
    };
    expect(validAccountSession(stored)).toEqual(stored);
    expect(validAccountSession(lichess("../x", "id1"))).toBeUndefined();
    expect(validAccountSession({ lichess: { username: "a", account: { username: "a", perfs: {} } } })).toBeUndefined();
    expect(validAccountSession(chessCom("a b"))).toBeUndefined();
  });
});

describe("one download per account", () => {
  it("refuses a second start of a running id, whichever page asks", async () => {
    expect(claimDownload("lichess_alder")).toBe(true);
    expect(claimDownload("lichess_alder")).toBe(false);
    expect(claimDownload("chesscom_alder")).toBe(true);
    const request = { kind: "lichess", username: "alder", database: null, start: null, end: null } as const;
    expect(await downloadAccountGames(request)).toBe("running");
    expect(runningDownload("lichess_alder")).toEqual({ progress: 0 });
    releaseDownload("lichess_alder");
    releaseDownload("chesscom_alder");
    expect(claimDownload("lichess_alder")).toBe(true);
    releaseDownload("lichess_alder");
  });
});

describe("a person's account databases", () => {
  const entry = (name: string): DatabaseEntry => ({
    type: "success",
    file: `/data/db/${name}`,
    filename: name,
    title: name,
    description: "",
    player_count: 0,
    event_count: 0,
    game_count: 0,
    storage_size: 0,
    indexed: false,
  });
  it("takes the account's file by its exact name", () => {
    const databases = ["balder_lichess.db3", "alder_lichess_old.db3", "alder_lichess.db3", "alder_chesscom.db3"].map(
      entry,
    );
    const sessions = [lichess("alder", "id1", "Ann"), chessCom("alder", "Ann"), lichess("birch", "id2", "Bob")];
    expect(personDatabases(sessions, databases, "Ann")).toEqual([
      { file: "/data/db/alder_lichess.db3", username: "alder" },
      { file: "/data/db/alder_chesscom.db3", username: "alder" },
    ]);
    expect(personDatabases(sessions, databases, "Bob")).toEqual([]);
  });
});

describe("names from the services", () => {
  it.each(["alder", "A-b_9", "x".repeat(50)])("takes %j", (name) => expect(validUsername(name)).toBe(true));
  it.each(["", "../evil", "a/b", "a b", "é", "a%2F", "a?b", "x".repeat(51), "a\n"])("refuses %j", (name) =>
    expect(validUsername(name)).toBe(false),
  );

  it("builds addresses and file names", () => {
    expect(lichessGamesUrl("A-b_9", 1000.7, 2000)).toBe(
      "https://lichess.org/api/games/user/A-b_9?perfType=ultraBullet,bullet,blitz,rapid,classical,correspondence&rated=true&since=1000&until=2000",
    );
    expect(lichessGamesUrl("a", null, null)).not.toContain("since");
    expect(accountFileName("A-b_9", "chesscom", ".db3")).toBe("A-b_9_chesscom.db3");
  });

  it.each([
    ["https://lichess.org/AbCd1234", "AbCd1234"],
    ["https://lichess.org/AbCd1234/black", "AbCd1234"],
    ["https://lichess.org/AbCd1234wxyz", "AbCd1234"],
    ["https://lichess.org/../admin", null],
    ["https://lichess.org/Ab%2F1234", null],
    ["lichess.org/AbCd1234", null],
  ])("the Lichess game of %s", (link, id) => expect(lichessGameIdOfLink(link)).toBe(id));

  it("refuses Lichess accounts of the wrong shape", () => {
    const good = {
      id: "alder",
      username: "Alder",
      perfs: { blitz: { games: 3, rating: 1500, prog: -4, rd: 50 }, puzzle: {} },
    };
    expect(readLichessAccount(good)).toEqual({
      account: { id: "alder", username: "Alder", perfs: { blitz: { games: 3, rating: 1500, prog: -4 } } },
    });
    for (const body of [
      { ...good, id: undefined },
      { ...good, username: undefined },
      { ...good, username: "../x" },
      { ...good, perfs: undefined },
      { ...good, perfs: { blitz: { games: "3", rating: 1500 } } },
      "<html>",
    ])
      expect(readLichessAccount(body)).toHaveProperty("errors");
  });
});

describe("date ranges", () => {
  const now = new Date(2024, 4, 10, 15, 30);
  it.each([
    ["7d", new Date(2024, 4, 3, 15, 30)],
    ["30d", new Date(2024, 3, 10, 15, 30)],
    ["90d", new Date(2024, 1, 10, 15, 30)],
    ["1y", new Date(2023, 4, 10, 15, 30)],
  ] as const)("%s", (preset, start) => expect(presetRange(preset, now)).toEqual({ start, end: now }));

  it("has no bounds for all, takes equal dates and counts an end to the end of its day", () => {
    expect(presetRange("all", now)).toEqual({ start: null, end: null });
    expect(validRange(new Date(2024, 4, 10), new Date(2024, 4, 10))).toBe(true);
    expect(validRange(new Date(2024, 4, 11), new Date(2024, 4, 10))).toBe(false);
    expect(validRange(null, new Date(2024, 4, 10))).toBe(true);
    expect(endOfDay(new Date(2024, 4, 10))).toEqual(new Date(2024, 4, 10, 23, 59, 59, 999));
  });

  it("shows presets, the date fields and the invalid range", async () => {
    prepareDom();
    await initTranslations("en_US");
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    let range: { start: Date | null; end: Date | null } = { start: null, end: null };
    const render = (allowAll: boolean) =>
      act(() =>
        root.render(
          <MantineProvider>
            <DateRangePicker
              startDate={range.start}
              endDate={range.end}
              setStartDate={(start) => ((range = { ...range, start }), render(allowAll))}
              setEndDate={(end) => ((range = { ...range, end }), render(allowAll))}
              allowAll={allowAll}
            />
          </MantineProvider>,
        ),
      );
    const pressed = () => [...host.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent);
    const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text)!;
    await render(true);
    expect(pressed()).toEqual(["All new"]);
    expect(host.querySelectorAll("input[placeholder]")).toHaveLength(0);
    await act(() => button("7 days").click());
    expect(pressed()).toEqual(["7 days"]);
    expect(range.end!.getTime() - range.start!.getTime()).toBeGreaterThanOrEqual(7 * 86400000 - 3600000);
    expect([...host.querySelectorAll("input")].map((i) => i.placeholder).filter(Boolean)).toEqual(["From", "To"]);
    await act(() => button("Custom").click());
    expect(pressed()).toEqual(["Custom"]);
    expect(range).toEqual({ start: null, end: null });
    range = { start: new Date(2024, 4, 11), end: new Date(2024, 4, 10) };
    await render(false);
    expect(host.textContent).toContain("Start date must be before end date");
    expect(host.textContent).not.toContain("All new");
    await act(() => root.unmount());
    host.remove();
  });
});
