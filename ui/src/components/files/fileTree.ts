// The files page's tree as the table shows it: filtered by the search text and the kind,
// sorted at every level, folders first.
import type { FileKind, FileRecord, FileTreeRecord } from "../../state/files";
import type { SortStatus } from "../../state/records";

/** Every file of the tree, at any depth. */
export function treeFiles(records: readonly FileTreeRecord[]): FileRecord[] {
  return records.flatMap((r) => (r.type === "file" ? [r] : treeFiles(r.children)));
}

const folded = (text: string) => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

/** Whether the letters of `query` (blanks ignored) appear in `name` in order, ignoring case
 * and accents: "crbn" finds "Caro-Kann B". */
export function fuzzyMatch(name: string, query: string): boolean {
  const wanted = folded(query).replace(/\s+/g, "");
  const text = folded(name);
  let at = 0;
  for (const letter of wanted) {
    at = text.indexOf(letter, at);
    if (at < 0) return false;
    at++;
  }
  return true;
}

const holds = (path: string, entry: string) => path === entry || path.startsWith(`${entry}/`);

/** Keeps the entries on the way to a matched file: those whose path is part of a matched
 * file's path, at every level. Nothing is filtered without a search text or a kind. */
export function filterTree(
  records: readonly FileTreeRecord[],
  search: string,
  kind: FileKind | null,
): FileTreeRecord[] {
  if (search.trim() === "" && kind === null) return [...records];
  const matched = treeFiles(records)
    .filter((f) => (kind === null || f.metadata.type === kind) && (search.trim() === "" || fuzzyMatch(f.name, search)))
    .map((f) => f.path);
  const keep = (entries: readonly FileTreeRecord[]): FileTreeRecord[] =>
    entries
      .filter((e) => matched.some((path) => holds(path, e.path)))
      .map((e) => (e.type === "directory" ? { ...e, children: keep(e.children) } : e));
  return keep(records);
}

const byName = new Intl.Collator("en", { sensitivity: "base" });

/** Sorts every level: by name, then by the chosen column in the chosen direction, folders
 * before files; folders left without children are dropped. */
export function sortTree(records: readonly FileTreeRecord[], sort: SortStatus): FileTreeRecord[] {
  const sign = sort.direction === "asc" ? 1 : -1;
  const byColumn = (a: FileTreeRecord, b: FileTreeRecord) => {
    if (sort.columnAccessor === "lastModified") {
      const time = (r: FileTreeRecord) => (r.type === "file" ? r.lastModified : 0);
      return sign * (time(a) - time(b));
    }
    return sign * byName.compare(a.name, b.name);
  };
  return records
    .map((r) => (r.type === "directory" ? { ...r, children: sortTree(r.children, sort) } : r))
    .filter((r) => r.type === "file" || r.children.length > 0)
    .sort((a, b) => byName.compare(a.name, b.name))
    .sort(byColumn)
    .sort((a, b) => (a.type === b.type ? 0 : a.type === "directory" ? -1 : 1));
}
