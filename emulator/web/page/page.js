// The page of ptsim run --web. Everything it shows comes from the server's
// event stream (/events); everything it does is a control line POSTed to
// /control, which the server checks against the verbs of these panels and
// runs through the terminal's one dispatch.
"use strict";

const $ = (id) => document.getElementById(id);
const kTranscriptMax = 5000;  // lines kept in the page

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
    const res = await fetch("/control", {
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
  const res = await fetch("/upload?name=" + encodeURIComponent(name), {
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
  const res = await fetch(url, {cache: "no-store"});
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
    img.src = "/history/" + id + ".png";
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
    img.src = "/receipt.png?v=" + r.version;
    img.hidden = false;
    $("receipt-info").textContent = Math.round(r.dots / 8) + " mm of paper" +
        (r.problems.length ? "; did not print as sent: " + r.problems.join("; ") : "");
  } else {
    img.removeAttribute("src");
    img.hidden = true;
    $("receipt-info").textContent = "nothing printed yet";
  }
  $("receipt-download").hidden = !(r.dots > 0);
  img.dataset.version = String(r.version);
  const roll = img.parentElement;
  img.onload = () => { roll.scrollTop = roll.scrollHeight; };
}

// ---- devices and faults ----

function onDevices(d) {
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

let lastSeq = 0;
// A note or a fault on a UART is about the request just before it on that
// port (its "no reply", the fault applied to it): it goes with that model.
const modelOnPort = {};
function shown(div) {
  const want = $("transcript-filter").value;
  return !want || div.dataset.model === want || (want === "fault" && div.classList.contains("fault"));
}

function onTranscript(entries) {
  const box = $("transcript");
  const frag = document.createDocumentFragment();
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
    frag.appendChild(div);
  }
  box.appendChild(frag);
  while (box.children.length > kTranscriptMax) box.firstChild.remove();
  $("transcript-count").textContent = box.children.length + " lines";
  if ($("transcript-follow").checked) box.scrollTop = box.scrollHeight;
}

$("transcript-filter").onchange = () => {
  const box = $("transcript");
  for (const div of box.children) div.classList.toggle("hidden", !shown(div));
  if ($("transcript-follow").checked) box.scrollTop = box.scrollHeight;
};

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
  const line = "msr swipe card " + pan + (name ? " name=" + name : "") + (exp ? " exp=" + exp : "");
  const problem = swipeProblem(pan, name, exp);
  if (problem) return message(shownSwipe(pan, name, exp), false, problem);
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

// ---- the event stream ----

function connect() {
  const events = new EventSource("/events");
  const handle = (name, fn) => events.addEventListener(name, (ev) => fn(JSON.parse(ev.data)));
  handle("display", onDisplay);
  handle("history", onHistory);
  handle("receipt", onReceipt);
  handle("devices", onDevices);
  handle("transcript", onTranscript);
  events.onopen = () => { $("link").textContent = "live"; $("link").className = "link up"; };
  events.onerror = () => {
    $("link").textContent = "not connected (the run may have ended)";
    $("link").className = "link down";
  };
}
connect();
