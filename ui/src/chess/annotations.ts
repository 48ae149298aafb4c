// Annotation symbols and their numeric glyphs (NAGs): one table for showing, writing and reading.

export type AnnotationGroup = "basic" | "advantage" | null;

export type AnnotationInfo = {
  name: string;
  group: AnnotationGroup;
  /** A Mantine colour name; symbols without one are shown in gray. */
  color: string;
  nag: number;
  /** Name under "Annotate.", when the symbol has a translation of its own. */
  translationKey: string | null;
};

const row = (name: string, group: AnnotationGroup, color: string | null, nag: number, key: string | null = null) => ({
  name,
  group,
  color: color ?? "gray",
  nag,
  translationKey: key,
});

export const AnnotationSymbols = {
  "": row("None", null, "gray", 0),
  "!!": row("Brilliant", "basic", "cyan", 3),
  "!": row("Good", "basic", "teal", 1),
  "!?": row("Interesting", "basic", "lime", 5),
  "?!": row("Dubious", "basic", "yellow", 6),
  "?": row("Mistake", "basic", "orange", 2),
  "??": row("Blunder", "basic", "red", 4),
  "+-": row("White is winning", "advantage", null, 18, "WhiteWinning"),
  "±": row("White has a clear advantage", "advantage", null, 16, "WhiteAdvantage"),
  "⩲": row("White has a slight advantage", "advantage", null, 14, "WhiteEdge"),
  "=": row("Equal position", "advantage", null, 10, "Equal"),
  "∞": row("Unclear position", "advantage", null, 13, "Unclear"),
  "⩱": row("Black has a slight advantage", "advantage", null, 15, "BlackEdge"),
  "∓": row("Black has a clear advantage", "advantage", null, 17, "BlackAdvantage"),
  "-+": row("Black is winning", "advantage", null, 19, "BlackWinning"),
  N: row("Novelty", null, null, 146, "Novelty"),
  "↑↑": row("Development", null, null, 32, "Development"),
  "↑": row("Initiative", null, null, 36, "Initiative"),
  "→": row("Attack", null, null, 40, "Attack"),
  "⇆": row("Counterplay", null, null, 132, "Counterplay"),
  "=∞": row("With compensation", null, null, 44, "WithCompensation"),
  "⊕": row("Time Trouble", null, null, 138, "TimeTrouble"),
  "∆": row("With the idea", null, null, 140, "WithIdea"),
  "□": row("Only move", null, null, 7, "OnlyMove"),
  "⨀": row("Zugzwang", null, null, 22, "Zugzwang"),
  "⊗": row("Miss", null, "red", 9),
} satisfies Record<string, AnnotationInfo>;

export type Annotation = keyof typeof AnnotationSymbols;

const BASIC: readonly Annotation[] = ["!", "!!", "?", "??", "!?", "?!"];

/** The six move-quality glyphs. */
export function isBasicAnnotation(symbol: string): boolean {
  return (BASIC as readonly string[]).includes(symbol);
}

/** "$n" of a PGN to its symbol; the second glyph of each pair reads as the first. */
export const NagSymbols: Readonly<Record<number, Annotation>> = (() => {
  const map: Record<number, Annotation> = {};
  for (const [symbol, info] of Object.entries(AnnotationSymbols) as [Annotation, AnnotationInfo][])
    if (info.nag !== 0) map[info.nag] = symbol;
  for (const second of [23, 33, 37, 41, 45, 133, 139]) map[second] = map[second - 1];
  return map;
})();

export function nagSymbol(nag: string | number): Annotation {
  const n = typeof nag === "number" ? nag : Number(nag.replace(/^\$/, ""));
  return NagSymbols[n] ?? "";
}

/** The node's list ordered by glyph number, as it is kept. */
export function sortAnnotations(list: Annotation[]): Annotation[] {
  return [...list].sort((a, b) => AnnotationSymbols[a].nag - AnnotationSymbols[b].nag);
}
