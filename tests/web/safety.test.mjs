// The page's server refuses what would let anyone but the page's own tab
// read or drive the terminal, and keeps serving after each refusal.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {createServer} from "node:http";
import {existsSync, readFileSync, statSync} from "node:fs";
import {join} from "node:path";
import {artefact, browser, control, refusal, startRun, until} from "./harness.mjs";

let run, context, page;

before(async () => {
  run = await startRun("safety");
  context = await browser();
  page = await context.newPage();
});

after(async () => {
  await context?.closeAll();
  if (run) assert.equal(await run.end(), 0, "ptsim ends with its program");
});

// The page's own requests, made from the page (its cookie, its Origin).
function fromPage(path, init) {
  return page.evaluate(async ([path, init]) => {
    const res = await fetch(path, init);
    return {status: res.status, text: await res.text()};
  }, [path, init]);
}

test("the address is printed once it serves, and in the --ready file, the owner's only", () => {
  assert.equal(run.stderr.match(/^web: /gm).length, 1);
  assert.match(run.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);
  assert.equal(readFileSync(run.ready, "utf8"), `control ${run.sock}\nweb ${run.url}\n`);
  assert.equal(statSync(run.ready).mode & 0o777, 0o600);
});

test("without the token every route is refused", async () => {
  for (const path of ["/", "/events", "/display.png", "/assets/page.js"]) {
    const res = await page.goto(run.origin + path);
    assert.equal(res.status(), 401, path);
    assert.match(await res.text(), /wants the run's token/);
  }
});

test("the token opens the page once, then a cookie does", async () => {
  const res = await page.goto(run.url);
  assert.equal(res.status(), 200);
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  const [cookie] = await context.cookies(run.origin);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, "Strict");
  await until("the event stream", () => page.locator("#link.up").count());
  await page.screenshot({path: artefact("safety-page.png")});
});

test("a name that resolves to this machine is refused (DNS rebinding)", async () => {
  const other = await context.newPage();
  const res = await other.goto(`http://rebind.test:${run.port}/?token=${run.token}`);
  assert.equal(res.status(), 421);
  assert.match(await res.text(), /Host "rebind\.test:\d+" refused/);
  await other.close();
});

// A page of another origin of the same site (another port of 127.0.0.1), in
// the same browser: the terminal's cookie goes with its requests, and the
// Origin check alone must stop them.
test("another origin's page can neither drive the terminal nor read its events", async () => {
  control(run, "nfc card mifare uid=0A0B0C0D");
  const site = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end("<!doctype html><title>another site</title>");
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
  const evil = await context.newPage();
  try {
    await evil.goto(`http://127.0.0.1:${site.address().port}/`);
    // What went over the wire, as Chromium's network layer saw it: the
    // requests' own headers (cookie, Origin) and the server's status.
    const cdp = await context.newCDPSession(evil);
    await cdp.send("Network.enable");
    const sent = new Map(), answered = new Map(), urls = new Map();
    cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
    cdp.on("Network.requestWillBeSentExtraInfo", (e) => sent.set(e.requestId, e.headers));
    cdp.on("Network.responseReceivedExtraInfo", (e) => answered.set(e.requestId, e.statusCode));
    const outcome = await evil.evaluate(async (target) => {
      const post = await fetch(target + "/control", {
        method: "POST", mode: "no-cors", credentials: "include",
        headers: {"Content-Type": "text/plain"}, body: JSON.stringify({line: "nfc remove"}),
      }).then((r) => r.type, (e) => "failed: " + e.message);
      const cors = await fetch(target + "/control", {
        method: "POST", credentials: "include",
        headers: {"Content-Type": "application/json"}, body: JSON.stringify({line: "nfc remove"}),
      }).then((r) => "read " + r.status, (e) => "failed");
      const stream = await new Promise((resolve) => {
        const es = new EventSource(target + "/events", {withCredentials: true});
        es.addEventListener("devices", () => { es.close(); resolve("read"); });
        es.onerror = () => { es.close(); resolve("refused"); };
      });
      return {post, cors, stream};
    }, run.origin);
    assert.equal(outcome.post, "opaque");
    assert.equal(outcome.cors, "failed", "a preflighted POST does not get through either");
    assert.equal(outcome.stream, "refused");
    // The server itself refused each, though the cookie went along.
    const to = (path) => [...urls].filter(([, u]) => u === run.origin + path).map(([id]) => id);
    for (const path of ["/control", "/events"]) {
      const ids = to(path).filter((id) => answered.has(id));
      assert.ok(ids.length > 0, path + " reached the server");
      for (const id of ids) {
        assert.equal(answered.get(id), 403, path);
        const headers = Object.fromEntries(Object.entries(sent.get(id)).map(([k, v]) => [k.toLowerCase(), v]));
        if (headers["access-control-request-method"]) continue;  // a preflight carries none
        assert.match(headers.cookie || "", new RegExp(`ptsim_${run.port}=`), path + ": the cookie went along");
      }
    }
    assert.match(control(run, "nfc state"), /^mifare/, "the card is still in the field");
    assert.doesNotMatch(control(run, "transcript"), /page: nfc remove/);
  } finally {
    await evil.close();
    site.close();
  }
});

test("uploads: too large, or named by a path, are refused and write nothing", async () => {
  await page.goto(run.origin + "/");
  const big = await fromPage("/upload?name=big.bin", {
    method: "POST", headers: {"Content-Type": "application/octet-stream"},
    body: "x".repeat(64 * 1024 + 1),
  });
  assert.equal(big.status, 413);
  assert.match(big.text, /at most 65536 bytes/);
  assert.equal(existsSync(join(run.out, "big.bin")), false);

  for (const name of ["../escape.bin", "sub/card.bin", ".hidden", "/tmp/card.bin"]) {
    const res = await fromPage("/upload?name=" + encodeURIComponent(name), {
      method: "POST", headers: {"Content-Type": "application/octet-stream"}, body: "card",
    });
    assert.equal(res.status, 400, name);
    assert.match(res.text, /bare file name/);
  }
  assert.equal(existsSync(join(run.out, "..", "escape.bin")), false);

  // A control line naming a file is held to the same rule.
  const load = await fromPage("/control", {
    method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({line: "nfc load ../../etc/passwd"}),
  });
  assert.equal(load.status, 403);
  assert.match(JSON.parse(load.text).text, /not a bare file name/);

  // What fits is written in the run's folder for the page, under its name;
  // the name of one of the run's own files takes nothing of the run's.
  const ok = await fromPage("/upload?name=transcript.txt", {
    method: "POST", headers: {"Content-Type": "application/octet-stream"}, body: "card",
  });
  assert.equal(ok.status, 200);
  assert.equal(readFileSync(join(run.out, "uploads", "transcript.txt"), "utf8"), "card");
  assert.doesNotMatch(readFileSync(join(run.out, "transcript.txt"), "latin1"), /^card/);

  // The contactless panel's dump: chosen in the page, uploaded, tapped, and
  // noted in the transcript as the page's.
  const dump = Buffer.alloc(1024);
  dump.set([0x11, 0x22, 0x33, 0x44, 0x11 ^ 0x22 ^ 0x33 ^ 0x44]);
  await page.setInputFiles("#nfc-dump", {name: "my card.bin", mimeType: "application/octet-stream", buffer: dump});
  await page.click("text=tap card from dump");
  await until("the dump's card in the field", () => /^mifare/.test(control(run, "nfc state")) &&
      /-- page: nfc load my_card\.bin\n/.test(control(run, "transcript")));
  assert.match(await page.locator("#messages li").last().textContent(), /^nfc load my_card\.bin: UID 11 22 33 44$/);
});

test("bad requests get a 4xx with the reason, and the terminal goes on", async () => {
  const cases = [
    ["/control", {method: "POST", headers: {"Content-Type": "application/json"}, body: "{not json"}, 400],
    ["/control", {method: "POST", headers: {"Content-Type": "text/plain"}, body: "nfc remove"}, 415],
    ["/control", {method: "POST", headers: {"Content-Type": "application/json"},
      body: JSON.stringify({line: "panel screen /tmp/x.png"})}, 403],
    ["/control", {method: "PUT", body: "{}"}, 405],
    ["/control", {method: "GET"}, 404],
    ["/history/999.png", {method: "GET"}, 404],
  ];
  for (const [path, init, status] of cases) {
    const res = await fromPage(path, init);
    assert.equal(res.status, status, `${init.method} ${path} ${init.body || ""}`);
    assert.ok(res.text.length > 0, "the reason is given");
  }
  assert.equal(control(run, "written").trim(), "0", "the terminal still answers");
});

test("a refused line shows in the page with the control socket's message", async () => {
  await page.goto(run.origin + "/");
  await page.fill("#nfc-uid", "XYZ");
  await page.click("text=tap loyalty card");
  const refused = page.locator("#messages li.refused");
  await until("the refusal in the page", async () => (await refused.count()) > 0);
  const shown = await refused.last().textContent();
  assert.equal(shown, "nfc card mifare uid=XYZ: " + refusal(run, "nfc card mifare uid=XYZ"));
});

test("the swipe form refuses what msr swipe card refuses, in its words", async () => {
  const cases = [
    {pan: "1234", name: "", exp: ""},
    {pan: "4000123412341234", name: "A", exp: ""},
    {pan: "4000123412341234", name: "X^Y", exp: ""},
    {pan: "4000123412341234", name: "", exp: "3013"},
  ];
  const refused = page.locator("#messages li.refused");
  for (const c of cases) {
    const before = await refused.count();
    await page.fill("#msr-pan", c.pan);
    await page.fill("#msr-name", c.name);
    await page.fill("#msr-exp", c.exp);
    await page.click("text=swipe card");
    await until("the form's refusal", async () => (await refused.count()) > before);
    const line = "msr swipe card " + c.pan + (c.name ? " name=" + c.name : "") +
        (c.exp ? " exp=" + c.exp : "");
    // The line as the terminal would note it: no card number, name or expiry.
    const text = await refused.last().textContent();
    assert.ok(text.startsWith("msr swipe card ") && text.endsWith(": " + refusal(run, line)), text);
    for (const secret of [c.pan, c.name, c.exp].filter((w) => w.length > 1))
      assert.ok(!text.split(": ")[0].includes(secret), text);
  }
  await page.fill("#msr-pan", "4000123412341234");
  await page.fill("#msr-name", "doe/jane");
  await page.fill("#msr-exp", "2912");
  await page.click("text=swipe card");
  await until("the swipe queued", () => /queued=1/.test(control(run, "msr state")));
  assert.match(control(run, "msr state"), /400012\*+1234/, "queued, its number masked");
});

test("every button of the panels is a line the terminal takes", async () => {
  await page.goto(run.origin + "/");
  await until("the event stream", () => page.locator("#link.up").count());
  const sent = page.locator("#messages li");
  const click = async (selector) => {
    const before = await sent.count();
    await page.click(selector);
    await until("the answer to " + selector, async () => (await sent.count()) > before);
    const li = sent.last();
    assert.equal(await li.getAttribute("class"), "ok", selector + ": " + await li.textContent());
  };
  const buttons = await page.locator("button[data-line]").evaluateAll((bs) => bs.map((b) => b.dataset.line));
  assert.ok(buttons.length >= 10);
  for (const line of buttons) await click(`button[data-line="${line}"]`);
  for (const id of ["#nfc-mifare", "#nfc-apdu", "#iccard-insert", "#store-empty"]) await click(id);
  await page.fill("#store-hex", "00 00 00 2A");
  await click("#store-form button:not([type])");
  assert.equal(control(run, "store a").trim(), "00 00 00 2A");

  // The faults panel lists what is in force; "clear faults" empties it.
  await page.selectOption("#fault-model", "printer");
  await page.fill("#fault-options", "no-reply times=1");
  await click("#fault-form button");
  await until("the fault listed", async () => /^fault printer \* no-reply/.test(await page.locator("#faults li").first().textContent()));
  await click('button[data-line="clear-faults"]');
  await until("no fault listed", async () => (await page.locator("#faults li").first().textContent()) === "none");

  // The cover opens after N more printer requests.
  await page.fill("#printer-after", "2");
  await click("#printer-cover-after");
  await until("the printer armed", async () =>
    /cover-open after 2/.test(await page.locator('[data-state="printer state"]').textContent()));
});
