// The page's cost to the emulator, in one run (docs/benchmarks.md, "The
// page"): ptsim run --web with bench/web_bench_child as the program.
//
//   - UART exchange time of the program (SAM APDUs through Cpsam0.exeAPDU),
//     rounds without a page and with one open, interleaved (ABBA);
//   - the emulator's CPU time per second while the program idles, without
//     a page and with an idle page open;
//   - how long a full-screen redraw (Cminilcd.fullScreen) takes from the
//     call's return to the page's canvas showing it, and a printed line
//     (Cprinter.sentWord) to the page's receipt picture holding it.
//
//   cmake --build --preset host --target ptsim web_bench_child
//   node bench/web_bench.mjs [build/host]
import {spawn} from "node:child_process";
import {readFileSync} from "node:fs";
import {join, resolve} from "node:path";

const build = resolve(process.argv[2] || "build/host");
process.env.PTSIM = join(build, "bin/ptsim");
process.env.PTSIM_WEB_WORK = join(build, "bench-web");
const {browser, startRun, until} = await import("../tests/web/harness.mjs");

const kRounds = 5, kExchanges = 2000, kIdleMs = 10000, kRedraws = 30, kLines = 20;

const run = await startRun("bench", {
  scenario: undefined,
  child: [join(build, "bin/web_bench_child"), join(build, "lib")],
});
const {control} = await import("../tests/web/harness.mjs");
control(run, "sam8 atr 3B0211AA", "sam8 apdu 0084 A1B2C3D4E5F607089000");

// One command to the program and its answer line.
let seen = 0;
async function ask(line, answer) {
  run.proc.stdin.write(line + "\n");
  const m = await until(line, () => {
    const lines = run.stdout.split("\n").slice(0, -1);
    for (; seen < lines.length; seen++) {
      const m = lines[seen].match(answer);
      if (m) { seen++; return m; }
    }
    return null;
  }, {polls: 100000, every: 1});
  return m;
}

// The emulator's (ptsim's own) CPU time so far, in ms.
function cpuMs() {
  const f = readFileSync(`/proc/${run.proc.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(f[11]) + Number(f[12])) * 10;  // utime, stime in 10 ms ticks
}
async function idle() {
  const c0 = cpuMs(), t0 = Date.now();
  await new Promise((r) => setTimeout(r, kIdleMs));
  return (cpuMs() - c0) / ((Date.now() - t0) / 1000);
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const exchange = async () => Number((await ask(`exchanges ${kExchanges}`, /^exchanges \d+ ([\d.]+)$/))[1]);

await exchange();  // warm up
const idleNone = await idle();
const context = await browser();
let page = null;
async function openPage() {
  page = await context.newPage();
  await page.goto(run.url);
  await until("the page's stream", () => page.locator("#link.up").count());
}
// Rounds in the order none, page, page, none, none, page ...: a drift of the
// machine's speed over the run weighs on both columns alike.
const rounds = {none: [], page: []};
for (let r = 0; r < kRounds; r++) {
  for (const which of r % 2 ? ["page", "none"] : ["none", "page"]) {
    if (which === "page") await openPage();
    rounds[which].push(await exchange());
    if (which === "page") await page.close();
  }
}
await openPage();
const idlePage = await idle();

// Redraws: the page notes when pixel (240, 160) turns the colour drawn.
await page.evaluate(() => {
  const ctx = document.getElementById("screen").getContext("2d");
  window.seen = {};
  window.watch = (rgb) => new Promise((done) => {
    let polls = 0;
    const poll = () => {
      const [r, g, b] = ctx.getImageData(240, 160, 1, 1).data;
      if (((r << 16) | (g << 8) | b) === rgb) done(Date.now());
      else if (++polls > 20000) done(null);
      else setTimeout(poll, 1);
    };
    poll();
  });
});
const lags = [];
for (let i = 0; i < kRedraws; i++) {
  const rgb = i % 2 ? 0xC00000 | (i << 2) : 0x0000C0 | ((i << 2) << 8);
  // The panel keeps six bits a colour and the screen widens them again.
  const widen = (c) => (c & 0xFC) | ((c & 0xFC) >> 6);
  const want = (widen(rgb >> 16) << 16) | (widen((rgb >> 8) & 0xFF) << 8) | widen(rgb & 0xFF);
  const shown = page.evaluate((rgb) => window.watch(rgb), want);
  const drawn = Number((await ask("draw " + rgb.toString(16).padStart(6, "0"), /^drawn ([\d.]+)$/))[1]);
  const at = await shown;
  if (at === null) throw new Error("redraw " + i + " never reached the page");
  lags.push(at - drawn);
}
// Receipt lines: the page notes when its receipt picture is a newer one,
// loaded.
await page.evaluate(() => {
  const img = document.getElementById("receipt");
  window.watchReceipt = (after) => new Promise((done) => {
    let polls = 0;
    const poll = () => {
      if (Number(img.dataset.version || 0) > after && img.complete && img.naturalHeight > 0)
        done({at: Date.now(), version: Number(img.dataset.version)});
      else if (++polls > 20000) done(null);
      else setTimeout(poll, 1);
    };
    poll();
  });
});
const printLags = [];
let version = await page.evaluate(() => Number(document.getElementById("receipt").dataset.version || 0));
for (let i = 0; i < kLines; i++) {
  const shown = page.evaluate((v) => window.watchReceipt(v), version);
  const printed = Number((await ask("print line-" + i, /^printed ([\d.]+)$/))[1]);
  const seen = await shown;
  if (seen === null) throw new Error("receipt line " + i + " never reached the page");
  version = seen.version;
  printLags.push(seen.at - printed);
}
await context.closeAll();
await run.end();

const f = (x) => x.toFixed(1);
console.log("| figure | without a page | with a page open |");
console.log("|---|---|---|");
console.log(`| SAM APDU exchange, µs (median of ${kRounds} rounds of ${kExchanges}) | ${f(median(rounds.none))} | ${f(median(rounds.page))} |`);
console.log(`| (each round) | ${rounds.none.map(f).join(", ")} | ${rounds.page.map(f).join(", ")} |`);
// Each round's two halves ran back to back: their difference is free of the
// drift between rounds.
const paired = rounds.page.map((p, r) => p - rounds.none[r]);
console.log(`| with a page less without, the same round, µs (median; each) | | ${f(median(paired))}; ${paired.map(f).join(", ")} |`);
console.log(`| emulator CPU while the program idles, ms per s | ${f(idleNone)} | ${f(idlePage)} |`);
console.log(`| full-screen redraw to the page's canvas, ms (median / max of ${kRedraws}) | | ${f(median(lags))} / ${f(Math.max(...lags))} |`);
console.log(`| printed line to the page's receipt, ms (median / max of ${kLines}) | | ${f(median(printLags))} / ${f(Math.max(...printLags))} |`);
