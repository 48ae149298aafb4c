// The ready-made repertoires offered in the hub, and the text of a new empty repertoire.
import type { Color } from "../../chess/tree";

export type StarterRepertoire = {
  name: string;
  colour: Color;
  description: string;
  lineCount: number;
  pgn: string;
};

/** The tags of a repertoire file: the repertoire's side plays as "Player". */
function repertoireTags(event: string, colour: Color): string {
  const player = (side: Color) => (side === colour ? "Player" : "Opponent");
  return [
    `[Event "${event}"]`,
    '[Site ""]',
    '[Date "????.??.??"]',
    '[Round ""]',
    `[White "${player("white")}"]`,
    `[Black "${player("black")}"]`,
    '[Result "*"]',
    `[Orientation "${colour}"]`,
  ].join("\n");
}

const starter = (
  name: string,
  colour: Color,
  description: string,
  lineCount: number,
  moves: string,
): StarterRepertoire => ({
  name,
  colour,
  description,
  lineCount,
  pgn: `${repertoireTags(name, colour)}\n\n${moves}\n`,
});

export const STARTER_REPERTOIRES: readonly StarterRepertoire[] = [
  starter(
    "Italian Game",
    "white",
    "Classic opening with 3.Bc4 — Giuoco Piano and Evans Gambit",
    3,
    "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 (3... Nf6 4. d3 Be7 5. O-O O-O *) 4. c3 Nf6 5. d4 exd4 6. cxd4 Bb4+ 7. Bd2 (7. Nc3 Nxe4 8. O-O Bxc3 9. bxc3 *) 7... Bxd2+ 8. Nbxd2 *",
  ),
  starter(
    "Spanish Game",
    "white",
    "Ruy Lopez with Morphy Defence main line",
    3,
    "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 (5... b5 6. Bb3 Bc5 7. c3 d6 *) 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 *",
  ),
  starter(
    "Queen's Gambit",
    "white",
    "1.d4 d5 2.c4 with Accepted and Declined lines",
    3,
    "1. d4 d5 2. c4 e6 (2... dxc4 3. e4 e5 4. Nf3 exd4 5. Bxc4 *) (2... c6 3. Nf3 Nf6 4. Nc3 e6 5. e3 *) 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 *",
  ),
  starter(
    "French Defence",
    "black",
    "Solid reply to 1.e4 with Winawer and Classical",
    3,
    "1. e4 e6 2. d4 d5 3. Nc3 Bb4 (3... Nf6 4. Bg5 Be7 5. e5 Nfd7 6. Bxe7 Qxe7 *) (3... dxe4 4. Nxe4 Nd7 5. Nf3 Ngf6 *) 4. e5 c5 5. a3 Bxc3+ 6. bxc3 Ne7 *",
  ),
  starter(
    "Sicilian Defence",
    "black",
    "Sharp counter-attacking reply — Najdorf main line",
    3,
    "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Be3 e5 (6... e6 7. f3 b5 *) (6... Ng4 7. Bg5 h6 8. Bh4 g5 9. Bg3 Bg7 *) 7. Nb3 Be7 *",
  ),
  starter(
    "Caro-Kann",
    "black",
    "Solid and reliable against 1.e4 — Classical and Advance",
    3,
    "1. e4 c6 2. d4 d5 3. Nc3 dxe4 (3... e6 4. Nf3 Bb4 5. Bd3 *) 4. Nxe4 Bf5 (4... Nd7 5. Nf3 Ngf6 6. Nxf6+ Nxf6 *) 5. Ng3 Bg6 6. h4 h6 7. Nf3 Nd7 8. h5 Bh7 *",
  ),
];

/** A new repertoire of one colour, without moves. */
export const emptyRepertoirePgn = (colour: Color) => `${repertoireTags("", colour)}\n\n*\n`;
