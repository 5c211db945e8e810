// The page of ptsim run --web. Everything it shows comes from the server's
// event stream (/events); everything it does is a control line POSTed to
// /control, which the server checks against the verbs of these panels and
// runs through the terminal's one dispatch.
//
// The run's token comes in the address of the first visit (?token=...); the
// page keeps it in the tab's session storage, takes it out of the address
// bar, and sends it with every request as "Authorization: Bearer TOKEN".
// Nothing of it is in a cookie, so no other server of this machine gets it.
"use strict";

const $ = (id) => document.getElementById(id);
const kTranscriptMax = 5000;  // lines kept in the page
let ended = null;  // "program exited with status N after T s", once it has

const token = (() => {
  const given = new URLSearchParams(location.search).get("token");
  if (given) {
    sessionStorage.setItem("ptsim-token", given);
    history.replaceState(null, "", "/");
  }
  return sessionStorage.getItem("ptsim-token");
})();

// fetch with the run's token.
function api(path, init = {}) {
  const headers = new Headers(init.headers || {});
  headers.set("Authorization", "Bearer " + token);
  return fetch(path, {...init, headers, cache: "no-store", credentials: "omit"});
}

// A picture of the run for an <img>: fetched with the token, shown from a
// blob: address (freed when the next takes its place).
async function pictureInto(img, path) {
  img.dataset.want = path;
  const res = await api(path);
  if (!res.ok) return false;
  const blob = await res.blob();
  if (img.dataset.want !== path) return false;  // a later picture was asked for
  const url = URL.createObjectURL(blob);
  const old = img.dataset.blob;
  img.src = url;
  img.dataset.blob = url;
  if (old) URL.revokeObjectURL(old);
  return true;
}

// A file of the run saved by the browser: fetched with the token, handed to
// the browser's download from a blob: address.
async function download(path, name) {
  const res = await api(path);
  if (!res.ok) return message("download " + name, false, (await res.text()).trim());
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// ---- control lines ----

function message(line, ok, text) {
  const li = document.createElement("li");
  li.className = ok ? "ok" : "refused";
  li.textContent = line + (text ? ": " + text : ok ? ": ok" : "");
  $("messages").appendChild(li);
  while ($("messages").children.length > 200) $("messages").firstChild.remove();
  li.scrollIntoView({block: "nearest"});
}

async function control(line) {
  let answer;
  try {
    const res = await api("/control", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({line}),
    });
    const type = res.headers.get("Content-Type") || "";
    answer = type.startsWith("application/json")
        ? await res.json() : {ok: false, text: (await res.text()).trim()};
  } catch (e) {
    answer = {ok: false, text: "the terminal is not reachable (" + e.message + ")"};
  }
  // The terminal names the line with its secrets masked (a card number
  // typed in the swipe form); without its answer, only the verb is shown.
  message(answer.line || line.split(" ").slice(0, 2).join(" ") + " (masked)", answer.ok,
          answer.text);
  return answer;
}

// A file chosen in the page goes into the run's folder under a bare name.
function bareName(name) {
  const safe = name.replace(/[^A-Za-z0-9._-]/g, "_").replace(/^\.+/, "");
  return (safe || "upload").slice(0, 64);
}

async function upload(file) {
  const name = bareName(file.name);
  const res = await api("/upload?name=" + encodeURIComponent(name), {
    method: "POST",
    headers: {"Content-Type": "application/octet-stream"},
    body: file,
  });
  if (!res.ok) {
    message("upload " + name, false, (await res.text()).trim());
    return null;
  }
  return name;
}

// ---- the customer display ----

const screen = $("screen").getContext("2d");
let displayWanted = 0, displayShown = 0, displayBusy = false;
let viewing = null;  // id of an earlier screen shown instead of the live one

async function drawPng(url) {
  const res = await api(url);
  if (!res.ok) return false;
  const bitmap = await createImageBitmap(await res.blob(),
      {colorSpaceConversion: "none", premultiplyAlpha: "none"});
  screen.drawImage(bitmap, 0, 0);
  bitmap.close();
  return true;
}

async function followDisplay() {
  if (displayBusy) return;
  displayBusy = true;
  try {
    while (viewing === null && displayShown !== displayWanted) {
      const v = displayWanted;
      if (await drawPng("/display.png?v=" + v)) displayShown = v;
      else break;
    }
  } finally {
    displayBusy = false;
  }
  document.body.dataset.display = String(displayShown);
}

function onDisplay(d) {
  const label = $("screen-label");
  label.hidden = d.lit;
  // The last lit image stays, dimmed, while the customer sees nothing.
  label.textContent = d.label;
  displayWanted = d.version;
  document.body.dataset.displayWanted = String(d.version);
  followDisplay();
}

function view(id) {
  viewing = id;
  for (const img of $("history").children) img.classList.toggle("chosen", img.dataset.id === String(id));
  $("screen-viewing").textContent = id === null ? "live" : "earlier screen " + id;
  $("screen-live").hidden = id === null;
  if (id === null) {
    displayShown = -1;
    followDisplay();
  } else {
    drawPng("/history/" + id + ".png");
  }
}
$("screen-live").onclick = () => view(null);

function onHistory(h) {
  const strip = $("history");
  const have = new Map([...strip.children].map((img) => [img.dataset.id, img]));
  for (const [id, img] of have) if (!h.screens.includes(Number(id))) img.remove();
  for (const id of h.screens) {
    if (have.has(String(id))) continue;
    const img = document.createElement("img");
    img.dataset.id = String(id);
    pictureInto(img, "/history/" + id + ".png");
    img.title = "screen " + id;
    img.onclick = () => view(id);
    strip.appendChild(img);
  }
  $("history-count").textContent = h.screens.length ? "(" + h.screens.length + ", at most 64)" : "";
  strip.scrollLeft = strip.scrollWidth;
}

// ---- the receipt ----

function onReceipt(r) {
  const img = $("receipt");
  if (r.dots > 0) {
    pictureInto(img, "/receipt.png?v=" + r.version).then((ok) => {
      if (ok) document.body.dataset.receipt = String(r.version);
    });
    img.hidden = false;
    $("receipt-info").textContent = Math.round(r.dots / 8) + " mm of paper" +
        (r.problems.length ? "; did not print as sent: " + r.problems.join("; ") : "");
  } else {
    img.removeAttribute("src");
    img.hidden = true;
    $("receipt-info").textContent = "nothing printed yet";
  }
  $("receipt-download").hidden = !(r.dots > 0);
  if (!(r.dots > 0)) document.body.dataset.receipt = String(r.version);
  img.dataset.version = String(r.version);
  const roll = img.parentElement;
  img.onload = () => { roll.scrollTop = roll.scrollHeight; };
}

// ---- devices and faults ----

function onDevices(d) {
  const printer = d["printer state"];
  if (printer !== undefined) {
    const badge = $("printer-badge");
    const state = printer.split(" ")[0];
    badge.textContent = "printer " + printer;
    badge.className = "badge " + (state === "ready" ? "ready" : "bad");
  }
  for (const el of document.querySelectorAll("[data-state]")) {
    const text = d[el.dataset.state];
    el.textContent = text === undefined ? "" : text === "" ? "(empty)" : text;
  }
  const table = $("gpio");
  table.textContent = "";
  for (const [line, text] of Object.entries(d.gpio || {})) {
    const tr = table.insertRow();
    tr.insertCell().textContent = line;
    tr.insertCell().textContent = text;
  }
  const faults = $("faults");
  faults.textContent = "";
  for (const f of d.faults || []) {
    const li = document.createElement("li");
    li.textContent = "fault " + f;
    faults.appendChild(li);
  }
  if (!(d.faults || []).length) faults.innerHTML = "<li class=muted>none</li>";
}

// ---- the transcript ----

// The transcript as it grows. Runs of SPI and GPIO lines (the display being
// drawn) and a request polled again and again with the same answer (an app
// waiting for a card) are folded, each into one line that opens on a click;
// faults and notes stay beside their frames, never folded away.
let lastSeq = 0, lines = 0;
// A note or a fault on a UART is about the request just before it on that
// port (its "no reply", the fault applied to it): it goes with that model.
const modelOnPort = {};
function shown(div) {
  const want = $("transcript-filter").value;
  return !want || div.dataset.model === want || (want === "fault" && div.classList.contains("fault"));
}

const body = (line) => line.slice(9);  // the line without its time
const kCycleMax = 8;  // the longest round of requests a poll is seen in
let fold = null;      // the run being folded: {kind, box, summary, n, first, sigs}
let recent = [];      // the last lines not folded: [{div, sig}], for a poll's start

// "nfc seek, msr poll": the requests of a poll's round, by their names.
function requestNames(sigs) {
  const names = [];
  for (const sig of sigs) {
    const m = sig.match(/ > .*?\s{2,}(\S.*)$/);
    if (m && !names.includes(m[1])) names.push(m[1]);
  }
  return names.join(", ");
}

function summarize(f) {
  const last = f.box.lastElementChild.textContent.slice(0, 8).trim();
  const what = f.kind === "device" ? "SPI and GPIO: " + f.n + " lines (the display drawn)"
      : requestNames(f.sigs) + " again and again: " + f.n + " lines";
  f.summary.textContent = f.first + " " + what + ", to " + last;
}

function startFold(box, kind, before, first) {
  const details = document.createElement("details");
  details.className = "fold";
  details.open = !$("transcript-fold").checked || $("transcript-filter").value !== "";
  const summary = document.createElement("summary");
  details.appendChild(summary);
  box.insertBefore(details, before);
  return {kind, box: details, summary, n: 0, first, sigs: []};
}

function addTo(f, div) {
  f.box.appendChild(div);
  f.n++;
  summarize(f);
}

function place(box, e, div) {
  const device = div.dataset.model === "gpio" || div.dataset.model === "panel";
  const sig = body(e.line);
  if (fold && fold.kind === "device" && device && !e.fault) return addTo(fold, div);
  if (fold && fold.kind === "poll" && !device && !e.fault && sig === fold.sigs[fold.n % fold.sigs.length])
    return addTo(fold, div);
  fold = null;
  if (device && !e.fault) {
    fold = startFold(box, "device", null, e.line.slice(0, 8));
    recent = [];
    return addTo(fold, div);
  }
  box.appendChild(div);
  if (e.fault) {
    recent = [];  // a fault stays beside its frame, in no fold
    return;
  }
  recent.push({div, sig});
  if (recent.length > 2 * kCycleMax) recent.shift();
  // The same round of requests and answers twice running: a poll.
  for (let p = 1; p <= kCycleMax && 2 * p <= recent.length; p++) {
    const tail = recent.slice(-2 * p);
    let same = true;
    for (let i = 0; i < p && same; i++) same = tail[i].sig === tail[i + p].sig;
    if (!same || !tail.slice(0, p).some((t) => / > /.test(t.sig))) continue;
    fold = startFold(box, "poll", tail[0].div, tail[0].div.textContent.slice(0, 8));
    fold.sigs = tail.slice(0, p).map((t) => t.sig);
    for (const t of tail) addTo(fold, t.div);
    recent = [];
    return;
  }
}

function onTranscript(entries) {
  const box = $("transcript");
  for (const e of entries) {
    if (e.seq <= lastSeq) continue;  // sent again after a reconnect
    lastSeq = e.seq;
    const div = document.createElement("div");
    div.textContent = e.line;
    let model = e.model || "";
    if (e.port >= 0 && (model === "note" || model === "fault")) model = modelOnPort[e.port] || model;
    else if (e.port >= 0 && model) modelOnPort[e.port] = model;
    div.dataset.model = model;
    if (e.fault) div.classList.add("fault");
    if (e.page) div.classList.add("page");
    if (!shown(div)) div.classList.add("hidden");
    place(box, e, div);
    lines++;
    watchLine(model, e.line);
  }
  while (lines > kTranscriptMax && box.firstChild) {
    const first = box.firstChild;
    lines -= first.tagName === "DETAILS" ? first.querySelectorAll("div").length : 1;
    if (fold && first === fold.box) fold = null;
    first.remove();
  }
  for (const d of box.querySelectorAll("details")) d.classList.toggle("hidden", !d.querySelector("div:not(.hidden)"));
  $("transcript-count").textContent = lines + " lines";
  if ($("transcript-follow").checked) box.scrollTop = box.scrollHeight;
}

function refilter() {
  const box = $("transcript");
  const filtered = $("transcript-filter").value !== "";
  for (const div of box.querySelectorAll("div")) div.classList.toggle("hidden", !shown(div));
  for (const d of box.querySelectorAll("details")) {
    d.classList.toggle("hidden", !d.querySelector("div:not(.hidden)"));
    d.open = filtered || !$("transcript-fold").checked;
  }
  if ($("transcript-follow").checked) box.scrollTop = box.scrollHeight;
}
$("transcript-filter").onchange = refilter;
$("transcript-fold").onchange = refilter;

// ---- what the transcript tells of the app ----

// The app is looking for a card while its contactless seeks come: a cue by
// the tap buttons, gone a second and a half after the last one.
let seekTimer = null;
function watchLine(model, line) {
  if (model === "nfc" && / nfc seek$/.test(line)) {
    $("nfc-cue").hidden = ended !== null;
    clearTimeout(seekTimer);
    seekTimer = setTimeout(() => { $("nfc-cue").hidden = true; }, 1500);
  }
  // A print the printer refused is marked under the receipt.
  if (model === "printer" && /-- refused: /.test(line)) {
    const li = document.createElement("li");
    li.className = "receipt-refused";
    li.textContent = line.slice(0, 8).trim() + " s: " + line.split("-- ")[1] + " (not printed)";
    $("receipt-refused").appendChild(li);
  }
}

// ---- the program's output ----

function onOutput(pieces) {
  const pre = $("program-output");
  const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
  for (const p of pieces) {
    const last = pre.lastElementChild;
    if (last && last.classList.contains("err") === p.err) {
      last.textContent += p.text;
    } else {
      const span = document.createElement("span");
      if (p.err) span.className = "err";
      span.textContent = p.text;
      pre.appendChild(span);
    }
  }
  while (pre.textContent.length > 256 * 1024 && pre.firstChild) pre.firstChild.remove();
  if (atEnd) pre.scrollTop = pre.scrollHeight;
}

// ---- the panels' actions ----

for (const b of document.querySelectorAll("button[data-line]")) {
  b.addEventListener("click", () => control(b.dataset.line));
}

$("nfc-mifare").onclick = () => {
  const uid = $("nfc-uid").value.trim();
  control("nfc card mifare" + (uid ? " uid=" + uid : ""));
};
$("nfc-apdu").onclick = () => {
  const type = $("nfc-apdu-type").value.trim(), data = $("nfc-apdu-data").value.trim();
  control("nfc card apdu" + (type ? " type=" + type : "") + (data ? " data=" + data : ""));
};
$("nfc-load").onclick = async () => {
  const file = $("nfc-dump").files[0];
  if (!file) return message("nfc load", false, "choose a card dump (1024 bytes) first");
  const name = await upload(file);
  if (name) control("nfc load " + name);
};
$("iccard-insert").onclick = () => {
  const atr = $("iccard-atr").value.trim();
  control("iccard insert" + (atr ? " " + atr : ""));
};

// The swipe form checks what the stripe reader's own line checks, with its
// words, so that a mistake shows at once; the reader checks it again.
function swipeProblem(pan, name, exp) {
  if (!/^[0-9]{12,19}$/.test(pan)) return "msr: the card number is 12 to 19 digits";
  if (name) {
    for (const c of name) {
      const up = (c === "_" ? " " : c.toUpperCase()).charCodeAt(0);
      // Track 1 carries 0x20..0x5F; % ^ ? are its sentinels and separator.
      if (up < 0x20 || up > 0x5f || "%^?".includes(String.fromCharCode(up)))
        return "msr: the name may not hold '" + c + "'";
    }
    if (name.length < 2 || name.length > 26) return "msr: the name is 2 to 26 characters";
  }
  if (exp && !/^[0-9]{2}(0[1-9]|1[0-2])$/.test(exp)) return "msr: exp is YYMM, month 01 to 12";
  return null;
}

$("msr-form").onsubmit = (ev) => {
  ev.preventDefault();
  const pan = $("msr-pan").value.replace(/[ -]/g, "");
  const name = $("msr-name").value.trim().replace(/ /g, "_");
  const exp = $("msr-exp").value.trim();
  const at = $("msr-next").checked ? " at=next-poll" : "";
  const line = "msr swipe card " + pan + (name ? " name=" + name : "") + (exp ? " exp=" + exp : "") + at;
  const problem = swipeProblem(pan, name, exp);
  if (problem) return message(shownSwipe(pan, name, exp) + at, false, problem);
  control(line);
};

// The swipe line as the terminal shows it (the card number's first six and
// last four digits, the name and the expiry as *), for a refusal of the form's
// own that never reached the terminal.
function shownSwipe(pan, name, exp) {
  const stars = (n) => "*".repeat(n);
  const number = pan.length < 10 ? stars(pan.length)
      : pan.slice(0, 6) + stars(pan.length - 10) + pan.slice(-4);
  return "msr swipe card " + number + (name ? " name=" + stars(name.length) : "") +
      (exp ? " exp=" + stars(exp.length) : "");
}

$("store-form").onsubmit = (ev) => {
  ev.preventDefault();
  const hex = $("store-hex").value.replace(/\s/g, "");
  const line = "store " + $("store-which").value + " " + hex;
  if (!hex) return message(line.trim(), false, "type the store's bytes in hex (or empty it)");
  control(line);
};
$("store-empty").onclick = () => control("store " + $("store-which").value + " empty");

$("printer-cover-after").onclick = () =>
  control("printer state cover-open after=" + $("printer-after").value.trim());

$("fault-form").onsubmit = (ev) => {
  ev.preventDefault();
  const cmd = $("fault-command").value.trim() || "*";
  control(["fault", $("fault-model").value, cmd, $("fault-options").value.trim()].join(" ").trim());
};

$("receipt-download").onclick = () => download("/receipt.png?download=1", "receipt.png");
$("download-all").onclick = () => download("/archive.tar", "ptsim-run.tar");

// ---- the run's end ----

// The program has exited: the page shows the state it left, and its actions
// are off, each saying why.
function onEnded(e) {
  ended = e.text;
  $("nfc-cue").hidden = true;
  $("link").textContent = e.text;
  $("link").className = "link ended";
  document.body.dataset.ended = String(e.status);
  for (const el of document.querySelectorAll("main button, main input, main select")) {
    if (el.closest("#transcript-panel") || el.id === "screen-live" || el.id === "receipt-download") continue;
    if (el.id === "download-all") continue;
    el.disabled = true;
    el.title = "the " + e.text + ": the terminal takes no more actions";
  }
}

// ---- the event stream ----

// Server-sent events read with fetch, which sends the token (an EventSource
// cannot); each complete event goes to `on`.
async function readEvents(res, on) {
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const {value, done} = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let name = "message", data = "";
      for (const line of block.split("\n")) {
        if (line.startsWith("event: ")) name = line.slice(7);
        else if (line.startsWith("data: ")) data += line.slice(6);
      }
      if (data) on(name, JSON.parse(data));
    }
  }
}

const handlers = {display: onDisplay, history: onHistory, receipt: onReceipt, devices: onDevices,
  transcript: onTranscript, output: onOutput, ended: onEnded};

function linkSays(text, up) {
  if (ended) return;
  $("link").textContent = text;
  $("link").className = "link " + (up ? "up" : "down");
}

// Connects, and connects again after a fall with a growing pause (at most
// 10 s), saying why it is not connected.
async function connect() {
  if (!token) {
    linkSays("no token: open the address that ptsim run printed (web: http://...?token=...)", false);
    return;
  }
  let pause = 250;
  for (;;) {
    let why = "not connected: the run may have ended";
    try {
      const res = await api("/events");
      if (res.ok) {
        linkSays("live", true);
        pause = 250;
        await readEvents(res, (name, data) => handlers[name]?.(data));
        if (ended) return;  // the run is over and its server gone
      } else if (res.status === 503) {
        why = "too many pages open on this terminal: close one (retrying)";
      } else if (res.status === 401) {
        linkSays("the run's token was refused: open the address that ptsim run printed", false);
        return;
      } else {
        why = "not connected: " + (await res.text()).trim();
      }
    } catch (e) {
      if (ended) return;
    }
    linkSays(why, false);
    await new Promise((r) => setTimeout(r, pause));
    pause = Math.min(pause * 2, 10000);
  }
}
connect();
