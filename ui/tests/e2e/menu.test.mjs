// The native menu through the test bridge's stand-ins: its description, relabelling, and
// the flows behind its items (clear saved data, open logs, the updater, the links).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";
import { makeSigningKey, startServiceServer } from "../support/service-server.mjs";

const notice = (page, title) => page.getByRole("alert").filter({ hasText: title });
const commandsOf = async (bridge, name) => (await bridge.calls()).filter((c) => c.command === name);

/** The installed menu's labels and accelerators, as "File: New Tab (Ctrl+T)". */
async function menuTexts(bridge) {
  const menus = (await bridge.menu()) ?? [];
  return menus.flatMap((menu) =>
    (menu.items ?? [])
      .filter((item) => item.text !== undefined)
      .map((item) => `${menu.text}: ${item.text}${item.accelerator ? ` (${item.accelerator})` : ""}`),
  );
}

async function open(bridge, browser, path = "/") {
  await browser.page.goto(bridge.address(path));
  await browser.page.locator("[data-page]").first().waitFor();
}

describe("the menu", () => {
  let bridge;
  let browser;
  let services;
  before(async () => {
    services = await startServiceServer();
    bridge = await startBridge([
      "--service",
      `site=${services.url}/site`,
      "--service",
      `contact=${services.url}/contact`,
    ]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.close();
  });

  it("describes the four menus, relabels them for a language and shows a changed accelerator", async () => {
    const { page } = browser;
    await open(bridge, browser);
    await eventually(async () => (await menuTexts(bridge)).includes("File: New Tab (Ctrl+T)"));
    assert.deepEqual(await menuTexts(bridge), [
      "File: New Tab (Ctrl+T)",
      "File: Open File (Ctrl+O)",
      "File: Exit",
      "View: Reload (Ctrl+R)",
      "Help: Documentation",
      "Help: Clear saved data",
      "Help: Open logs",
      "Help: Contact",
      "Help: Check for updates",
      "Help: About",
    ]);
    const edit = (await bridge.menu())[1].items.map((i) => i.item);
    assert.deepEqual(edit, ["Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll"]);
    // After each build the window gets its decorations.
    assert.equal((await commandsOf(bridge, "plugin:window|set_decorations")).at(-1)?.args.value, true);

    const builds = (await commandsOf(bridge, "plugin:menu|new")).length;
    await page.goto(bridge.address("/settings"));
    await page.getByRole("tab", { name: "Appearance" }).click();
    await page.getByRole("textbox", { name: "Language" }).click();
    await page.getByRole("option", { name: "Français" }).click();
    await eventually(async () => (await menuTexts(bridge)).includes("Fichier: Nouvel onglet (Ctrl+T)"));
    assert.ok((await menuTexts(bridge)).includes("Aide: Rechercher des mises à jour"));
    await page.evaluate(() =>
      localStorage.setItem("keybinds", JSON.stringify({ NEW_TAB: { name: "New tab", keys: "ctrl+n" } })),
    );
    await page.reload();
    await eventually(async () => (await menuTexts(bridge)).includes("Fichier: Nouvel onglet (Ctrl+N)"));
    // An unchanged description is not built again: one build for each load and each change.
    assert.equal((await commandsOf(bridge, "plugin:menu|new")).length - builds, 3);
    await page.evaluate(() => localStorage.clear());
  });

  it("New Tab opens one tab; Documentation, Contact and About reach the service addresses", async () => {
    const { page } = browser;
    await open(bridge, browser, "/engines");
    const before = JSON.parse((await page.evaluate(() => sessionStorage.getItem("tabs"))) ?? "[1]").length;
    await bridge.chooseMenu("new_tab");
    await page.locator('[data-page="Board"]').waitFor();
    await eventually(
      async () => JSON.parse(await page.evaluate(() => sessionStorage.getItem("tabs"))).length === before + 1,
    );
    await bridge.clearCalls();
    await bridge.chooseMenu("documentation");
    await bridge.chooseMenu("contact_me");
    await eventually(async () => (await commandsOf(bridge, "plugin:shell|open")).length === 2);
    // Each choice opens its address in a call of its own: the two may reach the bridge in
    // either order.
    assert.deepEqual((await commandsOf(bridge, "plugin:shell|open")).map((c) => c.args.path).sort(), [
      `${services.url}/contact`,
      `${services.url}/site/docs/`,
    ]);
    await bridge.chooseMenu("about");
    const dialog = page.getByRole("dialog", { name: "Tarvenel" });
    await dialog.getByText(/^Version: \d+\.\d+\.\d+/).waitFor();
    await dialog.getByText(/^OS: linux /).waitFor();
    assert.equal(await dialog.getByRole("link").innerText(), new URL(services.url).host);
  });

  it("clears saved data on Yes, after stopping every engine, and keeps it on No", async () => {
    const { page } = browser;
    await open(bridge, browser);
    await page.evaluate(() => {
      localStorage.setItem("piece-set", '"merida"');
      sessionStorage.setItem("tabs", JSON.stringify([{ name: "Kept", value: "0000000a", type: "analysis" }]));
    });
    await bridge.queueDialog("ask", false);
    await bridge.chooseMenu("clear_saved_data");
    await eventually(async () => (await commandsOf(bridge, "plugin:dialog|ask")).length > 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("piece-set")), '"merida"');

    await bridge.clearCalls();
    await bridge.queueDialog("ask", true);
    // Awaited from before the choice: the reload may come before the choice's answer does.
    const reloaded = page.waitForEvent("load");
    await bridge.chooseMenu("clear_saved_data");
    await reloaded;
    await page.locator('[data-page="Board"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("piece-set")), null);
    assert.deepEqual(await page.getByRole("tab", { name: "New Tab" }).count(), 1);
    const calls = (await bridge.calls()).map((c) => c.command);
    const kill = (await commandsOf(bridge, "kill_engines"))[0];
    assert.deepEqual(kill?.args, { tab: "" });
    assert.ok(calls.indexOf("plugin:dialog|ask") < calls.indexOf("kill_engines"));
    assert.ok(calls.indexOf("kill_engines") < calls.indexOf("close_splashscreen"), "stopped before the reload");
  });

  it("sends kill_engines with a closed tab's id", async () => {
    const { page } = browser;
    await open(bridge, browser);
    await page.getByRole("button", { name: "New tab" }).click();
    const [, second] = JSON.parse(await page.evaluate(() => sessionStorage.getItem("tabs")));
    await bridge.clearCalls();
    await page.getByRole("tab", { name: "New Tab" }).nth(1).click({ button: "middle" });
    await eventually(async () => (await commandsOf(bridge, "kill_engines")).length === 1);
    assert.deepEqual((await commandsOf(bridge, "kill_engines"))[0].args, { tab: second.value });
  });

  it("shows where the logs are once they are opened", async () => {
    const { page } = browser;
    await open(bridge, browser);
    await bridge.chooseMenu("logs");
    const shown = notice(page, "Logs");
    await shown.waitFor();
    const path = (await commandsOf(bridge, "plugin:shell|open")).at(-1).args.path;
    assert.match(path, /\/logs\/tarvenel\.log$/);
    assert.match(await shown.innerText(), new RegExp(`Opened logs in ${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  });
});

describe("a failing opener", () => {
  it("shows the error of Open logs, and no claim that they were opened", async () => {
    const bridge = await startBridge(["--opener", "/no/such/opener"]);
    const browser = await openBrowser();
    try {
      await open(bridge, browser);
      await bridge.chooseMenu("logs");
      await notice(browser.page, "Error").waitFor();
      assert.equal(await notice(browser.page, "Logs").count(), 0);
    } finally {
      await browser.close();
      await bridge.stop();
    }
  });
});

describe("the updater", () => {
  let bridge;
  let browser;
  let server;
  const key = makeSigningKey();
  before(async () => {
    server = await startServiceServer();
    bridge = await startBridge(["--update-endpoint", server.endpoint, "--update-key", key.publicKey]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await server?.close();
  });
  const offer = (bytes, signature) =>
    server.offer({ version: "99.0.0", url: `${server.url}/package`, signature, notes: "" }, bytes);

  it("reports no update", async () => {
    await open(bridge, browser);
    server.offer(null);
    await bridge.chooseMenu("check_for_updates");
    await notice(browser.page, "No updates available").waitFor();
  });

  it("installs a signed package after Yes, then restarts", async () => {
    await open(bridge, browser);
    const bytes = Buffer.alloc(300_000, 7);
    offer(bytes, key.signature(bytes));
    await bridge.queueDialog("ask", true);
    await bridge.chooseMenu("check_for_updates");
    await notice(browser.page, "Update complete").waitFor();
    await eventually(async () => (await bridge.state()).restarts === 1);
    const ask = (await commandsOf(bridge, "plugin:dialog|ask")).at(-1);
    assert.match(ask.args.message, /^Version 99\.0\.0 is available \(you have \d+\.\d+\.\d+\)/);
  });

  it("refuses a badly signed package and says why", async () => {
    await open(bridge, browser);
    const bytes = Buffer.alloc(1000, 1);
    offer(bytes, key.signature(Buffer.alloc(1000, 2)));
    await bridge.queueDialog("ask", true);
    await bridge.chooseMenu("check_for_updates");
    const failed = notice(browser.page, "Update failed");
    await failed.waitFor();
    assert.match(await failed.innerText(), /signature could not be verified/);
    await bridge.waitForLog(/\[updater\] check or download failed: /);
    assert.equal((await bridge.state()).restarts, 1);
  });
});
