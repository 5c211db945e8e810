// The page's server refuses what would let anyone but the page's own tab
// read or drive the terminal, and keeps serving after each refusal.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {createServer} from "node:http";
import {connect} from "node:net";
import {existsSync, readFileSync, statSync} from "node:fs";
import {join} from "node:path";
import {artefact, browser, control, fromPage as asPage, refusal, startRun, until} from "./harness.mjs";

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

// The page's own requests, made from the page (its token, its Origin).
const fromPage = (path, init) => asPage(page, path, init);

test("the address is printed once it serves, and in the --ready file, the owner's only", () => {
  assert.equal(run.stderr.match(/^web: /gm).length, 1);
  assert.match(run.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);
  assert.equal(readFileSync(run.ready, "utf8"), `control ${run.sock}\nweb ${run.url}\n`);
  assert.equal(statSync(run.ready).mode & 0o777, 0o600);
});

test("without the token every route of the run is refused; the page's own files are not", async () => {
  for (const path of ["/events", "/display.png", "/receipt.png", "/history/1.png",
    "/display.png?token=" + run.token, "/events?token=" + run.token]) {
    const res = await page.goto(run.origin + path);
    assert.equal(res.status(), 401, path);
    assert.match(await res.text(), /wants the run's token/);
  }
  for (const path of ["/assets/page.js", "/favicon.ico"])
    assert.equal((await page.goto(run.origin + path)).status(), 200, path);
  // A wrong token, or one in a cookie, is no token.
  const wrong = await page.evaluate(async (t) => (await fetch("/display.png", {
    headers: {Authorization: "Bearer " + t.replace(/.$/, (c) => (c === "0" ? "1" : "0"))}})).status, run.token);
  assert.equal(wrong, 401);
  await context.addCookies([{name: `ptsim_${run.port}`, value: run.token, url: run.origin}]);
  assert.equal((await page.goto(run.origin + "/display.png")).status(), 401);
  await context.clearCookies();
});

test("the page keeps the token in the tab, sends it as a header, and sets no cookie", async () => {
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(e.message));
  const res = await page.goto(run.url);
  assert.equal(res.status(), 200);
  await until("the event stream", () => page.locator("#link.up").count());
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  assert.deepEqual(await context.cookies(), [], "no cookie");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("ptsim-token")), run.token);
  // A reload (no token in the address now) goes on with the kept one.
  await page.reload();
  await until("the event stream after a reload", () => page.locator("#link.up").count());
  // A tab of its own has none until it is given the address.
  const other = await context.newPage();
  await other.goto(run.origin + "/");
  await until("the missing token said", async () =>
    /no token/.test(await other.locator("#link").textContent()));
  await other.close();
  await page.screenshot({path: artefact("safety-page.png")});
  assert.deepEqual(errors, [], "no console errors");
});

// Another web server of this machine, on all interfaces, that the tester
// opens in the same browser: it sends the browser on to the run's page, and
// is then visited again. Nothing it gets holds the token.
test("another local server the browser visits never gets the run's token", async () => {
  const seen = [];
  const other = createServer((req, res) => {
    seen.push(req.method + " " + req.url + "\n" + JSON.stringify(req.headers));
    if (req.url === "/go") {
      res.writeHead(302, {Location: run.url});
      return res.end();
    }
    res.setHeader("Content-Type", "text/html");
    res.end("<!doctype html><title>another server</title><img src=/pixel.png>" +
        `<script>fetch("${run.origin}/events", {credentials: "include"}).catch(() => {});</script>`);
  });
  await new Promise((r) => other.listen(0, "0.0.0.0", r));
  const port = other.address().port;
  const tab = await context.newPage();
  try {
    await tab.goto(`http://127.0.0.1:${port}/go`);
    assert.equal(new URL(tab.url()).origin, run.origin, "sent on to the run's page");
    await until("the page live", () => tab.locator("#link.up").count());
    await until("a picture fetched with the token", async () =>
      (await tab.evaluate(() => document.body.dataset.display)) !== undefined);
    // Back to the other server, from the run's page, as a link would.
    await tab.evaluate((p) => { location.href = `http://127.0.0.1:${p}/after`; }, port);
    await until("the other server visited again", () => seen.some((s) => s.startsWith("GET /after")));
    await until("its page loaded", () => seen.some((s) => s.startsWith("GET /pixel.png")));
    assert.ok(seen.length >= 3);
    for (const s of seen) assert.ok(!s.includes(run.token), "the token reached the other server: " + s);
    assert.ok(!seen.some((s) => /"cookie"/.test(s)), "no cookie went to the other server");
    assert.match(control(run, "transcript"), /./, "the terminal answers still");
  } finally {
    await tab.close();
    other.close();
  }
});

test("a name that resolves to this machine is refused (DNS rebinding)", async () => {
  const other = await context.newPage();
  const res = await other.goto(`http://rebind.test:${run.port}/?token=${run.token}`);
  assert.equal(res.status(), 421);
  assert.match(await res.text(), /Host "rebind\.test:\d+" refused/);
  await other.close();
});

// A page of another origin of the same site (another port of 127.0.0.1), in
// the same browser: it has no token, and the Origin check stops it before
// the token is even looked at.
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
    // The server itself refused each; nothing of the run went along.
    const to = (path) => [...urls].filter(([, u]) => u === run.origin + path).map(([id]) => id);
    for (const path of ["/control", "/events"]) {
      const ids = to(path).filter((id) => answered.has(id));
      assert.ok(ids.length > 0, path + " reached the server");
      for (const id of ids) {
        assert.equal(answered.get(id), 403, path);
        const headers = Object.fromEntries(Object.entries(sent.get(id)).map(([k, v]) => [k.toLowerCase(), v]));
        assert.equal(headers.cookie, undefined, path + ": no cookie");
        assert.equal(headers.authorization, undefined, path + ": no token");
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

// A page's event stream is freed as soon as the page goes: three reloads and
// a fourth, and no stream is refused for too many pages. Beyond the limit a
// page says why, and connects by itself once another page goes.
test("reloads free their streams; too many pages are told so, and retry", async () => {
  const refused = [];
  const watch = (tab) => tab.on("response", (r) => {
    if (new URL(r.url()).pathname === "/events" && r.status() === 503) refused.push(r.url());
  });
  watch(page);
  await page.goto(run.origin + "/");
  await until("the event stream", () => page.locator("#link.up").count());
  for (let i = 1; i <= 4; i++) {
    await page.reload();
    await until("the stream after reload " + i, () => page.locator("#link.up").count());
  }
  assert.deepEqual(refused, [], "no stream refused after reloads");

  // Four pages are the most: a fifth is told, and gets in when one closes.
  const tabs = [];
  for (let i = 0; i < 3; i++) {
    const tab = await context.newPage();
    await tab.goto(run.url);
    await until("tab " + i + " live", () => tab.locator("#link.up").count());
    tabs.push(tab);
  }
  const fifth = await context.newPage();
  await fifth.goto(run.url);
  await until("the fifth page told why", async () =>
    /too many pages open/.test(await fifth.locator("#link").textContent()));
  await tabs.pop().close();
  await until("the fifth page in, by itself", () => fifth.locator("#link.up").count());
  for (const tab of [...tabs, fifth]) await tab.close();
});

// Slow neighbours: 20 connections that each send their request a byte
// every 3 s. Each holds a thread of its own at most, and is closed when its
// request is not in by the deadline; the tester's page loads beside them.
// The load is waited for by counting polls (20 of 50 ms: about a second on
// an idle machine), not timed.
test("slow neighbours trickling requests do not keep the page from the tester", async () => {
  const head = `GET /events HTTP/1.1\r\nHost: 127.0.0.1:${run.port}\r\n`;
  let closed = 0;
  const slow = [];
  for (let i = 0; i < 20; i++) {
    const s = connect(run.port, "127.0.0.1");
    s.on("error", () => {});
    s.on("close", () => { closed++; });
    slow.push(s);
  }
  let sent = 0;
  const trickle = () => { for (const s of slow) if (!s.destroyed) s.write(head[sent % head.length]); sent++; };
  trickle();
  const timer = setInterval(trickle, 3000);
  try {
    await until("the neighbours connected", () => slow.every((s) => !s.connecting));
    await page.goto(run.origin + "/");
    await until("the tester's page live beside them", () => page.locator("#link.up").count(),
        {polls: 20, every: 50});
    assert.match(control(run, "written"), /^\d+/, "the terminal answers too");
    await until("each slow neighbour closed by its deadline", () => closed === slow.length, {polls: 200});
    assert.ok(sent <= 3, "closed before it sent its request");
  } finally {
    clearInterval(timer);
    for (const s of slow) s.destroy();
  }
});
