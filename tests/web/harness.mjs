// What the page tests share: a ptsim run with --web (and a control socket,
// the tests' own channel to the terminal), and the system's Chromium driven
// by Playwright. Nothing here downloads a browser: Chromium must be on PATH
// (or in PTSIM_CHROMIUM), and a missing one fails the tests.
//
// Environment (set by CTest): PTSIM, the ptsim binary; PTSIM_WEB_WORK, a
// folder for the runs; for the checkout, PTSIM_JAVA, PTSIM_LIBS,
// PTSIM_CLASSPATH and PTSIM_EXAMPLES.
import {spawn, execFileSync} from "node:child_process";
import {accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync} from "node:fs";
import {delimiter, join} from "node:path";
import {chromium} from "playwright-core";

export const ptsim = need("PTSIM");
export const work = need("PTSIM_WEB_WORK");

export function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (the tests run under CTest)`);
  return v;
}

export function findChromium() {
  const given = process.env.PTSIM_CHROMIUM;
  if (given) return given;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {}
    }
  }
  throw new Error("no chromium on PATH: scripts/bootstrap installs Debian's chromium");
}

// Polls `probe` until it returns something truthy, at most `polls` times,
// `every` ms apart; fails with `what` when it never does.
export async function until(what, probe, {polls = 400, every = 50} = {}) {
  let last;
  for (let i = 0; i < polls; i++) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`gave up after ${polls} polls waiting for ${what}`);
}

// A word for sh -c.
const quoted = (w) => "'" + String(w).replaceAll("'", "'\\''") + "'";

// A ptsim run with --web. `child` is the program; it gets ptsim's standard
// input, so a child that reads it (cat) runs until end(). With `tty`, ptsim
// runs on a terminal of its own (script(1) makes it), as from a tester's
// shell: its messages come on run.stdout then, and after the program a key
// (end()) ends it.
export async function startRun(name, {scenario, child, web = "0", tty = false} = {}) {
  const out = join(work, name);
  rmSync(out, {recursive: true, force: true});
  mkdirSync(out, {recursive: true});
  const args = ["run", "--quiet", "--out", out, "--control", "control.sock", "--web", web,
    "--ready", join(out, "ready.txt")];
  if (scenario) args.push("--scenario", scenario);
  args.push("--", ...(child || ["sh", "-c", "cat >/dev/null"]));
  const proc = tty
    ? spawn("script", ["-qfec", [ptsim, ...args].map(quoted).join(" "), "/dev/null"],
        {stdio: ["pipe", "pipe", "pipe"]})
    : spawn(ptsim, args, {stdio: ["pipe", "pipe", "pipe"]});
  const run = {proc, out, sock: join(out, "control.sock"), stdout: "", stderr: "", exit: null};
  // The status, or the signal's name when one ended ptsim (a crash shows as SIGSEGV).
  run.exited = new Promise((resolve) => proc.on("exit", (code, signal) => {
    run.exit = code ?? signal;
    resolve(run.exit);
  }));
  proc.stdout.on("data", (d) => { run.stdout += d; });
  proc.stderr.on("data", (d) => { run.stderr += d; });
  const said = () => (tty ? run.stdout : run.stderr);
  await until("ptsim's web: line", () => {
    if (run.exit !== null) throw new Error(`ptsim ended (${run.exit}) before serving:\n${said()}`);
    return /^web: (http:\S+)/m.test(said());
  });
  run.url = said().match(/^web: (http:\S+)/m)[1];
  run.ready = join(out, "ready.txt");
  const u = new URL(run.url);
  run.origin = u.origin;
  run.port = Number(u.port);
  run.token = u.searchParams.get("token");
  run.end = async () => {
    if (tty) proc.stdin.write("q");
    proc.stdin.end();
    return run.exited;
  };
  return run;
}

// Control lines through the control socket, as a tester types them.
export function control(run, ...lines) {
  return execFileSync(ptsim, ["control", run.sock, ...lines], {encoding: "utf8"});
}
// The message `ptsim control` prints for a refused line.
export function refusal(run, line) {
  try {
    execFileSync(ptsim, ["control", run.sock, line], {encoding: "utf8", stdio: "pipe"});
  } catch (e) {
    return e.stderr.trim().replace(/^ptsim: /, "").replace(line + ": ", "");
  }
  throw new Error(`the terminal took "${line}"`);
}

// The system's Chromium with a fresh profile; rebind.test resolves to the
// loopback address, as a DNS-rebinding name would.
export async function browser() {
  const profile = mkdtempSync(join(work, "profile-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--host-resolver-rules=MAP rebind.test 127.0.0.1"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: {width: 1480, height: 1100},
  });
  context.closeAll = async () => {
    await context.close();
    rmSync(profile, {recursive: true, force: true});
  };
  return context;
}

// A request from `page` as the page makes it: with the token it keeps.
export function fromPage(page, path, init = {}) {
  return page.evaluate(async ([path, init]) => {
    const headers = {...(init.headers || {}), Authorization: "Bearer " + sessionStorage.getItem("ptsim-token")};
    const res = await fetch(path, {...init, headers});
    return {status: res.status, text: await res.text()};
  }, [path, init]);
}

// Whether the picture at `selector` (a canvas or an img) holds the pixels
// of the PNG `file`.
export function samePixels(page, selector, file) {
  return page.evaluate(async ([selector, b64]) => {
    const el = document.querySelector(selector);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const want = await createImageBitmap(new Blob([bytes], {type: "image/png"}),
        {colorSpaceConversion: "none", premultiplyAlpha: "none"});
    const pixels = (source, w, h) => {
      const c = new OffscreenCanvas(w, h).getContext("2d");
      c.drawImage(source, 0, 0);
      return c.getImageData(0, 0, w, h).data;
    };
    const w = want.width, h = want.height;
    let shown;
    if (el.tagName === "CANVAS") {
      if (el.width !== w || el.height !== h) return `size ${el.width}x${el.height}, not ${w}x${h}`;
      shown = el.getContext("2d").getImageData(0, 0, w, h).data;
    } else {
      if (!el.complete || el.naturalWidth !== w || el.naturalHeight !== h)
        return `size ${el.naturalWidth}x${el.naturalHeight}, not ${w}x${h}`;
      shown = pixels(el, w, h);
    }
    const expected = pixels(want, w, h);
    for (let i = 0; i < expected.length; i++)
      if (expected[i] !== shown[i]) return `pixel ${(i >> 2) % w},${Math.floor((i >> 2) / w)} differs`;
    return "same";
  }, [selector, readFileSync(file).toString("base64")]);
}

export function artefact(name) {
  const dir = join(work, "screenshots");
  mkdirSync(dir, {recursive: true});
  return join(dir, name);
}
