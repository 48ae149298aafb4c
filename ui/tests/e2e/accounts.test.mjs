// The accounts page in Debian's Chromium against the real core and the loopback service server:
// adding accounts, downloading and importing their games (failures import nothing, a rerun
// imports each game once, a range reaching back leaves no duplicate), one download per account
// across pages, tokens of earlier versions, and online game links in the import dialog.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { storedToken } from "../support/keyring.mjs";
import { serveSignIn } from "../support/oauth-provider.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const DOCS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "docs");
const LEGACY_TOKEN = "lip_legacy0secret0token";

describe("the accounts page", () => {
  let bridge;
  let browser;
  let services;
  let provider;
  let page;
  const consoleLines = [];
  before(async () => {
    services = await startServiceServer();
    provider = serveSignIn(services);
    const names = ["lichess", "chesscom", "chesscomSite"];
    bridge = await startBridge([
      ...names.flatMap((name) => ["--service", `${name}=${services.url}/${name}`]),
      ...provider.bridgeArgs,
    ]);
    browser = await openBrowser();
    page = browser.page;
    page.on("console", (message) => consoleLines.push(message.text()));
    await page.goto(bridge.address("/accounts"));
    await page.locator('[data-page="Accounts"]').waitFor();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  const dbFile = (name) => join(bridge.dataFolder, "db", name);
  const gameCount = async (file) =>
    page.evaluate(
      (f) => window.tarvenelBridge.invoke("get_db_info", { file: f }).then((info) => info.game_count),
      file,
    );
  const sessions = () => page.evaluate(() => JSON.parse(localStorage.getItem("sessions") ?? "[]"));
  const card = (id) => page.locator(`[data-account="${id}"]`);
  const figure = (id, label) => card(id).locator(`[data-figure="${label}"]`);
  const notice = (text) => page.locator(".mantine-Notification-root").filter({ hasText: text });
  const closeNotices = async () => {
    for (const close of await page.locator(".mantine-Notification-root button").all())
      await close.click().catch(() => {});
    await eventually(async () => (await page.locator(".mantine-Notification-root").count()) === 0);
  };
  const asked = (path) => services.requests.filter((r) => r.method === "GET" && r.url.startsWith(path));

  const addAccount = async ({ website, username, name }) => {
    await page.getByRole("button", { name: "Add Account" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Account" });
    if (name) await dialog.getByRole("textbox", { name: "Name", exact: true }).fill(name);
    await dialog.getByRole("radio", { name: website }).click();
    await dialog.getByRole("textbox", { name: "Username" }).fill(username);
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.waitFor({ state: "hidden" });
  };
  const download = async (id) => {
    const button = card(id).getByRole("button", { name: "Download games" });
    await eventually(() => button.isEnabled());
    await button.click();
  };
  const downloadEnded = (id) =>
    eventually(async () => (await card(id).locator("[data-download-progress]").count()) === 0);

  it("adds accounts of both services into one group, and refuses bad names and answers", async () => {
    await addAccount({ website: "Lichess", username: "alder_l", name: "Alder" });
    await addAccount({ website: "Chess.com", username: "alder_c", name: "Alder" });
    await card("lichess_alder_l").waitFor();
    await card("chesscom_alder_c").waitFor();
    assert.equal(await page.locator('[data-account-group="Alder"] [data-account]').count(), 2);
    assert.equal(await figure("lichess_alder_l", "Games").innerText(), "4");
    assert.equal(await figure("lichess_alder_l", "Downloaded").innerText(), "0.00%");
    assert.equal(await figure("chesscom_alder_c", "Games").innerText(), "5");
    assert.deepEqual(
      asked("/chesscom/pub/player/").map((r) => r.url),
      ["/chesscom/pub/player/alder_c/stats"],
    );

    // A name that would lead out of the folder never reaches a service; a wrong-shaped answer adds nothing.
    await page.getByRole("button", { name: "Add Account" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Account" });
    await dialog.getByRole("textbox", { name: "Username" }).fill("../evil");
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.getByText('A user name holds only letters, digits, "_" and "-"').waitFor();
    await page.keyboard.press("Escape");
    services.answer("/lichess/api/user/shapeless", {
      body: { id: "shapeless", username: "shapeless", perfs: { blitz: { games: "many" } } },
    });
    await addAccount({ website: "Lichess", username: "shapeless" });
    await notice('Invalid response for "shapeless"').waitFor();
    assert.deepEqual(
      (await sessions()).map((s) => s.lichess?.username ?? s.chessCom.username),
      ["alder_l", "alder_c"],
    );
    await closeNotices();
  });

  it("imports nothing from a refused Lichess download, then the games; asks since the newest game", async () => {
    const db = dbFile("alder_l_lichess.db3");
    services.fail("/lichess/api/games/user/alder_l", { status: 401, body: "Unauthorized" });
    await download("lichess_alder_l");
    await notice("could not be downloaded").waitFor();
    await downloadEnded("lichess_alder_l");
    assert.equal(existsSync(db), false, "a refused download imports nothing");
    await closeNotices();

    await download("lichess_alder_l");
    await eventually(async () => (await figure("lichess_alder_l", "Downloaded").innerText()) === "75.00%");
    assert.equal(await gameCount(db), 3);
    const first = new URL(asked("/lichess/api/games/user/alder_l").at(-1).url, services.url);
    assert.equal(first.searchParams.get("perfType"), "ultraBullet,bullet,blitz,rapid,classical,correspondence");
    assert.equal(first.searchParams.get("since"), null);

    await download("lichess_alder_l");
    await eventually(async () => asked("/lichess/api/games/user/alder_l").length === 3);
    await downloadEnded("lichess_alder_l");
    const next = new URL(asked("/lichess/api/games/user/alder_l").at(-1).url, services.url);
    assert.equal(next.searchParams.get("since"), String(Date.UTC(2024, 4, 1, 10, 0, 0)));
    assert.equal(await gameCount(db), 3);
  });

  it("leaves no duplicate when a chosen range reaches back before the newest game", async () => {
    const db = dbFile("alder_l_lichess.db3");
    await card("lichess_alder_l").locator(".mantine-Accordion-control").click();
    await card("lichess_alder_l").getByRole("button", { name: "Custom" }).click();
    const from = card("lichess_alder_l").getByPlaceholder("From");
    await from.fill("2024-01-01");
    await from.press("Enter");
    const to = card("lichess_alder_l").getByPlaceholder("To");
    await to.fill("2024-05-01");
    await to.press("Enter");
    await download("lichess_alder_l");
    await eventually(async () => asked("/lichess/api/games/user/alder_l").length === 4);
    await downloadEnded("lichess_alder_l");
    const url = new URL(asked("/lichess/api/games/user/alder_l").at(-1).url, services.url);
    const since = Number(url.searchParams.get("since"));
    const until = Number(url.searchParams.get("until"));
    assert.equal(new Date(since).toDateString(), new Date(2024, 0, 1).toDateString());
    // The end date counts to the end of its day.
    assert.equal(until, new Date(2024, 4, 1, 23, 59, 59, 999).getTime());
    assert.equal(await gameCount(db), 3);
  });

  it("imports nothing when a Chess.com archive fails, and each game once on the next run", async () => {
    const db = dbFile("alder_c_chesscom.db3");
    const april = "/chesscom/pub/player/alder_c/games/2024/04";
    services.fail(april, { status: 500 });
    await download("chesscom_alder_c");
    await notice("Failed to fetch Chess.com games from archive: 500").waitFor();
    await downloadEnded("chesscom_alder_c");
    assert.equal(existsSync(db), false);
    await closeNotices();

    services.fail(april, { cut: true });
    await download("chesscom_alder_c");
    await notice('Invalid game data from Chess.com for "alder_c" (archive 2/2)').waitFor();
    await downloadEnded("chesscom_alder_c");
    assert.equal(existsSync(db), false);
    await closeNotices();

    await download("chesscom_alder_c");
    await eventually(async () => (await figure("chesscom_alder_c", "Downloaded").innerText()) === "80.00%");
    assert.equal(await gameCount(db), 4);
    const sites = await page.evaluate(
      (file) =>
        window.tarvenelBridge
          .invoke("get_games", {
            file,
            query: { options: { skipCount: true, page: 1, pageSize: 10, sort: "id", direction: "asc" } },
          })
          .then((answer) => answer.data.map((g) => g.site)),
      db,
    );
    assert.deepEqual(
      sites.sort(),
      [1001, 1002, 1003, 1004].map((n) => `https://www.chess.com/game/live/${n}`),
    );
  });

  it("refuses a second start while the first still runs, after leaving the page and coming back", async () => {
    const route = "/lichess/api/games/user/alder_l";
    const before = asked(route).length;
    const release = services.hold(route);
    await download("lichess_alder_l");
    await eventually(() => asked(route).length === before + 1);
    await page.getByRole("link", { name: "Databases" }).click();
    await page.getByRole("link", { name: "Accounts" }).click();
    await card("lichess_alder_l").locator("[data-download-progress]").waitFor();
    assert.equal(await card("lichess_alder_l").getByRole("button", { name: "Download games" }).isDisabled(), true);
    release();
    await downloadEnded("lichess_alder_l");
    assert.equal(asked(route).length, before + 1);

    await card("chesscom_alder_c").locator(".mantine-Accordion-control").click();
    await card("chesscom_alder_c").getByText("last update:").waitFor();
    // The statistics are the account's own player's, not those of an opponent whose name holds it.
    await page.locator('[data-player-stats="Alder"]').getByText("7 Games").waitFor();
    await page.mouse.move(900, 760);
    mkdirSync(DOCS, { recursive: true });
    await page.screenshot({ path: join(DOCS, "accounts.png") });
  });

  it("keeps an earlier version's token until the key store takes it, and sends it only to the API", async () => {
    const stored = await sessions();
    const legacy = {
      lichess: {
        username: "Birch_L",
        account: { id: "birch_l", username: "Birch_L", perfs: { blitz: { games: 2, rating: 1490, prog: -3 } } },
        accessToken: LEGACY_TOKEN,
      },
      player: "Birch",
      updatedAt: 1,
    };
    await page.evaluate((list) => localStorage.setItem("sessions", JSON.stringify(list)), [...stored, legacy]);
    await page.reload();
    await card("lichess_Birch_L").waitFor();
    // Whether this bridge hosts a key store that takes a token.
    const storeWorks = await page.evaluate(async () => {
      const keyring = (command, args) => window.tarvenelBridge.invoke(`plugin:keyring|${command}`, args);
      try {
        await keyring("set_token", { account: "store-probe", token: "probe" });
        await keyring("delete_token", { account: "store-probe" });
        return true;
      } catch {
        return false;
      }
    });
    const member = async () => (await sessions()).find((s) => s.lichess?.account.id === "birch_l")?.lichess.accessToken;
    if (storeWorks) {
      await eventually(async () => (await member()) === undefined);
      assert.equal(storedToken("birch_l"), LEGACY_TOKEN);
    } else {
      // Without a store the user is told and the member stays, so no token is lost.
      await notice("The key store is not available").waitFor();
      assert.equal(await member(), LEGACY_TOKEN);
    }
    await card("lichess_Birch_L").getByRole("button", { name: "Update stats" }).click();
    await eventually(() => asked("/lichess/api/account").length === 1);
    const [request] = asked("/lichess/api/account");
    assert.equal(request.headers.authorization, `Bearer ${LEGACY_TOKEN}`);
    for (const r of services.requests.filter((r) => r !== request))
      assert.ok(!r.url.includes(LEGACY_TOKEN) && r.headers.authorization !== `Bearer ${LEGACY_TOKEN}`, r.url);
    assert.ok(!bridge.logText().includes(LEGACY_TOKEN), "the log holds no token");
    assert.ok(!consoleLines.some((line) => line.includes(LEGACY_TOKEN)), "the console holds no token");

    // Removing the group removes its account, and Alder's accounts stay.
    await page.locator('[data-account-group="Birch"]').getByRole("button", { name: "Remove group" }).click();
    await eventually(async () => (await sessions()).length === 2);
    assert.equal(await page.locator('[data-account-group="Alder"] [data-account]').count(), 2);
    if (storeWorks) await eventually(() => storedToken("birch_l") === null);
  });

  it("signs in with the browser from the dialog: the token is in the key store and goes only to the API", async () => {
    const account = { id: "cedar_l", username: "Cedar_L", perfs: { blitz: { games: 1, rating: 1710, prog: 4 } } };
    services.answer("/lichess/api/account", { body: account });
    services.answer("/lichess/api/games/user/Cedar_L", {
      type: "application/x-chess-pgn",
      body: '[Event "Rated blitz game"]\n[Site "https://lichess.org/Lg000009"]\n[White "Cedar_L"]\n[Black "Oak"]\n[Result "1-0"]\n[UTCDate "2024.06.01"]\n[UTCTime "08:00:00"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n',
    });
    await page.getByRole("button", { name: "Add Account" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Account" });
    await dialog.getByRole("textbox", { name: "Name", exact: true }).fill("Cedar");
    await dialog.getByRole("radio", { name: "Lichess" }).click();
    await dialog.getByRole("textbox", { name: "Username" }).fill("Cedar_L");
    await dialog.getByText("Login with browser").click();
    assert.equal(await dialog.getByRole("switch", { name: "Login with browser" }).isChecked(), true);
    await dialog.getByRole("button", { name: "Add" }).click();
    await card("lichess_Cedar_L").waitFor();

    assert.equal(provider.issued.length, 1);
    const [token] = provider.issued;
    assert.equal(provider.pages.at(-1).username, "Cedar_L");
    assert.equal(storedToken("cedar_l"), token);
    await download("lichess_Cedar_L");
    await eventually(async () => (await figure("lichess_Cedar_L", "Downloaded").innerText()) === "100.00%");

    // The token travels only in the Authorization header of the account and games requests.
    const carrying = services.requests.filter((r) => r.headers.authorization === `Bearer ${token}`);
    assert.deepEqual(
      carrying.map((r) => r.url.split("?")[0]),
      ["/lichess/api/account", "/lichess/api/games/user/Cedar_L"],
    );
    for (const r of services.requests) {
      const { authorization, ...headers } = r.headers;
      const elsewhere = JSON.stringify([r.url, headers, r.body ?? ""]);
      assert.ok(!elsewhere.includes(token), `the token is outside the Authorization header: ${r.url}`);
      assert.ok(authorization !== `Bearer ${token}` || r.url.startsWith("/lichess/api/"), r.url);
    }
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
    assert.ok(!storage.includes(token), "the page's storage holds no token");
    assert.ok(!bridge.logText().includes(token), "the log holds no token");
    assert.ok(!consoleLines.some((line) => line.includes(token)), "the console holds no token");
    const calls = await bridge.calls();
    assert.ok(calls.some((c) => c.command === "authenticate" && c.ok === "***"));
    assert.ok(!JSON.stringify(calls).includes(token), "the call log holds no token");
  });

  it("imports an online game by its link, and shows what is wrong with a link", async () => {
    await page.goto(bridge.url);
    const open = async () => {
      await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
      const dialog = page.getByRole("dialog", { name: "Import game" });
      await dialog.getByRole("radio", { name: "Online" }).click();
      return dialog;
    };
    let dialog = await open();
    const field = dialog.getByRole("textbox", { name: "Game URL (lichess or chess.com)" });
    await field.fill("https://example.org/game/1");
    await field.press("Enter");
    await dialog.getByText("Not a Lichess or Chess.com game link").waitFor();
    await field.fill("https://lichess.org/Zz9Zz9Zz");
    await field.press("Enter");
    await dialog.getByText("Failed to load lichess game Zz9Zz9Zz").waitFor();
    await field.fill("https://www.chess.com/game/live/123456");
    await dialog.getByRole("button", { name: "Import" }).click();
    await page.locator("[data-header-editor]:visible").waitFor();
    const names = await page
      .locator("[data-header-editor]:visible input")
      .evaluateAll((inputs) => inputs.map((input) => input.value));
    assert.ok(names.includes("alder_c") && names.includes("Pine"), String(names));
    assert.ok(asked("/chesscomSite/callback/live/game/123456").length === 1);
  });
});
