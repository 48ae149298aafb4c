// Opening families: named ranges of ECO codes that a game search can be narrowed to. The
// ranges follow one another from A00 to E99 without gap or overlap.
import type { EcoRange } from "../bindings";

export type OpeningFamily = {
  id: string;
  name: string;
  /** The range as shown: one code, or two joined by "-". */
  ecoRange: string;
  ecoStart: string;
  ecoEnd: string;
  /** The defining moves, as numbered SAN text. */
  moves: string;
};

// [id, name, ECO range, moves], in the order the dialog lists them.
const TABLE: readonly (readonly [string, string, string, string])[] = [
  ["polish", "Polish (Sokolsky) Opening", "A00", "1. b4"],
  ["nimzovich-larsen", "Nimzovich-Larsen Attack", "A01", "1. b3"],
  ["birds", "Bird's Opening", "A02-A03", "1. f4"],
  ["reti", "Réti Opening", "A04-A09", "1. Nf3"],
  ["english", "English Opening", "A10-A39", "1. c4"],
  ["queens-pawn-a40", "Queen's Pawn", "A40-A41", "1. d4"],
  ["modern-averbakh", "Modern Defence, Averbakh System", "A42", "1. d4 d6 2. c4 g6 3. Nc3 Bg7 4. e4"],
  ["old-benoni", "Old Benoni Defence", "A43-A44", "1. d4 c5"],
  ["queens-pawn-game-a45", "Queen's Pawn Game", "A45-A46", "1. d4 Nf6"],
  ["queens-indian-a47", "Queen's Indian Defence", "A47", "1. d4 Nf6 2. Nf3 b6"],
  ["kings-indian-east", "King's Indian, East Indian Defence", "A48-A49", "1. d4 Nf6 2. Nf3 g6"],
  ["queens-pawn-a50", "Queen's Pawn Game", "A50", "1. d4 Nf6 2. c4"],
  ["budapest", "Budapest Defence", "A51-A52", "1. d4 Nf6 2. c4 e5"],
  ["old-indian", "Old Indian Defence", "A53-A55", "1. d4 Nf6 2. c4 d6"],
  ["benoni-a56", "Benoni Defence", "A56", "1. d4 Nf6 2. c4 c5"],
  ["benko-gambit", "Benko Gambit", "A57-A59", "1. d4 Nf6 2. c4 c5 3. d5 b5"],
  ["benoni-a60", "Benoni Defence", "A60-A79", "1. d4 Nf6 2. c4 c5 3. d5 e6"],
  ["dutch", "Dutch Defence", "A80-A99", "1. d4 f5"],
  ["kings-pawn-b00", "King's Pawn Opening", "B00", "1. e4"],
  ["scandinavian", "Scandinavian (Centre Counter) Defence", "B01", "1. e4 d5"],
  ["alekhines", "Alekhine's Defence", "B02-B05", "1. e4 Nf6"],
  ["robatsch", "Robatsch (Modern) Defence", "B06", "1. e4 g6"],
  ["pirc", "Pirc Defence", "B07-B09", "1. e4 d6 2. d4 Nf6 3. Nc3"],
  ["caro-kann", "Caro-Kann Defence", "B10-B19", "1. e4 c6"],
  ["sicilian", "Sicilian Defence", "B20-B99", "1. e4 c5"],
  ["french", "French Defence", "C00-C19", "1. e4 e6"],
  ["kings-pawn-c20", "King's Pawn Game", "C20", "1. e4 e5"],
  ["centre-game", "Centre Game", "C21-C22", "1. e4 e5 2. d4 exd4"],
  ["bishops-opening", "Bishop's Opening", "C23-C24", "1. e4 e5 2. Bc4"],
  ["vienna", "Vienna Game", "C25-C29", "1. e4 e5 2. Nc3"],
  ["kings-gambit", "King's Gambit", "C30-C39", "1. e4 e5 2. f4"],
  ["kings-knight-c40", "King's Knight Opening", "C40", "1. e4 e5 2. Nf3"],
  ["philidor", "Philidor's Defence", "C41", "1. e4 e5 2. Nf3 d6"],
  ["petrov", "Petrov's Defence", "C42-C43", "1. e4 e5 2. Nf3 Nf6"],
  ["kings-pawn-c44", "King's Pawn Game", "C44", "1. e4 e5 2. Nf3 Nc6"],
  ["scotch", "Scotch Game", "C45", "1. e4 e5 2. Nf3 Nc6 3. d4 exd4 4. Nxd4"],
  ["three-knights", "Three Knights Game", "C46", "1. e4 e5 2. Nf3 Nc6 3. Nc3"],
  ["four-knights", "Four Knights, Scotch Variation", "C47-C49", "1. e4 e5 2. Nf3 Nc6 3. Nc3 Nf6 4. d4"],
  ["italian", "Italian Game", "C50", "1. e4 e5 2. Nf3 Nc6 3. Bc4"],
  ["evans-gambit", "Evans Gambit", "C51-C52", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. b4"],
  ["giuoco-piano", "Giuoco Piano", "C53-C54", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. c3"],
  ["two-knights", "Two Knights Defence", "C55-C59", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Nf6"],
  ["ruy-lopez", "Ruy Lopez (Spanish Opening)", "C60-C99", "1. e4 e5 2. Nf3 Nc6 3. Bb5"],
  ["queens-pawn-d00", "Queen's Pawn Game", "D00", "1. d4 d5"],
  ["richter-veresov", "Richter-Veresov Attack", "D01", "1. d4 d5 2. Nc3 Nf6 3. Bg5"],
  ["queens-pawn-d02", "Queen's Pawn Game", "D02", "1. d4 d5 2. Nf3"],
  ["torre-attack", "Torre Attack (Tartakower Variation)", "D03", "1. d4 d5 2. Nf3 Nf6 3. Bg5"],
  ["queens-pawn-d04", "Queen's Pawn Game", "D04-D05", "1. d4 d5 2. Nf3 Nf6 3. e3"],
  ["queens-gambit-d06", "Queen's Gambit", "D06", "1. d4 d5 2. c4"],
  ["qgd-chigorin", "Queen's Gambit Declined, Chigorin Defence", "D07-D09", "1. d4 d5 2. c4 Nc6"],
  ["qgd-slav", "Queen's Gambit Declined Slav Defence", "D10-D15", "1. d4 d5 2. c4 c6"],
  [
    "qgd-slav-alapin",
    "Queen's Gambit Declined Slav Accepted, Alapin Variation",
    "D16",
    "1. d4 d5 2. c4 c6 3. Nf3 Nf6 4. Nc3 dxc4 5. a4",
  ],
  [
    "qgd-slav-czech",
    "Queen's Gambit Declined Slav, Czech Defence",
    "D17-D19",
    "1. d4 d5 2. c4 c6 3. Nf3 Nf6 4. Nc3 dxc4 5. a4 Bf5",
  ],
  ["qga", "Queen's Gambit Accepted", "D20-D29", "1. d4 d5 2. c4 dxc4"],
  ["qgd", "Queen's Gambit Declined", "D30-D42", "1. d4 d5 2. c4 e6"],
  ["qgd-semi-slav", "Queen's Gambit Declined Semi-Slav", "D43-D49", "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Nf3 c6"],
  ["qgd-bg5", "Queen's Gambit Declined, 4.Bg5", "D50-D69", "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5"],
  ["neo-gruenfeld", "Neo-Grünfeld Defence", "D70-D79", "1. d4 Nf6 2. c4 g6 3. f3 d5"],
  ["gruenfeld", "Grünfeld Defence", "D80-D99", "1. d4 Nf6 2. c4 g6 3. Nc3 d5"],
  ["queens-pawn-e00", "Queen's Pawn Game", "E00", "1. d4 Nf6 2. c4 e6"],
  ["catalan", "Catalan, Closed", "E01-E09", "1. d4 Nf6 2. c4 e6 3. g3 d5 4. Bg2"],
  ["queens-pawn-e10", "Queen's Pawn Game", "E10", "1. d4 Nf6 2. c4 e6 3. Nf3"],
  ["bogo-indian", "Bogo-Indian Defence", "E11", "1. d4 Nf6 2. c4 e6 3. Nf3 Bb4+"],
  ["queens-indian", "Queen's Indian Defence", "E12-E19", "1. d4 Nf6 2. c4 e6 3. Nf3 b6"],
  ["nimzo-indian", "Nimzo-Indian Defence", "E20-E59", "1. d4 Nf6 2. c4 e6 3. Nc3 Bb4"],
  ["kings-indian", "King's Indian Defence", "E60-E99", "1. d4 Nf6 2. c4 g6"],
];

export const OpeningFamilies: readonly OpeningFamily[] = TABLE.map(([id, name, ecoRange, moves]) => {
  const [ecoStart, ecoEnd = ecoStart] = ecoRange.split("-");
  return { id, name, ecoRange, ecoStart, ecoEnd, moves };
});

/** A selection of families, by id. */
export type OpeningFamilySelection = ReadonlySet<string>;

/** Every family: the default selection, which filters nothing. */
export const allOpeningFamilyIds = (): Set<string> => new Set(OpeningFamilies.map((f) => f.id));

/**
 * The ECO ranges of the selected families, in table order; none when every family is selected
 * (no filter). An empty selection has no ranges either, so it must not reach a search: the
 * dialog refuses to apply it.
 */
export function ecoRangesOf(selection: OpeningFamilySelection): EcoRange[] {
  const chosen = OpeningFamilies.filter((f) => selection.has(f.id));
  if (chosen.length === OpeningFamilies.length) return [];
  return chosen.map((f) => ({ start: f.ecoStart, end: f.ecoEnd }));
}

/** The families whose name, range or moves hold `text`, compared in lower case; all for "". */
export function searchOpeningFamilies(text: string): OpeningFamily[] {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return [...OpeningFamilies];
  return OpeningFamilies.filter((f) =>
    [f.name, f.ecoRange, f.moves].some((field) => field.toLowerCase().includes(wanted)),
  );
}
