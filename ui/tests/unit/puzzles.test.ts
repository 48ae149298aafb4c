// Puzzle training: the game phase, the session's statistics, the grading of an entry through
// wrong moves, hints, retries and the solution, and one activity row per graded entry.
import { describe, expect, it } from "vitest";
import { isRightMove } from "../../src/components/puzzles/puzzleMoves";
import {
  ActivityLog,
  type ActivityCalls,
  type Completion,
  gamePhase,
  type Graded,
  gradeFinished,
  gradeRevealed,
  gradeWrongMove,
  type Grade,
  markHinted,
  NO_MARKS,
  type PuzzleRun,
  type PuzzleSessionEntry,
  puzzleSizeText,
  retryEntry,
  sessionStats,
} from "../../src/state/puzzles";
import { parseSquare } from "chessops/util";
import type { Result } from "../../src/bindings";

describe("gamePhase", () => {
  it.each([
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "opening"],
    // Full material, but past move 15.
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 16", "middlegame"],
    // 61 of material: below the opening's 62.
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1B1KBN1 w Qkq - 0 5", "middlegame"],
    // 54 without queens is an endgame; 52 with them is not.
    ["r1b1kbnr/pppppppp/8/8/8/8/PPPPPPPP/R1B1KBNR w - - 0 30", "endgame"],
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 30", "middlegame"],
    // 50 with queens.
    ["1n1qk1n1/pppppppp/8/8/8/8/PPPPPPPP/2RQKR2 w - - 0 40", "endgame"],
    // No full-move field: move 1.
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", "opening"],
    ["8/8/4k3/8/8/4K3/4P3/8 w - - 0 60", "endgame"],
  ])("%s is %s", (fen, phase) => {
    expect(gamePhase(fen)).toBe(phase);
  });
});

const entry = (completion: Completion, rating = 1500): PuzzleSessionEntry => ({
  id: 1,
  fen: "8/8/8/8/8/8/8/8 w - - 0 1",
  moves: ["e2e4", "e7e5"],
  rating,
  rating_deviation: 0,
  popularity: 0,
  nb_plays: 0,
  completion,
});

describe("sessionStats", () => {
  it.each([
    [[], { graded: 0, solved: 0, incorrect: 0, successRate: 0, averageSolvedRating: 0, streak: 0 }],
    [
      [entry("correct", 1000), entry("incorrect", 2000), entry("assisted", 1001), entry("incomplete")],
      { graded: 3, solved: 2, incorrect: 1, successRate: 67, averageSolvedRating: 1000, streak: 1 },
    ],
    // The streak skips ungraded entries and stops at the first incorrect one.
    [
      [
        entry("incorrect"),
        entry("revealed", 1200),
        entry("incomplete"),
        entry("retried", 1300),
        entry("correct", 1400),
      ],
      { graded: 4, solved: 3, incorrect: 1, successRate: 75, averageSolvedRating: 1300, streak: 3 },
    ],
  ])("%#", (entries, expected) => {
    expect(sessionStats(entries)).toMatchObject(expected);
  });

  it("splits the bar by graded kind", () => {
    const { shares } = sessionStats([entry("correct"), entry("correct"), entry("revealed"), entry("incorrect")]);
    expect(shares).toEqual({ correct: 50, assisted: 0, retried: 0, revealed: 25, incorrect: 25 });
  });
});

describe("grading an entry", () => {
  type Step = "wrong" | "retry" | "hint" | "finish" | "reveal";
  const steps: Record<Step, (run: PuzzleRun) => Graded> = {
    wrong: gradeWrongMove,
    retry: (run) => ({ run: retryEntry(run), log: null }),
    hint: (run) => ({ run: markHinted(run), log: null }),
    finish: gradeFinished,
    reveal: gradeRevealed,
  };
  const play = (list: Step[]) => {
    let run: PuzzleRun = {
      entries: [entry("correct"), entry("incomplete")],
      current: 1,
      marks: NO_MARKS,
      wrong: false,
    };
    const logged: Grade[] = [];
    for (const step of list) {
      const graded = steps[step](run);
      run = graded.run;
      if (graded.log) logged.push(graded.log);
    }
    return { completion: run.entries[1].completion, logged, first: run.entries[0].completion };
  };

  it.each<[string, Step[], Completion, Grade[]]>([
    ["solved at once", ["finish"], "correct", ["correct"]],
    ["a wrong move, Try Again, solved", ["wrong", "retry", "finish"], "retried", ["incorrect", "retried"]],
    ["a second wrong move before a retry is not graded again", ["wrong", "wrong"], "incorrect", ["incorrect"]],
    ["a hint", ["hint", "finish"], "assisted", ["assisted"]],
    ["a hint and a wrong move", ["hint", "wrong", "retry", "finish"], "retried", ["incorrect", "retried"]],
    ["the solution", ["hint", "reveal"], "revealed", ["revealed"]],
    ["the solution after a solve", ["finish", "reveal"], "revealed", ["correct", "revealed"]],
    ["solved again after the solution", ["reveal", "retry", "finish"], "revealed", ["revealed", "revealed"]],
    ["a step back after a solve", ["finish", "retry"], "incomplete", ["correct"]],
    ["a step back alone", ["retry"], "incomplete", []],
  ])("%s", (_, list, completion, logged) => {
    const result = play(list);
    expect(result.completion).toBe(completion);
    expect(result.logged).toEqual(logged);
    expect(result.first).toBe("correct");
  });
});

describe("isRightMove", () => {
  const mate = "6k1/5ppp/8/8/8/8/5PPP/R3R1K1 w - - 0 1";
  const move = (from: string, to: string) => ({ from: parseSquare(from)!, to: parseSquare(to)! });
  it.each([
    ["the expected move", move("a1", "a8"), true],
    ["another mate", move("e1", "e8"), true],
    ["another move", move("e1", "e7"), false],
  ])("%s", (_, played, right) => {
    expect(isRightMove(mate, played, "a1a8")).toBe(right);
  });
});

/** An answer the test gives when it likes. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("the activity log", () => {
  const attempt = (kind: Grade, index = 0) => ({
    index,
    entry: entry("incomplete"),
    kind,
    databasePath: "/p/Mates.db3",
    databaseTitle: "Mates.db3",
  });

  function logWith() {
    const calls: string[] = [];
    const inserts: ReturnType<typeof deferred<Result<number, string>>>[] = [];
    const rows = new Map<number, number>();
    const failures: string[] = [];
    const api: ActivityCalls = {
      insert: (a) => {
        calls.push(`insert ${a.completion} ${a.databaseTitle} ${a.localDate}`);
        const answer = deferred<Result<number, string>>();
        inserts.push(answer);
        return answer.promise;
      },
      update: async (id, kind) => {
        calls.push(`update ${id} ${kind}`);
        return { status: "ok", data: null };
      },
    };
    const log = new ActivityLog(
      api,
      { get: (i) => rows.get(i), set: (i, id) => rows.set(i, id) },
      (call, error) => failures.push(`${call} ${error}`),
      () => new Date(2024, 2, 5, 23, 30),
    );
    return { log, calls, inserts, rows, failures };
  }

  it("makes a later grading wait for the entry's insert, then updates that row", async () => {
    const { log, calls, inserts, rows } = logWith();
    const first = log.log(attempt("incorrect"));
    const second = log.log(attempt("retried"));
    const other = log.log(attempt("correct", 1));
    await Promise.resolve();
    expect(calls).toEqual(["insert incorrect Mates 2024-03-05", "insert correct Mates 2024-03-05"]);
    inserts[0].resolve({ status: "ok", data: 41 });
    await first;
    await second;
    expect(calls.slice(2)).toEqual(["update 41 retried"]);
    inserts[1].resolve({ status: "ok", data: 42 });
    await other;
    expect([...rows]).toEqual([
      [0, 41],
      [1, 42],
    ]);
  });

  it("updates the row it finds stored, and reports failures", async () => {
    const { log, calls, inserts, rows, failures } = logWith();
    rows.set(3, 7);
    await log.log(attempt("revealed", 3));
    expect(calls).toEqual(["update 7 revealed"]);
    const failed = log.log(attempt("correct", 4));
    await Promise.resolve();
    inserts[0].resolve({ status: "error", error: "disk full" });
    await failed;
    expect(failures).toEqual(["logPuzzleAttempt failed: disk full"]);
    expect(rows.has(4)).toBe(false);
  });
});

describe("puzzleSizeText", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
  ])("%i bytes read %s", (bytes, text) => {
    expect(puzzleSizeText(bytes)).toBe(text);
  });
});
