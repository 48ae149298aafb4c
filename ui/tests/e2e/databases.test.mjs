// The databases page in Debian's Chromium against the real core: the listing, imports, the
// catalogue from the loopback site, the details panel's writes and their failures.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const game = (i, moves = "1. e4 e5 2. Nf3 Nc6") =>
  `[Event "Club ${i % 7}"]\n[White "White ${i % 50}"]\n[Black "Black ${i % 40}"]\n[Result "1-0"]\n\n${moves} 1-0\n\n`;

describe("the databases page", () => {
  let bridge;
  let browser;
  let services;
  let dbFolder;
  const call = (command, args) =>
    browser.page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const card = (name) => browser.page.locator(`[data-database="${join(dbFolder, name)}"]`);
  const details = () => browser.page.locator("[data-details]");
  const openPage = async () => {
    await browser.page.goto(bridge.address("/databases/"));
    await browser.page.locator('[data-page="Databases"] [data-card="add-database"]').waitFor();
  };
  const notice = (text) => browser.page.getByRole("alert").filter({ hasText: text });
  const commandCalls = async (name) => (await bridge.calls()).filter((c) => c.command === name);

  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge(["--service", `site=${services.url}/site`]);
    browser = await openBrowser();
    dbFolder = join(bridge.dataFolder, "db");
    await browser.page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("imports a PGN file with its progress shown, named after the file", async () => {
    const { page } = browser;
    const pgn = join(bridge.home, "my_big-games.pgn");
    writeFileSync(pgn, Array.from({ length: 3000 }, (_, i) => game(i)).join(""));
    await openPage();
    // Every progress text the card shows, however briefly.
    await page.evaluate(() => {
      window.progressSeen = [];
      new MutationObserver(() => {
        const text = document.querySelector("[data-import-progress]")?.textContent;
        if (text && !window.progressSeen.includes(text)) window.progressSeen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Add new" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await bridge.queueDialog("open", pgn);
    await page.getByRole("textbox", { name: "PGN file" }).click();
    await eventually(async () => (await page.getByRole("textbox", { name: "Name" }).inputValue()) === "My big games");
    await page.getByRole("button", { name: "Convert" }).click();
    await eventually(async () => /My big games[\s\S]*3,000/.test(await card("My big games.db3").innerText()));
    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(
      seen.some((t) => /^(1000|2000|3000) games, \d+\.\d games\/s$/.test(t)),
      `progress shown: ${JSON.stringify(seen)}`,
    );
  });

  it("lists the .db3 files, a damaged one as an error card with its path", async () => {
    const { page } = browser;
    writeFileSync(join(dbFolder, "notes.txt"), "not a database");
    writeFileSync(join(dbFolder, "Broken.db3"), "this is not SQLite ".repeat(100));
    await openPage();
    await card("Broken.db3").waitFor();
    const files = await page.locator("[data-database]").evaluateAll((cards) => cards.map((c) => c.dataset.database));
    assert.deepEqual(files.sort(), [join(dbFolder, "Broken.db3"), join(dbFolder, "My big games.db3")]);
    const broken = await card("Broken.db3").innerText();
    assert.ok(broken.includes(join(dbFolder, "Broken.db3")), broken);
    assert.match(broken, /\?\?\?[\s\S]*\?\?\?/);
    await card("Broken.db3").click();
    await eventually(async () => /There was an error loading this database/.test(await details().innerText()));
  });

  it("refuses a used title, an existing file and unsafe names in the form", async () => {
    const { page } = browser;
    await openPage();
    await bridge.clearCalls();
    await page.getByRole("button", { name: "Add new" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await bridge.queueDialog("open", join(bridge.home, "my_big-games.pgn"));
    await page.getByRole("textbox", { name: "PGN file" }).click();
    const name = page.getByRole("textbox", { name: "Name" });
    await eventually(async () => (await name.inputValue()) !== "");
    for (const [typed, error] of [
      ["My big games", "This name is already used"],
      // A damaged file has no title to compare; its file is there all the same.
      ["Broken", "A database file with this name already exists"],
      ["../Broken", 'A name cannot hold "/" or "\\"'],
      [".hidden", 'A name cannot begin with "."'],
      ["  ", "A name is required"],
    ]) {
      await name.fill(typed);
      await page.getByRole("button", { name: "Convert" }).click();
      await page.getByText(error, { exact: true }).waitFor();
    }
    assert.deepEqual(await commandCalls("convert_pgn"), []);
    await page.keyboard.press("Escape");
  });

  it("installs from the catalogue, never over a file, and shows a failed fetch or download", async () => {
    const { page } = browser;
    const target = join(dbFolder, "Small openings.db3");
    const dialog = page.getByRole("dialog", { name: "Add database" });
    const install = () => dialog.locator('[data-catalogue="Small openings"]').getByRole("button");
    const reopen = async () => {
      await openPage();
      await page.getByRole("button", { name: "Add new" }).click();
    };
    // A smaller database, served as the catalogue's file.
    const source = join(bridge.home, "small.pgn");
    writeFileSync(source, game(1) + game(2) + game(3, ""));
    const made = join(bridge.home, "small.db3");
    await call("convert_pgn", {
      file: source,
      dbPath: made,
      timestamp: null,
      title: "Small openings",
      description: "",
    });
    services.answer("/site/files/small-openings.db3", { body: readFileSync(made), type: "application/octet-stream" });

    services.fail("/site/databases.json", { status: 404 });
    await reopen();
    await dialog.getByText("Failed to fetch the database's info from the server.").waitFor();

    await reopen();
    writeFileSync(target, "someone's file");
    await install().click();
    await dialog.getByText("A database file with this name already exists").waitFor();
    assert.equal(readFileSync(target, "utf8"), "someone's file");
    assert.equal(await install().innerText(), "Install");

    await bridge.queueDialog("ask", true);
    await call("plugin:fs|remove", { path: target, options: { recursive: false } });
    services.fail("/site/files/small-openings.db3", { drop: true });
    await install().click();
    await dialog.getByRole("alert").waitFor();
    await eventually(async () => (await install().innerText()) === "Install" && (await install().isEnabled()));
    assert.equal(existsSync(target), false);

    await install().click();
    await eventually(async () => (await install().innerText()) === "Installed");
    await page.keyboard.press("Escape");
    await eventually(async () => /Small openings[\s\S]*\b3\b/.test(await card("Small openings.db3").innerText()));
  });

  it("sends a title edit to its own database when the selection moves at once", async () => {
    const { page } = browser;
    await openPage();
    await card("Small openings.db3").click();
    await page.getByRole("textbox", { name: "Name" }).fill("Renamed openings");
    await card("My big games.db3").click();
    await eventually(async () => (await card("Small openings.db3").innerText()).includes("Renamed openings"));
    assert.match(await card("My big games.db3").innerText(), /^My big games/);
    const edits = (await commandCalls("edit_db_info")).map((c) => [c.args.file, c.args.title]);
    assert.deepEqual(edits, [[join(dbFolder, "Small openings.db3"), "Renamed openings"]]);
    assert.equal(await page.getByRole("textbox", { name: "Name" }).inputValue(), "My big games");
  });

  it("switches the indexes off and on", async () => {
    const { page } = browser;
    await openPage();
    await card("My big games.db3").click();
    const indexed = page.getByRole("switch", { name: "Indexed" });
    assert.equal(await indexed.isChecked(), true);
    const track = page.getByText("Indexed", { exact: true });
    await track.click();
    await eventually(async () => !(await indexed.isChecked()) && (await indexed.isEnabled()));
    await track.click();
    await eventually(async () => (await indexed.isChecked()) && (await indexed.isEnabled()));
    assert.deepEqual(
      (await bridge.calls()).filter((c) => /_indexes$/.test(c.command)).map((c) => [c.command, c.ok === null]),
      [
        ["delete_indexes", true],
        ["create_indexes", true],
      ],
    );
  });

  it("shows a failed export", async () => {
    const { page } = browser;
    const plain = join(bridge.home, "plain-file");
    writeFileSync(plain, "x");
    await openPage();
    await card("My big games.db3").click();
    await bridge.queueDialog("save", join(plain, "out.pgn"));
    await page.getByRole("button", { name: "Export PGN" }).click();
    assert.match(await notice("Error").innerText(), /Not a directory/);
    // The notice lies over the panel's buttons.
    await notice("Error").locator("button").click();
    await notice("Error").waitFor({ state: "detached" });
    mkdirSync(join(bridge.home, "exports"));
    await bridge.queueDialog("save", join(bridge.home, "exports", "out.pgn"));
    await page.getByRole("button", { name: "Export PGN" }).click();
    await eventually(() => existsSync(join(bridge.home, "exports", "out.pgn")));
    await eventually(
      () => (readFileSync(join(bridge.home, "exports", "out.pgn"), "utf8").match(/\[Event /g) ?? []).length === 3000,
    );
  });

  it("deletes a database after confirmation and forgets it as the reference and review database", async () => {
    const { page } = browser;
    const path = join(dbFolder, "Small openings.db3");
    await openPage();
    await card("Small openings.db3").getByRole("button", { name: "Reference database" }).click();
    await eventually(
      async () => (await page.evaluate(() => localStorage.getItem("reference-database"))) === JSON.stringify(path),
    );
    assert.equal((await commandCalls("clear_games")).length > 0, true);
    await page.evaluate((p) => localStorage.setItem("review-database", JSON.stringify(p)), path);
    await card("Small openings.db3").dblclick();
    await page.waitForURL(/\/databases\/Renamed%20openings$/);
    await page.goto(bridge.address("/databases/"));
    await page.waitForURL(/\/databases\/Renamed%20openings$/);
    // The page is reached past the view's redirect; the selection is put back before the deletion.
    const view = await page.evaluate(() => JSON.parse(sessionStorage.getItem("database-view")));
    assert.equal(view.state.database.file, path);
    await page.evaluate(() => sessionStorage.removeItem("database-view"));
    await openPage();
    await page.evaluate((stored) => sessionStorage.setItem("database-view", JSON.stringify(stored)), {
      ...view,
      state: { ...view.state, activeTab: "players" },
    });
    await card("Small openings.db3").click();
    assert.equal(await page.getByRole("switch", { name: "Reference database" }).isChecked(), true);
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByRole("dialog", { name: "Delete database" }).getByRole("button", { name: "Delete" }).click();
    await card("Small openings.db3").waitFor({ state: "detached" });
    assert.equal(existsSync(path), false);
    const [reference, review, left] = await page.evaluate(() => [
      localStorage.getItem("reference-database"),
      localStorage.getItem("review-database"),
      JSON.parse(sessionStorage.getItem("database-view") ?? "null"),
    ]);
    assert.equal(reference, "null");
    assert.equal(review, "null");
    assert.equal(left.state.database, undefined);
    assert.equal(left.state.activeTab, "players");
    assert.match(await details().innerText(), /No database selected/);
  });
});
