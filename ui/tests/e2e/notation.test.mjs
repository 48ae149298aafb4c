// The analysis tab's notation and annotation in Debian's Chromium against the test bridge:
// variations, comments as Markdown, the annotation keys, comments that try to run code, fast
// typing into a file's game under auto-save, and a file's annotated game with empty lines
// between its notes shown and saved whole.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { eventually, startBridge } from "../support/bridge.mjs";

const TAB = "a0a0c0de";
const SHOTS = process.env.TARVENEL_SCREENSHOTS;

/** A fresh page with one analysis tab holding `pgn`, taken in through the PGN panel. */
async function openGame(page, url, pgn) {
  await page.goto(url);
  await page.locator('[data-page="Board"]').waitFor();
  await page.evaluate((id) => {
    sessionStorage.clear();
    sessionStorage.setItem("tabs", JSON.stringify([{ name: "Analysis", value: id, type: "analysis" }]));
    sessionStorage.setItem("activeTab", JSON.stringify(id));
  }, TAB);
  await page.reload();
  const area = page.getByRole("textbox", { name: "PGN" });
  await area.fill(pgn);
  await page.getByRole("button", { name: "Update" }).click();
  await page.locator("[data-notation] [data-move]").first().waitFor();
}

/** The tab's game as its store keeps it. */
// A tab's game waits for an idle moment before it is stored; leaving the page stores it at once.
const storedGame = (page, id) =>
  page.evaluate((tab) => {
    window.dispatchEvent(new Event("pagehide"));
    return JSON.parse(sessionStorage.getItem(tab)).state;
  }, id);
const stored = (page) => storedGame(page, TAB);
const nodeAt = (root, path) => path.reduce((node, i) => node.children[i], root);
const move = (page, san) => page.locator("[data-notation] [data-move]", { hasText: san });

describe("the notation and the annotate panel", () => {
  let bridge;
  let browser;
  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    // Letters rather than figurines, so that moves read as their SAN.
    await browser.page.goto(bridge.url);
    await browser.page.evaluate(() => localStorage.setItem("letters", JSON.stringify("letters")));
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("lists a variation, keeps comments as read, annotates by key and stores typed comments", async () => {
    const { page, errors } = browser;
    await openGame(
      page,
      bridge.url,
      '[Event "Test"]\n\n1. e4 {__Sharp__ start} e5 (1... c5 {the Sicilian} 2. Nf3 d6) 2. Nf3 Nc6 3. Bb5 *',
    );
    // The variation is a block of its own after the move it replaces, with Black's number.
    const variation = page.locator("[data-variations]");
    assert.equal(await variation.count(), 1);
    assert.match(await variation.innerText(), /1\.\.\.\s*c5\s*the Sicilian\s*2\.\s*Nf3\s*d6/);
    assert.match(await page.locator("[data-notation]").innerText(), /2\.\s*Nf3\s*Nc6\s*3\.\s*Bb5/);

    // Walking through the commented moves with the editor open rewrites no comment.
    await page.keyboard.press("d");
    await page.getByRole("textbox", { name: "Comment" }).waitFor();
    await move(page, "e4").click();
    assert.equal((await page.getByRole("textbox", { name: "Comment" }).innerText()).trim(), "Sharp start");
    await move(page, "c5").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    const read = await stored(page);
    assert.deepEqual(read.position, [0]);
    assert.equal(nodeAt(read.root, [0]).comment, "__Sharp__ start");
    assert.equal(nodeAt(read.root, [0, 1]).comment, "the Sicilian");

    // The annotation keys toggle their symbol on the current move; a second basic symbol
    // replaces the first.
    await move(page, "Nc6").click();
    for (const [key, expected] of [
      ["2", ["!"]],
      ["2", []],
      ["1", ["!!"]],
      ["5", ["?"]],
      ["6", ["??"]],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(nodeAt((await stored(page)).root, [0, 0, 0, 0]).annotations, expected, `after ${key}`);
    }
    assert.match(await move(page, "Nc6").innerText(), /Nc6\?\?/);

    // Typing in the editor stores Markdown on the current move, and the keys type there.
    const editor = page.getByRole("textbox", { name: "Comment" });
    await editor.click();
    await page.keyboard.type("Loses 2 tempi");
    await page.keyboard.press("Control+b");
    await page.keyboard.type("badly");
    const typed = nodeAt((await stored(page)).root, [0, 0, 0, 0]);
    assert.equal(typed.comment, "Loses 2 tempi**badly**");
    assert.deepEqual(typed.annotations, ["??"]);
    assert.match(await page.locator("[data-notation]").innerText(), /Loses 2 tempibadly/);
    assert.deepEqual(errors, []);
  });

  it("draws a long game's rows in view and keeps the current move in view", async () => {
    const { page, errors } = browser;
    // 240 half-moves of knights going out and back, with a variation and a comment on every
    // tenth move: far more than the notation's pane holds.
    let text = "";
    for (let n = 1; n <= 120; n++) {
      const [white, black] = n % 2 === 1 ? ["Nf3", "Nf6"] : ["Ng1", "Ng8"];
      text += `${n}. ${white} ${black} `;
      if (n % 5 === 0) text += `(${n}... Nc6) {Move ${n}} `;
    }
    await openGame(page, bridge.url, `[Event "Long"]\n\n${text}*`);
    const moves = page.locator("[data-notation] [data-move]");
    const drawn = await moves.count();
    assert.ok(drawn > 0 && drawn < 240, `${drawn} moves drawn`);
    const inView = (locator) =>
      locator.evaluate((element) => {
        const view = element.closest(".mantine-ScrollArea-viewport").getBoundingClientRect();
        const box = element.getBoundingClientRect();
        return box.top >= view.top && box.bottom <= view.bottom;
      });
    const current = page.locator("[data-notation] [data-current]");

    await page.keyboard.press("Shift+ArrowDown");
    await eventually(async () => (await current.count()) === 1 && (await inView(current)));
    assert.equal(await current.innerText(), "Ng8");
    // The tree is too deep to hand back whole: its position alone.
    const position = await page.evaluate((tab) => {
      window.dispatchEvent(new Event("pagehide"));
      return JSON.parse(sessionStorage.getItem(tab)).state.position;
    }, TAB);
    assert.deepEqual(position, Array(240).fill(0));
    // Back a move at a time, the current move stays in view.
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowLeft");
    await eventually(async () => (await current.innerText()) === "Nf3" && (await inView(current)));

    // A folded block of variations stays folded when its row is drawn again.
    await page.keyboard.press("Shift+ArrowUp");
    await eventually(async () => (await page.locator("[data-notation] [data-variations]").count()) > 0);
    await page.getByRole("button", { name: "Collapse variations" }).first().click();
    await page.keyboard.press("Shift+ArrowDown");
    await eventually(async () => (await current.count()) === 1 && (await inView(current)));
    await page.keyboard.press("Shift+ArrowUp");
    await eventually(async () => (await page.getByRole("button", { name: "Expand variations" }).count()) === 1);
    assert.deepEqual(errors, []);
  });

  it("runs nothing and opens nothing a comment names but an http(s) address", async () => {
    const { page, errors } = browser;
    const hostile =
      '<img src=x onerror="window.__ran=1"> <script>window.__ran=2</script> ' +
      '[bad](javascript:window.__ran=3) <a href="javascript:window.__ran=4" onclick="window.__ran=5">raw</a> ' +
      "[good](https://example.org/page)";
    await openGame(page, bridge.url, `1. e4 {${hostile}} e5 *`);
    const address = page.url();
    await bridge.clearCalls();
    const comment = page.locator("[data-notation] [data-comment]");
    await comment.locator("a", { hasText: "bad" }).click();
    if ((await comment.getByText("raw").count()) > 0) await comment.getByText("raw").click();
    // The editor shows the same comment: loading it runs nothing either.
    await page.keyboard.press("d");
    await move(page, "e4").click();
    await page.getByRole("textbox", { name: "Comment" }).waitFor();
    assert.equal(await comment.locator("img, script, [onerror], [onclick]").count(), 0);
    assert.equal(await page.locator("[data-comment-editor] img, [data-comment-editor] script").count(), 0);
    await comment.locator("a", { hasText: "good" }).click();
    const opened = async () =>
      (await bridge.calls()).filter((c) => c.command === "plugin:shell|open").map((c) => c.args.path);
    for (let i = 0; i < 100 && (await opened()).length === 0; i++) await page.waitForTimeout(50);
    assert.deepEqual(await opened(), ["https://example.org/page"]);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(page.url(), address);
    assert.deepEqual(errors, []);
  });
});

describe("comments typed into a file's game", () => {
  let bridge;
  let browser;
  let path;
  let folder;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "tarvenel-notation-"));
    path = join(folder, "two.pgn");
    writeFileSync(
      path,
      '[Event "One"]\n[White "Ash"]\n[Black "Elm"]\n[Result "*"]\n\n1. d4 d5 2. c4 *\n\n' +
        '[Event "Two"]\n[White "Fir"]\n[Black "Yew"]\n[Result "*"]\n\n1. e4 c5 *\n',
    );
    // The command line opens the file's first game in a tab linked to the file.
    bridge = await startBridge([path]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  it("writes the latest comment under auto-save, one write at a time", async () => {
    const { page, errors } = browser;
    await page.goto(bridge.url);
    await move(page, "c4").waitFor();
    await page.keyboard.press("d");
    await move(page, "d5").click();
    const editor = page.getByRole("textbox", { name: "Comment" });
    await editor.click();
    await bridge.clearCalls();
    const words = "Queen's Gambit declined, the solid choice";
    await page.keyboard.type(words, { delay: 0 });
    await eventually(async () => readFileSync(path, "utf8").includes(`{${words}}`));
    // The file holds the text once the write's rename is done, a moment before its answer.
    const answered = async () => {
      const writes = (await bridge.calls()).filter((c) => c.command === "write_game");
      return writes.every((w) => "ok" in w || "error" in w) && writes;
    };
    let writes;
    await eventually(async () => (writes = await answered()));
    assert.ok(writes.length >= 1);
    for (let i = 1; i < writes.length; i++)
      assert.ok(writes[i].start >= writes[i - 1].end, `write ${i} began before write ${i - 1} ended`);
    assert.ok(
      writes.every((w) => w.args.n === 0 && w.ok !== undefined),
      JSON.stringify(writes.map(({ args, ok, error }) => ({ n: args.n, ok, error }))),
    );
    const file = readFileSync(path, "utf8");
    assert.match(file, /1\. d4 d5 \{Queen's Gambit declined, the solid choice\} 2\. c4 \*/);
    assert.match(file, /\[Event "Two"\][\s\S]*1\. e4 c5 \*/);
    const tab = JSON.parse(await page.evaluate(() => sessionStorage.getItem("tabs")))[0].value;
    await eventually(async () => (await storedGame(page, tab)).dirty === false);
    assert.deepEqual(errors, []);
  });
});

describe("a file's annotated game with empty lines between its notes", () => {
  let bridge;
  let browser;
  let path;
  let folder;
  const annotated = readFileSync("tests/fixtures/notes_between_empty_lines.pgn", "utf8");
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), "tarvenel-notes-"));
    path = join(folder, "opera.pgn");
    writeFileSync(path, annotated);
    bridge = await startBridge([path]);
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  it("is shown whole on the board and saved whole under auto-save", async () => {
    const { page, errors } = browser;
    await page.goto(bridge.url);
    await page.evaluate(() => localStorage.setItem("letters", JSON.stringify("letters")));
    await page.reload();
    // Every move to the mate, the notes between them and both variations.
    await move(page, "Rd8#").waitFor();
    const notation = page.locator("[data-notation]");
    for (const text of ["Philidor's defence", "Every White piece now joins", "A model of quick development"])
      await notation.getByText(text).waitFor();
    for (const san of ["Qxd8+", "Qxb7"]) await move(page, san).waitFor();
    assert.equal(await page.locator("[data-notation] [data-move]").count(), 33 + 8);
    if (SHOTS) {
      // In the middle of the game, with the notes on either side of it in view.
      await page.setViewportSize({ width: 1280, height: 1000 });
      await move(page, "Rxd7").first().click();
      await page.waitForTimeout(1000);
      await page.screenshot({ path: join(SHOTS, "notes-between-empty-lines.png") });
      await page.setViewportSize({ width: 1200, height: 800 });
    }

    await page.keyboard.press("d");
    await move(page, "Rd1").click();
    await page.getByRole("textbox", { name: "Comment" }).click();
    await page.keyboard.type("The rook cannot escape.", { delay: 0 });
    await eventually(async () => readFileSync(path, "utf8").includes("{The rook cannot escape.}"));
    const file = readFileSync(path, "utf8");
    for (const part of ["Philidor's defence", "(8. Qxb7 Qb4+", "17. Rd8# {A model of quick development", "1. d4 d5 *"])
      assert.ok(file.includes(part), `${part} kept`);
    assert.deepEqual(errors, []);
  });
});
