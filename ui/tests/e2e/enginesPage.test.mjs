// The engines page in Debian's Chromium against the test bridge and the loopback product
// site: an install from the catalogue that must make the unpacked engine executable, hostile
// catalogue entries and a failed download, Debian's stockfish added as a local engine with an
// option edited, removing one of two engines of one name, the JSON editor, a missing file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { startServiceServer } from "../support/service-server.mjs";

const STOCKFISH = "/usr/games/stockfish";
const SHOTS = process.env.TARVENEL_SCREENSHOTS;

/** A zip holding `file` under `name`, as an archive keeps it: without its permission bits
 * applied on unpacking, so the engine only runs once it is made executable. */
function zipOf(file, name) {
  const script = [
    "import sys, zipfile",
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:",
    "    z.write(sys.argv[2], sys.argv[3])",
  ].join("\n");
  const out = join(process.env.TMPDIR ?? "/tmp", `engine-${process.pid}.zip`);
  execFileSync("python3", ["-c", script, out, file, name]);
  return readFileSync(out);
}

const local = (name, change = {}) => ({
  type: "local",
  name,
  version: "",
  path: STOCKFISH,
  loaded: true,
  settings: [
    { name: "MultiPV", value: 1 },
    { name: "Threads", value: 1 },
    { name: "Hash", value: 16 },
  ],
  ...change,
});

describe("the engines page", () => {
  let bridge;
  let browser;
  let services;
  const stored = () => browser.page.evaluate(() => JSON.parse(localStorage.getItem("engines") ?? "[]"));
  const commandCalls = async (name) => (await bridge.calls()).filter((c) => c.command === name);
  const card = (name) => browser.page.locator(`[data-engine-card="${name}"]`);
  const open = async (engines, search = "") => {
    const { page } = browser;
    await page.goto(bridge.url);
    await page.evaluate((list) => {
      localStorage.clear();
      if (list) localStorage.setItem("engines", JSON.stringify(list));
    }, engines);
    await page.goto(bridge.address(`/engines${search}`));
    await page.locator('[data-page="Engines"] [data-card="add-engine"]').waitFor();
  };

  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge(["--service", `site=${services.url}/site`]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("installs a catalogue engine from a zip, makes it executable and reads its options", async () => {
    const { page } = browser;
    services.answer("/site/files/stockfish-linux.zip", {
      body: zipOf(STOCKFISH, "stockfish/stockfish-linux"),
      type: "application/zip",
    });
    await open(null);
    await bridge.clearCalls();
    await page.locator('[data-card="add-engine"]').click();
    const dialog = page.getByRole("dialog", { name: "Add Engine" });
    const entry = dialog.locator('[data-catalogue="Stockfish"]');
    await entry.waitFor();
    // Only this system's entries, for this processor: one of each pair.
    assert.equal(await dialog.locator("[data-catalogue]").count(), 3);
    assert.match(await entry.innerText(), /Recommended[\s\S]*3500 ELO/i);
    await entry.getByRole("button", { name: "Install" }).click();
    await eventually(async () => (await entry.getByRole("button").innerText()) === "Installed");

    const executable = join(bridge.dataFolder, "engines", "stockfish", "stockfish-linux");
    assert.equal(statSync(executable).mode & 0o777, 0o755);
    const [record] = await stored();
    assert.deepEqual(
      { type: record.type, name: record.name, path: record.path, loaded: record.loaded },
      { type: "local", name: "Stockfish", path: executable, loaded: true },
    );
    assert.deepEqual(
      record.settings.map((s) => s.name),
      ["MultiPV", "Threads", "Hash"],
    );
    const download = (await commandCalls("download_file"))[0];
    assert.equal(download.args.path, join(bridge.dataFolder, "engines"));
    assert.equal(download.args.id, "engine_0");
    const config = (await commandCalls("get_engine_config")).find((c) => c.args.path === executable);
    assert.ok(config && "ok" in config, JSON.stringify(config));
    await page.keyboard.press("Escape");
    await card("Stockfish").waitFor();
  });

  it("refuses a path out of the engines folder and an http link, and shows a failed download", async () => {
    const { page } = browser;
    await open([]);
    await bridge.clearCalls();
    await page.locator('[data-card="add-engine"]').click();
    const dialog = page.getByRole("dialog", { name: "Add Engine" });
    for (const [name, error] of [
      ["Escape", "The engine's path is not a plain path inside the engines folder: ../../bin/escape"],
      ["Plain", "The download link is not a secure address: http://127.0.0.1:9/files/plain"],
    ]) {
      const entry = dialog.locator(`[data-catalogue="${name}"]`);
      await entry.getByRole("button", { name: "Install" }).click();
      await entry.getByRole("alert").filter({ hasText: error }).waitFor();
      assert.equal(await entry.getByRole("button").innerText(), "Install");
    }
    assert.deepEqual(await commandCalls("download_file"), []);

    services.fail("/site/files/stockfish-linux.zip", { drop: true });
    const entry = dialog.locator('[data-catalogue="Stockfish"]');
    await entry.getByRole("button", { name: "Install" }).click();
    await entry.getByRole("alert").waitFor();
    await eventually(async () => (await entry.getByRole("button").innerText()) === "Install");
    assert.ok(await entry.getByRole("button").isEnabled());
    assert.equal((await commandCalls("download_file")).length, 1);
    assert.deepEqual(await commandCalls("set_file_as_executable"), []);
    assert.deepEqual(await commandCalls("get_engine_config"), []);
    assert.deepEqual(await stored(), []);
  });

  it("shows a catalogue that fails or comes in another shape", async () => {
    const { page } = browser;
    const dialog = page.getByRole("dialog", { name: "Add Engine" });
    for (const [failure, text] of [
      [() => services.fail("/site/engines.json", { status: 500 }), "Failed to fetch engines"],
      [() => services.answer("/site/engines.json", { body: { not: "a list" } }), "Invalid response for engines.json"],
      [
        () => services.answer("/site/engines.json", { body: '[{"name": "cut', type: "application/json" }),
        "Invalid response",
      ],
    ]) {
      failure();
      await open([]);
      await page.locator('[data-card="add-engine"]').click();
      await dialog.getByText("Failed to fetch the engine's info from the server.").waitFor();
      await dialog.getByText(text).waitFor();
    }
    services.answer("/site/engines.json", undefined);
  });

  it("adds Debian's stockfish as a local engine and edits its options", async () => {
    const { page } = browser;
    await open([]);
    await page.locator('[data-card="add-engine"]').click();
    const dialog = page.getByRole("dialog", { name: "Add Engine" });
    await dialog.getByRole("tab", { name: "Local" }).click();
    await bridge.queueDialog("open", STOCKFISH);
    await dialog.getByRole("textbox", { name: "Binary file" }).click();
    const name = dialog.getByRole("textbox", { name: "Name" });
    await eventually(async () => /^Stockfish/.test(await name.inputValue()));
    const engineName = await name.inputValue();
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await card(engineName).click();
    await eventually(async () => new URL(page.url()).searchParams.get("selected") === "0");

    const options = page.getByTestId("engine-options");
    const skill = options.getByRole("textbox", { name: "Skill Level" });
    await skill.waitFor();
    await skill.fill("7");
    await eventually(async () => (await stored())[0].settings.some((s) => s.name === "Skill Level" && s.value === 7));
    // Back to its default: an option that is not always kept leaves the list.
    await skill.fill("20");
    await eventually(async () => !(await stored())[0].settings.some((s) => s.name === "Skill Level"));
    await skill.fill("7");
    await eventually(async () => (await stored())[0].settings.at(-1)?.value === 7);
    const [record] = await stored();
    assert.deepEqual(
      record.settings.map((s) => s.name),
      ["MultiPV", "Threads", "Hash", "Skill Level"],
    );
    if (SHOTS) {
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(SHOTS, "engines-page.png") });
    }
  });

  it("removes the selected one of two engines of one name", async () => {
    const { page } = browser;
    await open([local("Twin", { version: "1" }), local("Twin", { version: "2" })], "?selected=1");
    await page.getByTestId("engine-settings-page").getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Remove Engine" }).getByRole("button", { name: "Remove" }).click();
    await eventually(async () => (await stored()).length === 1);
    assert.equal((await stored())[0].version, "1");
    await page.getByText("No engine selected").waitFor();
  });

  it("keeps the JSON editor open on text that is no engine record, and saves a good one", async () => {
    const { page } = browser;
    await open([local("Fish")], "?selected=0");
    await page.getByRole("button", { name: "Edit JSON" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit JSON" });
    const text = dialog.getByRole("textbox");
    for (const bad of ["{ not json", JSON.stringify({ type: "local", name: 3, path: STOCKFISH })]) {
      await text.fill(bad);
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByText("Invalid Configuration").waitFor();
    }
    assert.equal((await stored())[0].name, "Fish");
    await text.fill(JSON.stringify(local("Fish Two", { elo: 3000 })));
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "hidden" });
    await eventually(async () => (await stored())[0].name === "Fish Two");
    assert.match(await card("Fish Two").innerText(), /3000/);
  });

  it("marks an engine whose file is gone, and selects none past the list", async () => {
    const { page } = browser;
    const gone = join(bridge.home, "no-such-engine");
    assert.ok(!existsSync(gone));
    await open(
      [local("Here"), local("Gone", { path: gone }), { type: "chessdb", name: "ChessDB", url: "x" }],
      "?selected=5",
    );
    await card("Gone").getByText("Gone (file missing)").waitFor();
    assert.doesNotMatch(await card("Here").innerText(), /file missing/);
    await page.getByText("No engine selected").waitFor();
    await bridge.clearCalls();
    await page.getByRole("button", { name: "Open folder" }).click();
    await eventually(async () => (await commandCalls("plugin:shell|open")).length === 1);
    assert.equal((await commandCalls("plugin:shell|open"))[0].args.path, join(bridge.dataFolder, "engines"));
  });
});
