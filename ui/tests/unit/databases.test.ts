import { afterEach, describe, expect, it } from "vitest";
import { importProgressText } from "../../src/components/databases/AddDatabaseCard";
import { nameFromFile } from "../../src/components/databases/AddDatabaseDialog";
import { forgetDatabase, selectViewDatabase, sizeText, viewDatabase } from "../../src/state/databases";

describe("the size text", () => {
  it.each<[number | undefined, string]>([
    [0, "0 Bytes"],
    [undefined, "0 Bytes"],
    [512, "512 Bytes"],
    [1023, "1023 Bytes"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1234567, "1.18 MB"],
    [5 * 1024 ** 3, "5 GB"],
    [3 * 1024 ** 5, "3072 TB"],
  ])("%s bytes read %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("the add dialog's texts", () => {
  it.each([
    ["/home/u/my_big-games.pgn", "My big games"],
    ["/x/already Named.pgn", "Already Named"],
  ])("a chosen %s suggests %j", (path, name) => {
    expect(nameFromFile(path)).toBe(name);
  });

  it("shows the import rate with one decimal, and none before time has passed", () => {
    expect(importProgressText([3000, 2000])).toBe("3000 games, 1500.0 games/s");
    expect(importProgressText([1000, 0])).toBe("1000 games, 0.0 games/s");
  });
});

describe("forgetting a deleted database", () => {
  afterEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });

  it("clears the settings and the view's selection that name it, and only those", () => {
    const gone = "/data/db/Gone.db3";
    const kept = "/data/db/Kept.db3";
    localStorage.setItem("reference-database", JSON.stringify(gone));
    localStorage.setItem("review-database", JSON.stringify(kept));
    const entry = { type: "error", filename: gone, file: gone, error: "x", indexed: false } as const;
    selectViewDatabase(entry);
    sessionStorage.setItem(
      "database-view",
      JSON.stringify({
        state: { ...JSON.parse(sessionStorage.getItem("database-view")!).state, activeTab: "players" },
        version: 0,
      }),
    );
    forgetDatabase(gone);
    expect(JSON.parse(localStorage.getItem("reference-database") ?? "null")).toBeNull();
    expect(JSON.parse(localStorage.getItem("review-database")!)).toBe(kept);
    expect(viewDatabase()).toBeUndefined();
    expect(JSON.parse(sessionStorage.getItem("database-view")!).state.activeTab).toBe("players");
  });
});
