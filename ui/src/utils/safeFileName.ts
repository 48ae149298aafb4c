// The one check of a file name that the interface turns into a path: names typed by the user
// and names taken from a catalogue alike. A refused name is a field error, never a path.

export const FILE_NAME_PROBLEMS = ["empty", "separator", "control", "leadingDot", "tooLong", "outside"] as const;
export type FileNameProblem = (typeof FILE_NAME_PROBLEMS)[number];

const MESSAGES: Record<FileNameProblem, string> = {
  empty: "A name is required",
  separator: 'A name cannot hold "/" or "\\"',
  control: "A name cannot hold control characters",
  leadingDot: 'A name cannot begin with "."',
  tooLong: "This name is too long",
  outside: "This name leads outside the folder",
};

export type SafeFileName =
  { ok: true; name: string; path: string } | { ok: false; problem: FileNameProblem; error: string };

// Most Linux file systems end a name at 255 bytes.
const MAX_NAME_BYTES = 255;

const refuse = (problem: FileNameProblem): SafeFileName => ({ ok: false, problem, error: MESSAGES[problem] });

/** The absolute path with "." and ".." segments and repeated separators resolved. */
function normalized(path: string): string {
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}

/**
 * Checks `name` (blanks around it dropped) as the name of a file in `folder`, with
 * `extension` (such as ".pgn") added. Gives the name and the path `folder/name+extension`,
 * or the problem and its message for the field.
 */
export function safeFileName(name: string, folder: string, extension = ""): SafeFileName {
  const trimmed = name.trim();
  if (trimmed === "") return refuse("empty");
  const fileName = trimmed + extension;
  if (/[/\\]/.test(fileName)) return refuse("separator");
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/.test(fileName)) return refuse("control");
  // A leading dot hides the file, and covers "." and "..".
  if (trimmed.startsWith(".")) return refuse("leadingDot");
  if (new TextEncoder().encode(fileName).length > MAX_NAME_BYTES) return refuse("tooLong");
  // The path must name an entry of the folder itself; a relative folder names no place.
  const base = folder.replace(/\/+$/, "");
  const path = `${base}/${fileName}`;
  const parent = normalized(base);
  const expected = parent === "/" ? `/${fileName}` : `${parent}/${fileName}`;
  if (!folder.startsWith("/") || normalized(path) !== expected) return refuse("outside");
  return { ok: true, name: trimmed, path };
}
