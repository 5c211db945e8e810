// The checkout example in live mode, driven from the page: the app waits for
// a card, the tester clicks "tap loyalty card", and the sale goes on. What
// the page shows is checked against the terminal's own answers.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync} from "node:fs";
import {join} from "node:path";
import {artefact, browser, control, need, samePixels, startRun, until} from "./harness.mjs";

let run, context, page;

before(async () => {
  const java = [need("PTSIM_JAVA"), "-Djava.awt.headless=true",
    "-Djava.library.path=" + need("PTSIM_LIBS"), "-cp", need("PTSIM_CLASSPATH"),
    "checkout.Checkout", "--wait-seconds", "60"];
  // The app, then a wait for the test's word, so that the page is still
  // served when the sale is done.
  const child = ["sh", "-c", '"$@"; rc=$?; cat >/dev/null; exit $rc', "checkout", ...java];
  run = await startRun("checkout", {scenario: join(need("PTSIM_EXAMPLES"), "live.scenario"), child});
  context = await browser();
  page = await context.newPage();
  await page.goto(run.url);
});

after(async () => {
  await context?.closeAll();
  await run?.end();
});

// The canvas's pixels at `points`, as 0xRRGGBB.
function canvasPixels(points) {
  return page.evaluate((points) => {
    const ctx = document.getElementById("screen").getContext("2d");
    return points.map(([x, y]) => {
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      return (r << 16) | (g << 8) | b;
    });
  }, points);
}

// What `panel pixel` answers for the same points: "screen RRGGBB memory RRGGBB".
function panelPixels(points) {
  const answers = control(run, ...points.map(([x, y]) => `panel pixel ${x} ${y}`)).trim().split("\n");
  return answers.map((a) => parseInt(a.split(" ")[1], 16));
}

test("the page follows the checkout, and a click taps the card", async () => {
  await until("the app waiting for a card", () => /waiting up to 60 s for a card/.test(run.stdout),
      {polls: 1200});

  // The amount screen: the canvas holds what the panel shows, pixel for
  // pixel, at a grid over the whole screen and along its middle rows.
  const points = [];
  for (let y = 4; y < 320; y += 26) for (let x = 3; x < 480; x += 31) points.push([x, y]);
  for (let x = 0; x < 480; x += 5) points.push([x, 160], [x, 100]);
  let canvas, panel;
  await until("the canvas to equal the panel", async () => {
    panel = panelPixels(points);
    canvas = await canvasPixels(points);
    return JSON.stringify(canvas) === JSON.stringify(panel);
  });
  assert.ok(new Set(panel).size > 1, "the amount screen is more than one colour");
  assert.equal(await page.locator("#screen-label").isHidden(), true, "the lit screen is not dimmed");
  await page.screenshot({path: artefact("checkout-waiting.png"), fullPage: true});

  await page.click("text=tap loyalty card");
  await until("the sale's end", () => /summary: paid with loyalty card/.test(run.stdout), {polls: 1200});
  assert.match(run.stdout, /receipt printed: 3 items, total 9\.30/);

  // The tap, in the page's transcript, as coming from the page.
  await until("the tap in the page's transcript", async () =>
    (await page.locator("#transcript div.page", {hasText: "page: nfc card mifare"}).count()) === 1);
  assert.match(control(run, "transcript"), /-- page: nfc card mifare\n/);

  // Filtered by model: the stripe reader's requests, replies and what became
  // of them (its polls go unanswered while no card is swiped), nothing else.
  await page.selectOption("#transcript-filter", "msr");
  const visible = await page.locator("#transcript div:not(.hidden)").allTextContents();
  assert.ok(visible.some((l) => /msr poll$/.test(l)), "the reader's polls");
  assert.ok(visible.some((l) => /-- no reply$/.test(l)), "with their notes");
  assert.deepEqual(visible.filter((l) => / (nfc|iccard|printer|system|sam\d|scanner) |GPIO|SPI|page:/.test(l)), []);
  await page.selectOption("#transcript-filter", "");

  // The receipt in the page is the picture `printer render` draws.
  control(run, `printer render "${join(run.out, "rendered.png")}"`);
  const rendered = readFileSync(join(run.out, "rendered.png")).toString("base64");
  await until("the printed receipt in the page", async () =>
    await samePixels(page, "#receipt", join(run.out, "rendered.png")) === "same");
  await until("the thank-you screen in the history strip",
      async () => (await page.locator("#history img").count()) >= 2);
  await page.screenshot({path: artefact("checkout-done.png"), fullPage: true});

  // "download PNG" saves that picture; "tear off" leaves a fresh roll.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("text=download PNG")]);
  assert.equal(download.suggestedFilename(), "receipt.png");
  assert.equal(readFileSync(await download.path()).toString("base64"), rendered);
  await page.click("text=tear off");
  await until("a fresh roll in the page", async () =>
    (await page.locator("#receipt-info").textContent()) === "nothing printed yet" &&
    await page.locator("#receipt").isHidden() && await page.locator("#receipt-download").isHidden());
  assert.equal(control(run, "printer receipt"), "ok\n", "the printer holds no receipt");

  // Back through the strip: the first screen kept is the amount screen, as
  // the panel showed it; "back to live" follows the panel again.
  const amount = panel;
  await page.locator("#history img").first().click();
  await until("the amount screen on the canvas", async () =>
    JSON.stringify(await canvasPixels(points)) === JSON.stringify(amount));
  await page.click("text=back to live");
  await until("the live screen on the canvas", async () =>
    JSON.stringify(await canvasPixels(points)) === JSON.stringify(panelPixels(points)));
  assert.notDeepEqual(panelPixels(points), amount, "the live screen is another one");

  const shown = await page.locator("#transcript div").allTextContents();

  assert.equal(await run.end(), 0, "the checkout ends well");
  // The page's transcript is transcript.txt's, line for line, its secrets
  // masked the same way.
  const file = new Set(readFileSync(join(run.out, "transcript.txt"), "utf8").split("\n"));
  assert.deepEqual(shown.filter((line) => !file.has(line)), [], "lines of the page not in transcript.txt");
  assert.ok(shown.some((line) => /nfc verify \(key masked\)$/.test(line)), "the key is masked");
  // The screens it showed, beside display.png.
  assert.ok(existsSync(join(run.out, "display.png")));
  assert.ok(existsSync(join(run.out, "display", "001.png")));
  assert.ok(existsSync(join(run.out, "display", "002.png")));
});
