// The access tokens of Lichess accounts, kept in the desktop's key store by account id. Without
// a store a new token lasts this run only, and the user is told; a token an earlier version
// left in the setting stays there until the store has taken it. A token is never logged.
import { notifications } from "@mantine/notifications";
import { getDefaultStore } from "jotai";
import { deleteAccountToken, readAccountToken, storeAccountToken } from "../utils/tokenStore";
import { isLichess } from "./accounts";
import { sessionsAtom } from "./settings";

const runTokens = new Map<string, string>();
let toldNoStore = false;

function tellNoStore(message: string) {
  if (toldNoStore) return;
  toldNoStore = true;
  notifications.show({ title: "The key store is not available", message, color: "yellow", autoClose: false });
}

const legacyToken = (id: string): string | null => {
  for (const s of getDefaultStore().get(sessionsAtom))
    if (isLichess(s) && s.lichess.account.id === id && s.lichess.accessToken) return s.lichess.accessToken;
  return null;
};

/** The token of a Lichess account, or null when it has none. */
export async function accountToken(id: string): Promise<string | null> {
  const kept = runTokens.get(id);
  if (kept) return kept;
  try {
    const stored = await readAccountToken(id);
    if (stored) return stored;
  } catch {
    // No store: a token of this run or of the setting may still be there.
  }
  return legacyToken(id);
}

/** Keeps a new token: in the store, or for this run when the store fails (the user is told). */
export async function keepAccountToken(id: string, username: string, token: string): Promise<"stored" | "run"> {
  try {
    await storeAccountToken(id, token);
    runTokens.delete(id);
    return "stored";
  } catch {
    runTokens.set(id, token);
    toldNoStore = false;
    tellNoStore(`The sign-in of ${username} lasts until Tarvenel closes: its token could not be stored.`);
    return "run";
  }
}

/** Forgets the token of an account, in the store and in this run. */
export async function forgetAccountToken(id: string) {
  runTokens.delete(id);
  try {
    await deleteAccountToken(id);
  } catch {
    // No store: nothing was stored.
  }
}

/**
 * Moves the tokens that earlier versions kept in the setting into the store; a member goes from
 * the setting only once the store confirms the write.
 */
export async function moveLegacyTokens() {
  const store = getDefaultStore();
  const legacy = new Map<string, string>();
  for (const s of store.get(sessionsAtom))
    if (isLichess(s) && s.lichess.accessToken) legacy.set(s.lichess.account.id, s.lichess.accessToken);
  for (const [id, token] of legacy) {
    try {
      await storeAccountToken(id, token);
    } catch {
      tellNoStore("A Lichess sign-in stays in the settings until the key store can keep it.");
      continue;
    }
    store.set(sessionsAtom, (sessions) =>
      sessions.map((s) => {
        if (!isLichess(s) || s.lichess.account.id !== id || s.lichess.accessToken !== token) return s;
        // eslint-disable-next-line @typescript-eslint/no-unused-vars
        const { accessToken, ...rest } = s.lichess;
        return { ...s, lichess: rest };
      }),
    );
  }
}
