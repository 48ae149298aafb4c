// The secret store as libsecret's own tool sees it, for tests run under tests/shell/with_keyring.sh.
import { execFileSync } from "node:child_process";

/** The token the store holds for the account under the program's schema; null for none. */
export function storedToken(account) {
  try {
    return execFileSync("secret-tool", ["lookup", "xdg:schema", "org.tarvenel.app.AccountToken", "account", account], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch {
    return null;
  }
}
