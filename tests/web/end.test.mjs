// The end of a run, as a tester at the keyboard sees it: ptsim on a terminal
// of its own, the checkout run to its end, the page left open. Over repeated
// runs the page's last state is the one the run left in --out, every time:
// the display, the screens before it, the receipt, every transcript line.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {readdirSync, readFileSync} from "node:fs";
import {join} from "node:path";
import {artefact, browser, need, samePixels, startRun, until} from "./harness.mjs";

let context;

before(async () => { context = await browser(); });
after(async () => { await context?.closeAll(); });

// What ptsim said on its terminal, the page's address without the run's
// token: a failure's message goes into the test logs.
const said = (run) => run.stdout.replaceAll(run.token, "TOKEN");

const checkout = () => [need("PTSIM_JAVA"), "-Djava.awt.headless=true",
  "-Djava.library.path=" + need("PTSIM_LIBS"), "-cp", need("PTSIM_CLASSPATH"), "checkout.Checkout"];

for (let round = 1; round <= 3; round++) {
  test(`run ${round}: the page's end state is the run's --out files`, async () => {
    const run = await startRun(`end-${round}`, {tty: true, child: checkout(),
      scenario: join(need("PTSIM_EXAMPLES"), "checkout.scenario")});
    const page = await context.newPage();
    const errors = [];
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    try {
      await page.goto(run.url);
      await until("the program's end in the page", () => page.evaluate(() => document.body.dataset.ended),
          {polls: 1200});
      assert.match(await page.locator("#link").textContent(),
          /^program exited with status 0 after \d+\.\d s$/);
      assert.match(said(run), /the page stays up, read only: press a key/);
      // Every picture the last events named is in place.
      await until("the last pictures", () => page.evaluate(() => {
        const b = document.body.dataset;
        const strip = [...document.querySelectorAll("#history img")];
        return b.display === b.displayWanted && b.receipt !== undefined &&
            strip.length > 0 && strip.every((img) => img.complete && img.naturalWidth > 0);
      }));

      assert.equal(await samePixels(page, "#screen", join(run.out, "display.png")), "same", "display");
      assert.equal(await samePixels(page, "#receipt", join(run.out, "receipt.png")), "same", "receipt");
      const kept = readdirSync(join(run.out, "display")).sort();
      const strip = page.locator("#history img");
      assert.equal(await strip.count(), kept.length, "the strip holds the screens kept");
      for (let i = 0; i < kept.length; i++) {
        const id = await strip.nth(i).getAttribute("data-id");
        assert.equal(await samePixels(page, `#history img[data-id="${id}"]`, join(run.out, "display", kept[i])),
            "same", "screen " + kept[i]);
      }
      // The transcript, to its last line, with each line's own time.
      const file = readFileSync(join(run.out, "transcript.txt"), "utf8").split("\n").filter((l) => l !== "");
      const shown = await page.locator("#transcript div").allTextContents();
      assert.deepEqual(shown, file);
      // The devices as the run left them: the sale counted in code store A.
      assert.notEqual(await page.locator('[data-state="store a"]').textContent(), "(empty)");

      // Read only now: the actions are off and say why, the downloads work.
      const tap = page.locator("#nfc-mifare");
      assert.equal(await tap.isDisabled(), true);
      assert.match(await tap.getAttribute("title"), /program exited with status 0 .*no more actions/);
      const [download] = await Promise.all([page.waitForEvent("download"), page.click("#receipt-download")]);
      assert.deepEqual(readFileSync(await download.path()), readFileSync(join(run.out, "receipt.png")));
      if (round === 1) await page.screenshot({path: artefact("end-read-only.png"), fullPage: true});
      assert.deepEqual(errors, [], "no console errors");
    } catch (failure) {
      // The failure is the test's news, not how ptsim then ended; both are told.
      await page.close();
      const status = await run.end();
      failure.message += `\n(ptsim then ended with status ${status}; it said:\n${said(run).slice(-2000)})`;
      throw failure;
    }
    await page.close();
    assert.equal(await run.end(), 0, "ptsim ends, on a key, with the program's status");
  });
}
