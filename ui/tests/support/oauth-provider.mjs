// A sign-in provider on the loopback service server: "/oauth" sends the browser back to the
// sign-in's redirect address with a code, "/api/token" gives an access token only for the
// verifier whose S256 is the challenge of that code's page, as the service does.
import { createHash, randomBytes } from "node:crypto";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

/** The program that follows the authorisation page, as a user who agrees would. */
export const SIGN_IN_OPENER = join(dirname(fileURLToPath(import.meta.url)), "sign-in-opener.mjs");

const s256 = (verifier) => createHash("sha256").update(verifier).digest("base64url");

/**
 * Serves the sign-in under `prefix` of `services` (startServiceServer); `bridgeArgs` point the
 * bridge's sign-in at it (--sign-in-origin `origin`, --sign-in-opener SIGN_IN_OPENER). `pages` are the authorisation requests' queries, `issued` the
 * tokens given out, `exchanges` the token requests' forms; `deny()` makes the next page send
 * the browser back with an error instead of a code.
 */
export function serveSignIn(services, { prefix = "/lichess", clientId = "qwx.nhmilqe.oct" } = {}) {
  const challenges = new Map();
  const pages = [];
  const issued = [];
  const exchanges = [];
  let denials = 0;
  services.answer(`${prefix}/oauth`, ({ url }) => {
    const query = new URL(url, "http://localhost").searchParams;
    pages.push(Object.fromEntries(query));
    const back = new URL(query.get("redirect_uri"));
    if (denials > 0) {
      denials--;
      back.searchParams.set("error", "access_denied");
    } else {
      const code = `code-${randomBytes(6).toString("hex")}`;
      challenges.set(code, query.get("code_challenge"));
      back.searchParams.set("code", code);
    }
    back.searchParams.set("state", query.get("state"));
    return { status: 302, headers: { Location: back.href }, body: "" };
  });
  services.answer(`${prefix}/api/token`, ({ method, body }) => {
    const form = Object.fromEntries(new URLSearchParams(body));
    exchanges.push(form);
    const challenge = challenges.get(form.code);
    const valid =
      method === "POST" &&
      form.grant_type === "authorization_code" &&
      form.client_id === clientId &&
      !!form.redirect_uri &&
      challenge !== undefined &&
      s256(form.code_verifier ?? "") === challenge;
    if (!valid) return { status: 400, body: { error: "invalid_grant" } };
    challenges.delete(form.code);
    const token = `lio_${randomBytes(12).toString("hex")}`;
    issued.push(token);
    return { body: { token_type: "Bearer", access_token: token, expires_in: 31536000 } };
  });
  const origin = `${services.url}${prefix}`;
  return {
    origin,
    bridgeArgs: ["--sign-in-origin", origin, "--sign-in-opener", SIGN_IN_OPENER],
    pages,
    issued,
    exchanges,
    deny() {
      denials++;
    },
  };
}
