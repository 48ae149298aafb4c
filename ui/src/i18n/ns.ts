/** A translation table: a flat map from the whole key to its text. */
export type Table = Record<string, string>;

/** The keys of one namespace, written by their names: "On" in "Common" is "Common.On". */
export function ns(namespace: string, texts: Record<string, string>): Table {
  return Object.fromEntries(Object.entries(texts).map(([name, text]) => [`${namespace}.${name}`, text]));
}
