import { describe, expect, it } from "vitest";
import { type FileNameProblem, safeFileName } from "../../src/utils/safeFileName";

describe("safeFileName", () => {
  it.each<[string, string, string, string]>([
    ["Games", "/home/u/Velmora", "/home/u/Velmora/Games.pgn", "Games"],
    ["  Old games ", "/home/u/Velmora/", "/home/u/Velmora/Old games.pgn", "Old games"],
    ["a.b..c", "/home/u/Velmora", "/home/u/Velmora/a.b..c.pgn", "a.b..c"],
    ["Élite 2024 – Round 1", "/home/u/Velmora", "/home/u/Velmora/Élite 2024 – Round 1.pgn", "Élite 2024 – Round 1"],
    ["top", "/", "/top.pgn", "top"],
    ["x", "/home/u/db/../Velmora", "/home/u/db/../Velmora/x.pgn", "x"],
  ])("takes %j in %s as %s", (name, folder, path, kept) => {
    expect(safeFileName(name, folder, ".pgn")).toEqual({ ok: true, name: kept, path });
  });

  it.each<[string, FileNameProblem]>([
    ["", "empty"],
    ["   ", "empty"],
    ["a/b", "separator"],
    ["../escape", "separator"],
    ["/etc/passwd", "separator"],
    ["a\\b", "separator"],
    ["a\u0000b", "control"],
    ["line\nbreak", "control"],
    ["tab\there", "control"],
    ["del\u007f", "control"],
    [".", "leadingDot"],
    ["..", "leadingDot"],
    [".hidden", "leadingDot"],
    ["x".repeat(252), "tooLong"],
    ["é".repeat(126), "tooLong"],
  ])("refuses %j: %s", (name, problem) => {
    const checked = safeFileName(name, "/home/u/Velmora", ".pgn");
    expect(checked).toMatchObject({ ok: false, problem });
    expect(checked.ok || checked.error).toMatch(/\w/);
  });

  it("refuses a name that the extension would carry out of the folder", () => {
    expect(safeFileName("a", "/home/u/Velmora", "/../../b")).toMatchObject({ ok: false, problem: "separator" });
  });

  it.each(["Velmora", "", "./Velmora"])("refuses a folder %j that names no fixed place", (folder) => {
    expect(safeFileName("Games", folder, ".pgn")).toMatchObject({ ok: false, problem: "outside" });
  });

  it("counts the name's length in bytes, extension included", () => {
    expect(safeFileName("x".repeat(251), "/f", ".pgn")).toMatchObject({ ok: true });
    expect(safeFileName("é".repeat(125), "/f", ".pgn")).toMatchObject({ ok: true });
  });
});
