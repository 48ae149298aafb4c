import { beforeAll, describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { changeLanguage, i18n, initTranslations, TABLES } from "../../src/i18n";
import { keysOf, SHARED_KEYS } from "../../src/i18n/keys";
import { LANGUAGES } from "../../src/state/settings";
import { positionErrorKey } from "../../src/utils/positionError";

const NAMESPACES: [string, number][] = [
  ["Common", 50],
  ["GoMode", 4],
  ["Annotate", 24],
  ["RichText", 15],
  ["TimeControl", 6],
  ["Menu", 19],
  ["Update", 23],
  ["SideBar", 8],
  ["Tab", 1],
  ["Home", 26],
  ["Board", 68],
  ["Review", 79],
  ["PuzzleGen", 139],
  ["Engines", 21],
  ["Databases", 27],
  ["Errors", 14],
  ["Fen", 6],
  ["Files", 14],
  ["Settings", 89],
  ["PgnInput", 6],
  ["Puzzle", 53],
  ["PuzzleActivity", 36],
  ["QuickPuzzle", 20],
  ["DateRange", 10],
  ["Repertoire", 16],
  ["OpeningFamilies", 10],
];

describe("the English table", () => {
  it("holds every key of its 26 namespaces, each with a text", () => {
    const keys = Object.keys(en);
    expect(keys).toHaveLength(784);
    for (const [namespace, count] of NAMESPACES)
      expect(
        keys.filter((k) => k.startsWith(`${namespace}.`)),
        namespace,
      ).toHaveLength(count);
    for (const [key, text] of Object.entries(en)) expect(text.trim(), key).not.toBe("");
  });
});

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("the other tables", () => {
  const others = LANGUAGES.filter((code) => code !== "en_US");
  // Keys each language holds beyond the shared ones.
  const sizes: Record<string, number> = { fr_FR: 373, ru_RU: 375, ko_KR: 377 };
  for (const code of ["zh_TW", "nb_NO", "es_ES", "tr_TR", "de_DE"]) sizes[code] = 328;

  it("share 327 keys, all of them English keys", () => {
    expect(SHARED_KEYS).toHaveLength(327);
    for (const key of SHARED_KEYS) expect(en[key], key).toBeDefined();
  });

  it.each(others)("%s holds exactly its keys, each with a text and the English placeholders", (code) => {
    const table = TABLES[code];
    expect(table, code).toBeDefined();
    expect(Object.keys(table).sort()).toEqual(keysOf(code).sort());
    expect(Object.keys(table)).toHaveLength(sizes[code] ?? 327);
    for (const [key, text] of Object.entries(table)) {
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(en[key]));
    }
  });

  it("has no table for en_US, which reads the English one", () => {
    expect(TABLES.en_US).toBeUndefined();
  });
});

describe("look-up", () => {
  beforeAll(() => initTranslations("de_DE"));

  it("reads German, falls back to English for a key German lacks, and to the key itself", () => {
    expect(i18n.t("Common.Save")).toBe("Speichern");
    // Registered under its full code: no "de" is derived from it.
    expect(i18n.languages).toEqual(["de_DE", "en"]);
    expect(i18n.t("PuzzleGen.AnalysingGames", { count: 4 })).toBe("Analysing 4 games in parallel");
    expect(i18n.t("No.Such.Key")).toBe("No.Such.Key");
  });

  it("fills placeholders; one not passed stays, one passed without a value empties", () => {
    const full = i18n.t("Update.DownloadProgress", {
      percent: 50,
      downloaded: "1 MB",
      total: "2 MB",
      timeRemaining: "3 s",
    });
    expect(full).toBe("50% (1 MB / 2 MB) - 3 s remaining");
    expect(i18n.t("Update.DownloadProgress", { percent: 50, downloaded: "1 MB", total: "2 MB" })).toBe(
      "50% (1 MB / 2 MB) - {{timeRemaining}} remaining",
    );
    expect(i18n.t("Files.Delete.Message", { fileName: undefined })).toBe("Möchtest du  wirklich löschen?");
    // Values appear as written: texts are shown as plain text, never as HTML.
    expect(i18n.t("Files.Delete.Message", { fileName: "a<b>&c.pgn" })).toBe("Möchtest du a<b>&c.pgn wirklich löschen?");
  });

  it("names position errors by their keys", () => {
    expect(i18n.t(positionErrorKey(new Error("ERR_KINGS")))).toBe("Invalid number of kings");
    expect(positionErrorKey(new Error("ERR_HALFMOVES"))).toBe("Errors.InvalidHalfmoves");
    expect(positionErrorKey("something else")).toBe("Errors.Unknown");
  });

  it("changes the language at once and stores it as plain text", async () => {
    await changeLanguage("fr_FR");
    expect(i18n.language).toBe("fr_FR");
    expect(localStorage.getItem("lang")).toBe("fr_FR");
    expect(i18n.t("Errors.InvalidHalfmoves")).toBe("Nombre de demi-coups invalide");
    await changeLanguage("pt_PT");
    expect(i18n.t("Errors.InvalidHalfmoves")).toBe("Invalid halfmove number");
    await changeLanguage(null);
    expect(i18n.t("Common.Save")).toBe("Save");
    expect(localStorage.getItem("lang")).toBe("en_US");
  });
});
