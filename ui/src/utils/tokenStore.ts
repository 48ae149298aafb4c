// Account tokens in the desktop's secret store (the keyring plugin), by account id.
import { invoke } from "../bridge";

/** The stored token of an account, or null when none is stored. Rejects when the store cannot be reached. */
export function readAccountToken(account: string): Promise<string | null> {
  return invoke<string | null>("plugin:keyring|get_token", { account });
}

/** Stores (or replaces) an account's token. Rejects when the store cannot be reached or refuses it. */
export function storeAccountToken(account: string, token: string): Promise<void> {
  return invoke<void>("plugin:keyring|set_token", { account, token });
}

/** Removes an account's token; nothing to remove is not an error. */
export function deleteAccountToken(account: string): Promise<void> {
  return invoke<void>("plugin:keyring|delete_token", { account });
}
