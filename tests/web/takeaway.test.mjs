// What a tester sees of the app and takes away: the program's own output
// beside the display, a transcript folded to be read, the cue while the app
// looks for a card, and "Download all", whose scenario replays a swipe sent
// in the middle of the sale at the same point, to the same receipt.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {readFileSync, writeFileSync} from "node:fs";
import {join} from "node:path";
import {artefact, browser, need, ptsim, startRun, until, work} from "./harness.mjs";

let context, run, page;

const checkout = () => [need("PTSIM_JAVA"), "-Djava.awt.headless=true",
  "-Djava.library.path=" + need("PTSIM_LIBS"), "-cp", need("PTSIM_CLASSPATH"), "checkout.Checkout",
  "--wait-seconds", "60"];
const live = join(need("PTSIM_EXAMPLES"), "live.scenario");

before(async () => {
  context = await browser();
  run = await startRun("takeaway", {tty: true, child: checkout(), scenario: live});
  page = await context.newPage();
  await page.goto(run.url);
});

after(async () => {
  await context?.closeAll();
  if (run) assert.equal(await run.end(), 0, "ptsim ends with the program's status");
});

// The files of a tar archive, by their names under its top folder.
function untar(buf) {
  const files = new Map();
  const field = (h, from, to) => h.subarray(from, to).toString("latin1").replace(/\0.*$/s, "");
  for (let at = 0; at + 512 <= buf.length;) {
    const h = buf.subarray(at, at + 512);
    if (h.every((b) => b === 0)) break;
    const size = parseInt(field(h, 124, 136).trim(), 8);
    files.set(field(h, 0, 100).split("/").slice(1).join("/"), buf.subarray(at + 512, at + 512 + size));
    at += 512 + Math.ceil(size / 512) * 512;
  }
  return files;
}

test("a mid-sale swipe from the page, the output beside it, and an archive that replays it", async () => {
  // The app looks for a card: the cue by the tap buttons, its output in
  // the page, its polls folded.
  await until("the app waiting for a card, in the page's output panel", async () =>
    /waiting up to 60 s for a card/.test(await page.locator("#program-output").textContent()), {polls: 1200});
  await until("the cue by the tap buttons", async () => !(await page.locator("#nfc-cue").isHidden()));
  await until("polls folded", async () => (await page.locator("#transcript details.fold").count()) >= 2);
  assert.match(await page.locator("#printer-badge").textContent(), /^printer ready/);
  assert.equal(await page.locator("#printer-badge").getAttribute("class"), "badge ready");

  await page.fill("#msr-pan", "4761739001010119");
  await page.fill("#msr-name", "DOE/JANE");
  await page.fill("#msr-exp", "2712");
  // At the app's next poll: a swipe while the app asks the other readers
  // would be answered to nobody.
  await page.check("#msr-next");
  await page.click("text=swipe card");
  await until("the sale's end, in the page", () => page.evaluate(() => document.body.dataset.ended), {polls: 1200});
  const output = await page.locator("#program-output").textContent();
  assert.match(output, /summary: paid with /);
  assert.equal(output, readFileSync(join(run.out, "program.txt"), "utf8"), "the panel holds program.txt");
  assert.ok(run.stdout.includes("summary: paid with"), "and the output still reaches ptsim's own");
  assert.equal(await page.locator("#nfc-cue").isHidden(), true, "no cue once the program is gone");

  // Folding: the display's SPI and GPIO lines and the idle polls are one
  // line each, closed; a click opens one; "fold" off opens them all.
  const folds = page.locator("#transcript details.fold");
  const summaries = await folds.locator("summary").allTextContents();
  assert.ok(summaries.some((t) => /SPI and GPIO: \d+ lines \(the display drawn\)/.test(t)), summaries.join("\n"));
  // The app's round of polls (which request comes first depends on where the
  // round was first seen twice).
  assert.ok(summaries.some((t) => /(msr poll|nfc seek|iccard seek)(, (msr poll|nfc seek|iccard seek)){2} again and again: \d+ lines/.test(t)),
      summaries.join("\n"));
  assert.deepEqual(await folds.evaluateAll((ds) => ds.filter((d) => d.open).length), 0, "closed by default");
  const poll = folds.filter({has: page.locator("summary", {hasText: "again and again"})}).first();
  await poll.locator("summary").click();
  assert.equal(await poll.evaluate((d) => d.open), true);
  assert.ok(await poll.locator("div").count() >= 4);
  await page.uncheck("#transcript-fold");
  assert.equal(await folds.evaluateAll((ds) => ds.every((d) => d.open)), true);
  // Folded or not, the lines are transcript.txt's, in its order.
  const file = readFileSync(join(run.out, "transcript.txt"), "utf8").split("\n").filter((l) => l !== "");
  assert.deepEqual(await page.locator("#transcript div").allTextContents(), file);
  await page.screenshot({path: artefact("takeaway.png"), fullPage: true});

  // Download all: one archive, the run's files as --out holds them.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-all")]);
  const tar = join(run.out, "all.tar");
  writeFileSync(tar, readFileSync(await download.path()));
  const listed = execFileSync("tar", ["-tf", tar], {encoding: "utf8"}).trim().split("\n");
  const files = untar(readFileSync(tar));
  assert.deepEqual(listed.map((n) => n.split("/").slice(1).join("/")), [...files.keys()]);
  for (const name of ["transcript.txt", "receipt.txt", "receipt.png", "display.png", "display/001.png",
    "program.txt", "scenario.txt"]) assert.ok(files.has(name), name + " in " + listed.join(", "));
  for (const name of ["transcript.txt", "receipt.txt", "program.txt"])
    assert.equal(files.get(name).toString(), readFileSync(join(run.out, name), "utf8"), name);

  // Its scenario: the run's own lines, then the swipe, after the stripe
  // reader's requests answered when it was sent.
  const scenario = files.get("scenario.txt").toString();
  const swipe = scenario.match(/^after=(\d+) msr swipe card 4761739001010119 name=DOE\/JANE exp=2712 at=next-poll$/m);
  assert.ok(swipe, scenario);
  assert.ok(Number(swipe[1]) > 0, "sent in the middle of the run");
  assert.ok(scenario.includes(readFileSync(live, "utf8")), "the run's own scenario first");

  // Replayed without the page: the same sale, the same receipt.
  const again = join(work, "takeaway-replay");
  const scenarioFile = join(run.out, "replay.scenario");
  writeFileSync(scenarioFile, scenario);
  execFileSync(ptsim, ["run", "--quiet", "--out", again, "--scenario", scenarioFile, "--", ...checkout()],
      {stdio: ["ignore", "pipe", "pipe"], timeout: 120000});
  assert.equal(readFileSync(join(again, "receipt.txt"), "utf8"), readFileSync(join(run.out, "receipt.txt"), "utf8"));
  assert.match(readFileSync(join(again, "transcript.txt"), "utf8"),
      new RegExp(`-- after ${swipe[1]} msr requests: msr swipe card 476173\\*+0119`));
});
