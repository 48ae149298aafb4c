// Board recognition as the interface drives it, in Chromium against the test bridge (use a
// release build of it) with the detector the bridge finds (the shipped model by default;
// TARVENEL_RESOURCE_DIR for another):
//  - live: a 1920 x 1080 window on a private X server showing a drawn board; `rounds` calls of
//    detect_screenshot_position on a crop around the board (capture, crop, PNG, recognition),
//    timed from the page's call to its answer;
//  - image: a 12-megapixel JPEG photo-like picture of a board dropped on the import dialog's
//    image source: from the moment the page has the file (its input's change event) to the
//    call reaching the core (read, decode, draw, PNG encode, send), the core's recognition,
//    and to the placement shown, all on the machine's one clock; the renderer's memory
//    (resident at idle, and its high-water mark after the import). The harness's own times
//    (handing the file to the browser, polling for the answer) are shown apart.
//
//   TARVENEL_BRIDGE=<build>/src/tarvenel-bridge TARVENEL_UI_DIST=ui/dist \
//     node bench/ui/recognition_bench.mjs [rounds, 10]
import { execFileSync } from "node:child_process";
import {
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser } from "../../ui/tests/support/browser.mjs";
import { eventually, startBridge } from "../../ui/tests/support/bridge.mjs";
import { startDisplay } from "../../ui/tests/support/display.mjs";

const rounds = Number(process.argv[2] ?? 10);
const folder = mkdtempSync(join(tmpdir(), "tarvenel-recognition-bench-"));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const round1 = (x) => Math.round(x * 10) / 10;

// A recognition fixture: a screenshot of a board drawn by a chess program.
const FIXTURE = new URL(
  "../../tests/image_detection/fixtures/middlegame-crowded.jpg",
  import.meta.url,
).pathname;
const FIXTURE_BOARD = { left: 63, top: 81, side: 400 };
const PLACEMENT = "r1bq1rk1/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQ1RK1";
const fixtureSize = String(
  execFileSync("identify", ["-format", "%w %h", FIXTURE]),
)
  .split(" ")
  .map(Number);

/** A `width` x `height` picture with the fixture scaled by `scale` in its middle, and where
 * the board lies in it. */
function boardPicture(width, height, scale, extra = []) {
  const out = join(
    folder,
    `picture-${width}x${height}.${extra.length ? "jpg" : "png"}`,
  );
  execFileSync("convert", [
    "-size",
    `${width}x${height}`,
    "xc:#ececec",
    "(",
    FIXTURE,
    "-resize",
    `${scale * 100}%`,
    ")",
    "-gravity",
    "center",
    "-composite",
    ...extra,
    out,
  ]);
  const left = Math.round(
    (width - fixtureSize[0] * scale) / 2 + FIXTURE_BOARD.left * scale,
  );
  const top = Math.round(
    (height - fixtureSize[1] * scale) / 2 + FIXTURE_BOARD.top * scale,
  );
  return {
    file: out,
    board: { left, top, side: Math.round(FIXTURE_BOARD.side * scale) },
  };
}

const x = await startDisplay("2000x1200x24");
const extraEnv = { DISPLAY: x.display };
if (process.env.TARVENEL_RESOURCE_DIR)
  extraEnv.TARVENEL_RESOURCE_DIR = process.env.TARVENEL_RESOURCE_DIR;
const bridge = await startBridge([], { env: extraEnv });
const browser = await openBrowser();
const { page } = browser;
const invoke = (command, args) =>
  page
    .evaluate(([c, a]) => window.tarvenelBridge.invoke(c, a), [command, args])
    .catch((e) => ({ error: String(e) }));
try {
  await page.goto(bridge.url);

  // --- live round trip
  const live = boardPicture(1920, 1080, 1);
  x.show(live.file, "Bench board");
  let windows = [];
  await eventually(async () => {
    windows = await invoke("list_capturable_windows", {});
    return (
      Array.isArray(windows) && windows.some((w) => w.title === "Bench board")
    );
  });
  const window = windows.find((w) => w.title === "Bench board");
  // The board and a margin of 30 pixels around it.
  const crop = {
    windowId: window.id,
    x: live.board.left - 30,
    y: live.board.top - 30,
    width: live.board.side + 60,
    height: live.board.side + 60,
  };
  // As on the page: the preview, then a few seconds of cropping before the first recognition.
  await invoke("capture_window_preview", { windowId: window.id });
  await new Promise((r) => setTimeout(r, 3000));
  // The crop moves by a pixel every round, so that each round recognises a new picture; the
  // unchanged crop, as an auto-refresh of a still window sees it, is timed apart.
  const times = [];
  const still = [];
  let answer;
  for (let i = 0; i <= rounds; i++) {
    const t0 = Date.now();
    answer = await invoke("detect_screenshot_position", {
      source: { ...crop, x: crop.x + (i % 2) },
    });
    times.push(Date.now() - t0);
  }
  for (let i = 0; i < rounds; i++) {
    const t0 = Date.now();
    await invoke("detect_screenshot_position", { source: crop });
    if (i > 0) still.push(Date.now() - t0);
  }
  const [first, ...rest] = times;
  console.log(
    `live: window ${window.width} x ${window.height}, crop ${crop.width} x ${crop.height}, answer ${answer.fen ?? answer.error} (drawn ${PLACEMENT})`,
  );
  console.log(
    `live: first ${first} ms (3 s after the preview), then median ${median(rest)} ms, min ${Math.min(...rest)}, max ${Math.max(...rest)} over ${rest.length}; core pipeline ${round1(answer.pipeline_ms ?? NaN)} ms`,
  );
  console.log(
    `live, unchanged crop: median ${median(still)} ms, min ${Math.min(...still)}, max ${Math.max(...still)} over ${still.length}`,
  );

  // --- image import
  const photo = boardPicture(4000, 3000, 4, [
    "-attenuate",
    "0.4",
    "+noise",
    "Gaussian",
    "-quality",
    "92",
  ]).file;
  const bytes = readFileSync(photo);
  const parent = (pid) =>
    Number(
      readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1],
    );
  const ours = (pid) => {
    for (let p = Number(pid); p > 1; p = parent(p))
      if (p === process.pid) return true;
    return false;
  };
  /** This run's Chromium renderers (descendants of this process) and their memory in kB. */
  const renderers = () =>
    readdirSync("/proc")
      .filter((p) => /^\d+$/.test(p))
      .map((pid) => {
        try {
          const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
          if (!cmd.includes("--type=renderer") || !ours(pid)) return null;
          const status = readFileSync(`/proc/${pid}/status`, "utf8");
          const kb = (key) =>
            Number(status.match(new RegExp(`${key}:\\s+(\\d+)`))?.[1] ?? 0);
          return { pid, rss: kb("VmRSS"), hwm: kb("VmHWM") };
        } catch {
          return null;
        }
      })
      .filter(Boolean);
  await page.getByRole("button", { name: "New tab" }).click();
  await page
    .locator('[data-page="Launcher"]:visible [data-card="import"]')
    .getByRole("button")
    .click();
  const dialog = page.getByRole("dialog", { name: "Import game" });
  await dialog.getByText("Image", { exact: true }).click();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
  // When the page has the file and when the answer is on screen, by the page's clock.
  await page.evaluate(() => {
    const marks = { received: 0, shown: 0 };
    window.importMarks = marks;
    document.addEventListener("change", () => (marks.received ||= Date.now()), true);
    new MutationObserver(() => {
      const answer = '[data-testid="image-placement"], [data-testid="image-error"]';
      if (!marks.shown && document.querySelector(answer)) marks.shown = Date.now();
    }).observe(document.body, { subtree: true, childList: true });
  });
  const idle = renderers();
  await bridge.clearCalls();
  const t0 = Date.now();
  await dialog.locator('input[type="file"]').setInputFiles({
    name: "photo.jpg",
    mimeType: "image/jpeg",
    buffer: bytes,
  });
  const shown = dialog.locator(
    '[data-testid="image-placement"], [data-testid="image-error"]',
  );
  await shown.first().waitFor();
  const t1 = Date.now();
  const call = (await bridge.calls()).find(
    (c) => c.command === "detect_position",
  );
  const after = renderers();
  const marks = await page.evaluate(() => window.importMarks);
  const page0 = Math.max(...idle.map((r) => r.rss));
  const peak = Math.max(...after.map((r) => r.hwm));
  console.log(
    `image: 4000 x 3000 JPEG of ${(bytes.length / 1048576).toFixed(1)} MB: ${await shown.first().textContent()}`,
  );
  console.log(
    `image: ${marks.shown - marks.received} ms from the file in the page to the placement shown: to the call ${round1(call.start - marks.received)} ms (decode, draw, PNG, send), recognition ${round1(call.end - call.start)} ms, answer shown ${round1(marks.shown - call.end)} ms later`,
  );
  console.log(
    `image, harness: ${marks.received - t0} ms handing the file to the browser, ${t1 - marks.shown} ms noticing the answer; ${t1 - t0} ms in all`,
  );
  console.log(
    `image: renderer resident ${Math.round(page0 / 1024)} MB at idle, high-water mark ${Math.round(peak / 1024)} MB (+${Math.round((peak - page0) / 1024)} MB)`,
  );
} finally {
  await browser.close();
  await bridge.stop();
  await x.stop();
  rmSync(folder, { recursive: true, force: true });
}
