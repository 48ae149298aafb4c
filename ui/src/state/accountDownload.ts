// Downloading an account's games and importing them into its database: one run per account at
// a time, outliving the page that started it. Nothing is imported unless the download
// succeeded; a range reaching back before the newest stored game leaves no duplicate.
import { notifications } from "@mantine/notifications";
import { commands, events } from "../bindings";
import { downloadChessComGames } from "../online/chesscom";
import { downloadLichessGames } from "../online/lichess";
import {
  type AccountKind,
  accountFilePath,
  accountTitle,
  downloadIdOf,
  USERNAME_RULE,
  validUsername,
} from "../online/names";
import { endOfDay } from "../utils/dateRange";
import { unwrapResult } from "../utils/unwrap";
import { databaseWritten } from "./databaseCache";
import { latestGameTime } from "./databaseView";
import { claimDownload, releaseDownload } from "./downloads";

export type AccountDownload = {
  kind: AccountKind;
  username: string;
  /** The account's database, when it has one. */
  database: string | null;
  /** The chosen dates; the end counts to the end of its day. */
  start: Date | null;
  end: Date | null;
  /** Lichess: the games the service has and the database lacks, and the account's token. */
  expected?: number;
  token?: string | null;
  /** Told when the download has ended and the import begins. */
  onImport?: () => void;
  /** Told the text of a failure that ends the run (it is also shown). */
  onError?: (message: string) => void;
};

const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));
const red = (title: string, message: string) => notifications.show({ title, message, color: "red" });

/** How a run ended: "running" when the account's download already ran (the user is told). */
export type DownloadOutcome = "imported" | "running" | "downloadFailed" | "importFailed";

/** Downloads and imports, showing what fails; resolves once the import has ended. */
export async function downloadAccountGames(request: AccountDownload): Promise<DownloadOutcome> {
  const { kind, username, onError } = request;
  if (!validUsername(username)) {
    red("Download failed", USERNAME_RULE);
    onError?.(USERNAME_RULE);
    return "downloadFailed";
  }
  const id = downloadIdOf(kind, username);
  if (!claimDownload(id)) {
    const message = `The games of ${username} are already being downloaded`;
    notifications.show({ title: "Download running", message });
    onError?.(message);
    return "running";
  }
  try {
    const newest = request.database ? await latestGameTime(request.database).catch(() => undefined) : undefined;
    const since = request.start ? request.start.getTime() : (newest ?? null);
    const until = request.end ? endOfDay(request.end).getTime() : null;
    try {
      if (kind === "lichess") {
        const result = await downloadLichessGames(username, since, request.expected ?? 0, request.token, until);
        if (result.status === "error") throw new Error(String(result.error));
      } else await downloadChessComGames(username, since, until);
    } catch (e) {
      const message = `The games of ${username} could not be downloaded: ${describe(e)}`;
      red("Download failed", message);
      onError?.(message);
      return "downloadFailed";
    }
    request.onImport?.();
    const pgn = await accountFilePath(username, kind, ".pgn");
    const database = await accountFilePath(username, kind, ".db3");
    try {
      unwrapResult(
        await commands.convertPgn(
          pgn,
          database,
          since === null ? null : Math.floor(since / 1000),
          accountTitle(username, kind),
          null,
        ),
      );
      // A start before the newest stored game asked again for games the database holds.
      if (request.start && newest !== undefined && request.start.getTime() <= newest)
        unwrapResult(await commands.deleteDuplicatedGames(database));
    } catch (e) {
      console.error(describe(e));
      onError?.(describe(e));
      return "importFailed";
    } finally {
      databaseWritten(database);
    }
    await events.downloadProgress.emit({ id, progress: 100, finished: true }).catch(() => {});
    return "imported";
  } catch (e) {
    red("Download failed", describe(e));
    onError?.(describe(e));
    return "downloadFailed";
  } finally {
    releaseDownload(id);
  }
}
