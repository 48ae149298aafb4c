// The online services out of reach, in Debian's Chromium against the real core: every service
// points at a loopback port that nothing listens on, and each failed request says that the
// service could not be reached, and why, never that the account or the answer is missing.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";

const TAB = "0a1b2c3d";
const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

/** A loopback port that was free a moment ago and is closed now. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe("online services out of reach", () => {
  let bridge;
  let browser;
  let page;
  let host;
  before(async () => {
    host = `127.0.0.1:${await closedPort()}`;
    const names = ["lichess", "chesscom", "explorer"];
    bridge = await startBridge(names.flatMap((name) => ["--service", `${name}=http://${host}/${name}`]));
    browser = await openBrowser();
    page = browser.page;
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  const unreached = () => new RegExp(`^Could not reach ${host.replaceAll(".", "\\.")}: no answer \\(`);

  it("adding an account says the service could not be reached, for either service", async () => {
    await page.goto(bridge.address("/accounts"));
    for (const website of ["Lichess", "Chess.com"]) {
      await page.getByRole("button", { name: "Add Account" }).click();
      const dialog = page.getByRole("dialog", { name: "Add Account" });
      await dialog.getByRole("radio", { name: website }).click();
      await dialog.getByRole("textbox", { name: "Username" }).fill("alder");
      await dialog.getByRole("button", { name: "Add" }).click();
      const notice = page.locator(".mantine-Notification-root").filter({ hasText: `${website} account` });
      await notice.waitFor();
      const text = await notice.locator(".mantine-Notification-description").innerText();
      assert.match(text, unreached(), website);
      await notice.getByRole("button").click();
      await page.keyboard.press("Escape");
    }
  });

  it("the explorer says the service could not be reached", async () => {
    await page.goto(bridge.url);
    await page.evaluate(
      ({ tab, fen }) => {
        const root = {
          fen,
          move: null,
          san: null,
          halfMoves: 0,
          children: [],
          score: null,
          shapes: [],
          annotations: [],
          comment: "",
        };
        const headers = { id: 0, fen, white: "", black: "", event: "", site: "", result: "*" };
        const game = {
          state: { dirty: false, position: [], root, headers, report: { inProgress: false } },
          version: 0,
        };
        sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis Board", value: tab, type: "analysis" }]));
        sessionStorage.setItem("activeTab", JSON.stringify(tab));
        sessionStorage.setItem(tab, JSON.stringify(game));
      },
      { tab: TAB, fen: START },
    );
    await page.reload();
    await page.getByRole("tab", { name: "Database", exact: true }).click();
    const panel = page.locator("[data-database-panel]");
    await panel.getByText("Lichess masters", { exact: true }).click();
    const error = panel.locator("[data-online-error]");
    await error.waitFor();
    assert.match(await error.innerText(), unreached());
  });
});
