// Player statistics and the rating-list dialog in Debian's Chromium against the real core and
// the loopback service server: a player of a small database made by the core's own import,
// and the dialog of the header block for names that need encoding, a missing player and a
// failing service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { answerFideSearches } from "../support/fide-answers.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const headerGame = (white, black) =>
  `[Event "Club"]\n[White "${white}"]\n[Black "${black}"]\n[Result "*"]\n\n1. e4 e5 *\n`;

describe("the rating-list dialog of the header block", () => {
  let bridge;
  let browser;
  let services;
  let page;
  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge([
      "--service",
      `lichess=${services.url}/lichess`,
      "--service",
      `fide=${services.url}/fide`,
    ]);
    browser = await openBrowser();
    page = browser.page;
    await page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  const importGame = async (pgn) => {
    const newTab = page.getByRole("button", { name: "New tab" });
    if ((await page.locator('[data-page="Launcher"]:visible').count()) === 0) await newTab.click();
    await page.locator('[data-page="Launcher"]:visible [data-card="import"]').getByRole("button").click();
    const dialog = page.getByRole("dialog", { name: "Import game" });
    await dialog.getByRole("textbox", { name: "PGN game" }).fill(pgn);
    await dialog.getByRole("button", { name: "Import" }).click();
    await page.locator("[data-header-editor]:visible").waitFor();
  };
  const dialog = () => page.getByRole("dialog", { name: "FIDE Player Info" });
  const lookUp = async (side) => {
    await page.locator(`[data-header-editor]:visible [data-fide-label="${side}"]`).click();
    await dialog().waitFor();
    await eventually(async () => !(await dialog().innerText()).includes("Loading..."));
    return dialog().innerText();
  };
  const close = async () => {
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "hidden" });
  };
  const searched = () =>
    services.requests
      .filter((r) => r.method === "GET" && r.url.startsWith("/lichess/api/fide/"))
      .map((r) => new URL(r.url, services.url));

  it("looks up names holding ',', '&' and '#' whole, and links the profile of a numeric id", async () => {
    answerFideSearches(services);
    await importGame(headerGame("Carlsen, Magnus", "Smith & Jones"));

    const white = await lookUp("White");
    assert.match(white, /Carlsen, Magnus\s*GM/);
    assert.doesNotMatch(white, /Closest match/);
    assert.match(white, /Sex: M[\s\S]*Born: 1990/);
    assert.match(white, /Standard\s*2831[\s\S]*Rapid\s*2823[\s\S]*Blitz\s*2886/);
    assert.equal(await dialog().locator('[data-federation="NOR"]').getAttribute("aria-label"), "Norway");
    await bridge.clearCalls();
    await dialog().getByRole("link", { name: "FIDE profile" }).click();
    await eventually(async () => (await bridge.calls()).some((c) => c.command === "plugin:shell|open"));
    const opened = (await bridge.calls()).filter((c) => c.command === "plugin:shell|open").map((c) => c.args.path);
    assert.deepEqual(opened, [`${services.url}/fide/profile/1503014`]);
    await close();

    const black = await lookUp("Black");
    assert.match(black, /Smith, Anna/);
    assert.match(black, /Closest match to Smith & Jones/);
    assert.match(black, /Standard\s*1850[\s\S]*Rapid\s*Not Rated[\s\S]*Blitz\s*Not Rated/);
    assert.equal(await dialog().locator('[data-federation="ENG"]').getAttribute("aria-label"), "England");
    await close();

    await importGame(headerGame("Player #2", "1503014"));
    const hashed = await lookUp("White");
    assert.match(hashed, /Player #2/);
    // An id that is not a number gives no profile link.
    assert.equal(await dialog().getByRole("link", { name: "FIDE profile" }).count(), 0);
    await close();
    assert.match(await lookUp("Black"), /Carlsen, Magnus/);
    await close();

    assert.deepEqual(
      searched().map((u) => [u.pathname, u.searchParams.get("q")]),
      [
        ["/lichess/api/fide/player", "Carlsen, Magnus"],
        ["/lichess/api/fide/player", "Smith & Jones"],
        ["/lichess/api/fide/player", "Player #2"],
        ["/lichess/api/fide/player/1503014", null],
      ],
    );
    assert.ok(
      services.requests.filter((r) => r.method === "GET").every((r) => r.headers.accept === "application/json"),
    );
  });

  it("says when no player is found, and shows a failing service as an error", async () => {
    services.clear();
    answerFideSearches(services);
    await importGame(headerGame("Nobody Known", "999"));
    assert.match(await lookUp("White"), /Player not found/);
    await close();
    assert.match(await lookUp("Black"), /Player not found/);
    await close();

    services.fail("/lichess/api/fide/player");
    const failed = await lookUp("White");
    assert.match(failed, /There was an error searching for Nobody Known\n.*500/);
    assert.doesNotMatch(failed, /Player not found/);
    await close();
    assert.deepEqual(browser.errors, []);
  });
});
