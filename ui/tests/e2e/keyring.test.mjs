// Account tokens in Debian's Chromium through the page's bridge against a real secret store
// (the test runs under tests/shell/with_keyring.sh, as its ctest entry does), and the sign-in
// with the browser against a provider on loopback: the token reaches the page and the store,
// and neither the call log nor the log holds it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";
import { storedToken } from "../support/keyring.mjs";
import { serveSignIn } from "../support/oauth-provider.mjs";
import { callInPage } from "../support/page-module.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const STORE = "utils/tokenStore.ts";

describe("account tokens", () => {
  let services;
  let provider;
  let bridge;
  let browser;
  const store = (name, ...args) => callInPage(browser.page, STORE, name, ...args);
  const keyringCalls = async () => (await bridge.calls()).filter((c) => c.command.startsWith("plugin:keyring|"));
  const nowhere = async (secret) => {
    const calls = JSON.stringify(await bridge.calls());
    assert.ok(!calls.includes(secret), `the call log holds the token: ${calls}`);
    assert.ok(!bridge.logText().includes(secret), "the log holds the token");
    const storage = await browser.page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
    assert.ok(!storage.includes(secret), "the page's storage holds the token");
  };

  before(async () => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error("run this under tests/shell/with_keyring.sh");
    services = await startServiceServer();
    provider = serveSignIn(services);
    bridge = await startBridge(["--service", `lichess=${services.url}/lichess`, ...provider.bridgeArgs]);
    browser = await openBrowser();
    await browser.page.goto(bridge.url);
    await bridge.waitForLog(/The user interface has started/);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("stores, replaces and deletes a token by account, as the secret store sees it", async () => {
    await bridge.clearCalls();
    assert.equal(await store("readAccountToken", "first-account"), null);
    await store("storeAccountToken", "first-account", "lio_first_1");
    await store("storeAccountToken", "first-account", "lio_first_2");
    await store("storeAccountToken", "second-account", "lio_second_1");
    assert.equal(await store("readAccountToken", "first-account"), "lio_first_2");
    assert.equal(storedToken("first-account"), "lio_first_2");

    await store("deleteAccountToken", "first-account");
    assert.equal(await store("readAccountToken", "first-account"), null);
    assert.equal(storedToken("first-account"), null);
    assert.equal(storedToken("second-account"), "lio_second_1");
    // Nothing to delete is no failure.
    await store("deleteAccountToken", "first-account");

    const calls = await keyringCalls();
    assert.deepEqual(
      calls.map((c) => [c.command.split("|")[1], c.args.account, c.args.token ?? null, "ok" in c ? c.ok : c.error]),
      [
        ["get_token", "first-account", null, null],
        ["set_token", "first-account", "***", null],
        ["set_token", "first-account", "***", null],
        ["set_token", "second-account", "***", null],
        ["get_token", "first-account", null, "***"],
        ["delete_token", "first-account", null, null],
        ["get_token", "first-account", null, null],
        ["delete_token", "first-account", null, null],
      ],
    );
    for (const token of ["lio_first_1", "lio_first_2", "lio_second_1"]) await nowhere(token);
  });

  it("refuses bad arguments with the plugin's text", async () => {
    const refused = await store("storeAccountToken", "some-account", "").then(
      () => "stored",
      (e) => e,
    );
    assert.match(String(refused), /invalid args `token`/);
    assert.equal(storedToken("some-account"), null);
  });

  it("signs in with the browser against the provider: the page gets the token and nothing logs it", async () => {
    await bridge.clearCalls();
    const answer = await browser.page.evaluate(() =>
      window.tarvenelBridge.invoke("authenticate", { username: "Magnus Carlsen" }),
    );
    assert.equal(provider.issued.length, 1);
    assert.equal(answer, provider.issued[0]);
    assert.equal(provider.pages[0].username, "Magnus Carlsen");
    assert.equal(provider.pages[0].code_challenge_method, "S256");
    assert.match(provider.pages[0].redirect_uri, /^http:\/\/127\.0\.0\.1:\d+\/callback$/);

    await store("storeAccountToken", "magnus-id", answer);
    assert.equal(storedToken("magnus-id"), answer);
    const signIn = (await bridge.calls()).find((c) => c.command === "authenticate");
    assert.equal(signIn.ok, "***");
    assert.match(bridge.logText(), new RegExp(`OAuth token received, length=${answer.length}`));
    await nowhere(answer);
  });
});
