// The activity page in Debian's Chromium against the real core: attempts logged through the
// core's commands show in the summary, the calendar (from its first Sunday), the month, the
// databases tab and the day dialog, each with its kind.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../support/browser.mjs";
import { startBridge } from "../support/bridge.mjs";

const SHOTS = process.env.TARVENEL_SCREENSHOTS;
const KINDS = ["correct", "assisted", "retried", "revealed", "incorrect"];

describe("the activity page", () => {
  let bridge;
  let browser;
  let dbPath;
  const call = (command, args) =>
    browser.page.evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args]);
  const attempt = (localDate, completion, i, database = "Tactics") => ({
    puzzleId: i,
    databasePath: `/puzzles/${database}.db3`,
    databaseTitle: database,
    rating: 1000 + 100 * i,
    completion,
    attemptedAt: `${localDate}T10:${String(10 + i).padStart(2, "0")}:00.000Z`,
    localDate,
  });
  const openPage = async () => {
    await browser.page.goto(bridge.address("/activity"));
    await browser.page.locator('[data-page="Puzzle Activity"]').waitFor();
  };

  before(async () => {
    bridge = await startBridge();
    browser = await openBrowser();
    dbPath = join(bridge.dataFolder, "activity", "puzzle_activity.db3");
    await browser.page.goto(bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

  it("shows an empty state before any attempt", async () => {
    await openPage();
    await browser.page.getByTestId("activity-empty").getByText("No puzzle activity yet").waitFor();
  });

  it("shows logged attempts with their kinds, and the attempts of a day", async () => {
    const { page, errors } = browser;
    // The page's own local dates: today, and the first day the calendar shows (the Sunday on
    // or before the day 365 days back), which is before the year's range on most days.
    const { today, firstShown } = await page.evaluate(() => {
      const text = (d) =>
        `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      const now = new Date();
      const back = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 365);
      const sunday = new Date(back.getFullYear(), back.getMonth(), back.getDate() - back.getDay());
      return { today: text(now), firstShown: text(sunday) };
    });
    for (const [i, kind] of KINDS.entries())
      await call("log_puzzle_attempt", { dbPath, attempt: attempt(today, kind, i) });
    await call("log_puzzle_attempt", { dbPath, attempt: attempt(today, "correct", 9, "Endgames") });
    for (let i = 0; i < 3; i++)
      await call("log_puzzle_attempt", { dbPath, attempt: attempt(firstShown, "correct", i, "Endgames") });

    await openPage();
    const figure = (label) => page.locator(`[data-figure="${label}"] [data-value]`);
    assert.equal(await figure("Total solved").textContent(), "8");
    assert.equal(await figure("Success rate").textContent(), "89%");
    for (const [kind, count] of [
      ["correct", 5],
      ["assisted", 1],
      ["incorrect", 1],
    ])
      assert.match(await page.locator(`[data-kind="${kind}"]`).textContent(), new RegExp(`: ${count}$`));

    // The calendar: today holds 5 solved (bucket 2), its first day 3 (bucket 1).
    const cell = (date) => page.locator(`[data-testid="activity-calendar"] [data-date="${date}"]`);
    assert.equal(await cell(today).getAttribute("data-bucket"), "2");
    assert.equal(await cell(today).getAttribute("aria-label"), `${today}: 5 puzzles solved`);
    assert.equal(await cell(firstShown).getAttribute("data-bucket"), "1");
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "activity.png") });

    await cell(today).click();
    const dialog = page.getByRole("dialog", { name: `Activity for ${today}` });
    await dialog.getByText("6 attempts").waitFor();
    const rows = dialog.locator("[data-completion]");
    assert.equal(await rows.count(), 6);
    // Newest first.
    assert.deepEqual(await rows.evaluateAll((list) => list.map((r) => r.getAttribute("data-completion"))), [
      "correct",
      ...KINDS.slice().reverse(),
    ]);
    assert.match(await rows.nth(1).textContent(), /^Incorrect1400Tactics\d\d:\d\d/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("tab", { name: "Month" }).click();
    assert.equal(await page.getByTestId("month-solved").textContent(), "5");
    await page.getByRole("tab", { name: "Databases" }).click();
    const databases = page.getByTestId("activity-databases").locator("[data-database]");
    assert.deepEqual(await databases.evaluateAll((list) => list.map((d) => d.getAttribute("data-database"))), [
      "Tactics",
      "Endgames",
    ]);
    assert.match(await databases.first().textContent(), /5 Attempts80%.*Solved: 4Failed: 1/);
    assert.deepEqual(errors, []);
  });
});
