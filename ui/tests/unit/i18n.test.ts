import { beforeAll, describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { changeLanguage, i18n, initTranslations } from "../../src/i18n";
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

describe("look-up", () => {
  beforeAll(() => initTranslations("de_DE"));

  it("falls back to English for a language without the key, and to the key itself", () => {
    expect(i18n.t("Common.Save")).toBe("Save");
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
    expect(i18n.t("Files.Delete.Message", { fileName: undefined })).toBe("Are you sure you want to delete ?");
    expect(i18n.t("Files.Delete.Message", { fileName: "a<b>&c.pgn" })).toBe(
      "Are you sure you want to delete a<b>&c.pgn?",
    );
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
    expect(i18n.t("Errors.InvalidHalfmoves")).toBe("Invalid halfmove number");
    await changeLanguage(null);
    expect(localStorage.getItem("lang")).toBe("en_US");
  });
});
