#!/usr/bin/env python3
"""Every Java, shell and Maven snippet of README.md and docs/*.md, taken out of
its page and compiled, run or checked against the build it describes, and
every card file they show loaded by ptsim. The
rules, and the markers a page puts on the line before a block, are in
docs/testing.md ("The pages' snippets and links").

usage: snippets.py SOURCE_DIR BUILD_DIR WORK_DIR [PAGE...]
  (no PAGE: README.md and every docs/*.md of SOURCE_DIR)
"""
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

MARKER = re.compile(r"^<!--\s*snippet:\s*(.*?)\s*-->$")
JUNIT = "/usr/share/java/junit-platform-console-standalone.jar"
RUN_TIMEOUT = 180  # seconds for one run snippet: a guard against a hang only

# Source folders whose paths a shell snippet may name; each must exist.
SOURCE_ROOTS = ("scripts/", "examples/", "tests/", "bench/", "emulator/", "cmake/",
                "java/", "linkcore/", "cards/", "printer/", "display/", "scanner/",
                "codestore/", "datapipe/", "msr/", "docs/")


class Block:
    def __init__(self, page, line, lang, marker, text):
        self.page, self.line, self.lang, self.marker, self.text = page, line, lang, marker, text

    def where(self):
        return f"{self.page}:{self.line}"


def blocks(path, rel):
    """Fenced blocks of a page: (line of the opening fence, language, marker, text)."""
    out = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        start, lang = i, m.group(1)
        j = i + 1
        while j < len(lines) and lines[j] != "```":
            j += 1
        marker = None
        if start > 0:
            mm = MARKER.match(lines[start - 1].strip())
            if mm:
                marker = mm.group(1)
        out.append(Block(rel, start + 1, lang, marker, "\n".join(lines[start + 1:j]) + "\n"))
        i = j + 1
    return out


# ---------------------------------------------------------------- Java

JAVA_IMPORTS = ("import android.pt.*;\nimport ptsim.*;\nimport org.junit.jupiter.api.*;\n"
                "import static org.junit.jupiter.api.Assertions.*;\n")


def java_source(b, n):
    """A compilation unit for the block: a whole class as it stands (in the
    package its marker names), or a fragment as the body of a method whose
    parameters are the marker's `given` names."""
    marker = b.marker or ""
    head = f"// {b.where()}\n"
    if re.search(r"^\s*(@\w+\s*)*(public\s+|final\s+)*class\s", b.text, re.M):
        m = re.match(r"package\s+([\w.]+)$", marker)
        pkg = m.group(1) if m else "snippets"
        return pkg, None, f"{head}package {pkg};\n{JAVA_IMPORTS}{b.text}"
    given = ""
    m = re.match(r"given\s+(.*)$", marker)
    if m:
        given = m.group(1)
    elif marker:
        raise ValueError(f"{b.where()}: unknown marker for a Java fragment: {marker}")
    name = f"Snippet{n}"
    body = "".join("        " + l + "\n" for l in b.text.rstrip("\n").split("\n"))
    return "snippets", name, (f"{head}package snippets;\n{JAVA_IMPORTS}"
                              f"class {name} {{\n    void run({given}) throws Exception {{\n"
                              f"{body}    }}\n}}\n")


def classes_jar(build, artifact):
    """The artifact's jar of classes in the build's artifacts folder, of the
    version the build carries (ptsim --version)."""
    version = subprocess.run([os.path.join(build, "bin", "ptsim"), "--version"],
                             capture_output=True, text=True).stdout.split()[-1]
    return [os.path.join(build, "artifacts", f"{artifact}-{version}.jar")]


def check_java(java_blocks, build, work, problems):
    if not java_blocks:
        return
    src = os.path.join(work, "java-src")
    shutil.rmtree(src, ignore_errors=True)
    files = {}
    for n, b in enumerate(java_blocks):
        try:
            pkg, name, text = java_source(b, n)
        except ValueError as e:
            problems.append(str(e))
            continue
        d = os.path.join(src, pkg.replace(".", "/"))
        os.makedirs(d, exist_ok=True)
        f = os.path.join(d, f"{name or 'Unit' + str(n)}.java")
        open(f, "w", encoding="utf-8").write(text)
        files[f] = b
    cp = ":".join(classes_jar(build, "android-pt") + classes_jar(build, "ptsim") +
                  [os.path.join(build, "examples-classes"), JUNIT])
    out = os.path.join(work, "java-classes")
    shutil.rmtree(out, ignore_errors=True)
    r = subprocess.run(["javac", "--release", "11", "-nowarn", "-d", out, "-cp", cp, *files],
                       capture_output=True, text=True)
    if r.returncode != 0:
        # javac names the generated file; name the page and line instead.
        text = r.stderr
        for f, b in files.items():
            text = text.replace(f, f"[{b.where()}, as compiled] {f}")
        problems.append("a Java snippet does not compile against the built jars:\n" + text)


# ---------------------------------------------------------------- Maven

MAVEN_APP = "examples/maven-app"


def pom_fragment(pom_text):
    """What an app's POM takes from the example's: its lines from
    `<properties>` to the last before `</project>`."""
    lines = pom_text.split("\n")
    try:
        start = lines.index("  <properties>")
        end = lines.index("</project>")
    except ValueError:
        return None
    return "\n".join(lines[start:end]).rstrip("\n") + "\n"


def check_maven(b, source, problems):
    """A Maven snippet is a file of the example that `maven_app` builds in a
    fresh folder with an empty local repository, exactly: `maven pom.xml` the
    example POM's fragment from <properties> on, `maven .mvn/FILE` the whole
    file."""
    m = re.match(r"maven\s+(\S+)$", b.marker or "")
    if not m:
        problems.append(f"{b.where()}: a Maven block needs the marker 'maven FILE' "
                        f"(a file of {MAVEN_APP})")
        return
    path = os.path.join(source, MAVEN_APP, m.group(1))
    try:
        text = open(path, encoding="utf-8").read()
    except OSError as e:
        problems.append(f"{b.where()}: {e}")
        return
    if m.group(1) == "pom.xml":
        want = pom_fragment(text)
        if want is None:
            problems.append(f"{b.where()}: {MAVEN_APP}/pom.xml has no <properties> line")
            return
        what = "the fragment from <properties> on of"
    else:
        want, what = text, "the whole of"
    if b.text != want:
        problems.append(f"{b.where()}: the snippet is not {what} {MAVEN_APP}/{m.group(1)} "
                        "(the project maven_app builds); paste it over the block")
    if b.lang == "xml":
        try:
            ET.fromstring("<snippet>" + re.sub(r"<\?xml[^>]*\?>", "", b.text) + "</snippet>")
        except ET.ParseError as e:
            problems.append(f"{b.where()}: not XML: {e}")


# ---------------------------------------------------------------- shell

def words(text):
    """Every word of a shell snippet, split also at ':' and '=' (class paths,
    -Dname=value, VAR=value), comments dropped."""
    out = []
    for line in text.split("\n"):
        try:
            toks = shlex.split(line, comments=True)
        except ValueError:
            toks = line.split()
        for t in toks:
            out.extend(p for p in re.split(r"[:=]", t) if p)
    return out


def ptsim_options(text):
    """The long options given to ptsim in a snippet (before its `--`)."""
    opts = []
    for line in text.replace("\\\n", " ").split("\n"):
        line = line.split("#", 1)[0]
        m = re.search(r"(?:^|\s)(?:\S*/)?ptsim\s+(run|control|help)\b(.*)$", line)
        if not m:
            continue
        args = m.group(2).split(" -- ", 1)[0]
        opts.extend(re.findall(r"(?:^|\s)(--[a-z][a-z-]*)", args))
    return opts


def check_shell(b, source, build, ptsim_help, problems):
    r = subprocess.run(["bash", "-n"], input=b.text, capture_output=True, text=True)
    if r.returncode != 0:
        problems.append(f"{b.where()}: not valid shell: {r.stderr.strip()}")
    for w in words(b.text):
        w = w.rstrip(".,;)")
        if w.startswith("build/host/bin/") or w.startswith("build/host/lib/"):
            p = os.path.join(build, w[len("build/host/"):])
        elif w.startswith(SOURCE_ROOTS) and "*" not in w and "<" not in w:
            p = os.path.join(source, w)
        else:
            continue
        if not os.path.exists(p):
            problems.append(f"{b.where()}: names {w}, which is not there")
    for o in ptsim_options(b.text):
        if not re.search(r"(^|[\s\[])" + re.escape(o) + r"\b", ptsim_help):
            problems.append(f"{b.where()}: ptsim {o} is not in `ptsim --help`")


# What a run snippet finds around it, by fixture name: files written into its
# folder before it runs, and a check of what it left after.
FIXTURES = {}


def fixture(name):
    def add(f):
        FIXTURES[name] = f
        return f
    return add


APP_TEST = """\
import static org.junit.jupiter.api.Assertions.assertEquals;

import android.pt.Cmifare;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import ptsim.Emulator;
import ptsim.WithEmulator;

// An app team's first test: a card in the field, read through the kit.
@WithEmulator
class MyTest {
    @Test
    void aTappedCardIsSeen(Emulator emu) throws Exception {
        System.loadLibrary("mifare_orbe");
        emu.control("nfc card mifare uid=0A0B0C0D");
        Cmifare mifare = new Cmifare();
        assertEquals(0, mifare.open());
        byte[] uid = new byte[16];
        int type = mifare.seek(uid);
        mifare.close();
        assertEquals(1, type);
        Files.writeString(Path.of("MyTest.ran"), "seen\\n");
    }
}
"""

APP_MAIN = """\
package com.example;

import android.pt.Cmifare;
import java.nio.file.Files;
import java.nio.file.Path;

// An app that waits for a card in the field (at most 600 looks) and
// writes down its type.
public class Main {
    public static void main(String[] args) throws Exception {
        System.loadLibrary("mifare_orbe");
        Cmifare mifare = new Cmifare();
        if (mifare.open() != 0) System.exit(2);
        byte[] uid = new byte[16];
        for (int look = 0; look < 600; look++) {
            int type = mifare.seek(uid);
            if (type >= 0) {
                Files.writeString(Path.of("Main.ran"), "card type " + type + "\\n");
                mifare.close();
                return;
            }
            Thread.sleep(100);
        }
        System.exit(1);
    }
}
"""


@fixture("app")
def app_fixture(folder, build):
    """MyTest.java (an app's JUnit test) and MYAPP/, an app's classes with
    com.example.Main, which waits for a card."""
    open(os.path.join(folder, "MyTest.java"), "w").write(APP_TEST)
    src = os.path.join(folder, "app-src", "com", "example")
    os.makedirs(src)
    open(os.path.join(src, "Main.java"), "w").write(APP_MAIN)
    subprocess.run(["javac", "--release", "11", "-d", os.path.join(folder, "MYAPP"),
                    "-cp", os.path.join(build, "classes"), os.path.join(src, "Main.java")],
                   check=True)

    def check(text):
        # What the snippet runs must have run to its end.
        for name, mark in (("MyTest", "MyTest.ran"), ("com.example.Main", "Main.ran")):
            if name in text and not os.path.exists(os.path.join(folder, mark)):
                return f"{name} did not run to its end"
        return None
    return check


def run_shell(b, n, source, build, work, problems):
    """Runs the snippet as typed in the repository's top folder: a folder of
    its own that holds the source tree (linked) and build/host (the build's)."""
    m = re.match(r"run(?:\s+(\w+))?$", b.marker)
    folder = os.path.join(work, f"run{n}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "build"))
    # ptsim reads no file through a symbolic link: the examples (scenarios,
    # cards) are copied, the rest linked.
    for e in os.listdir(source):
        if e == "examples":
            shutil.copytree(os.path.join(source, e), os.path.join(folder, e), symlinks=True)
        elif e not in ("build", ".git"):
            os.symlink(os.path.join(source, e), os.path.join(folder, e))
    os.symlink(os.path.abspath(build), os.path.join(folder, "build", "host"))
    check = None
    if m.group(1):
        if m.group(1) not in FIXTURES:
            problems.append(f"{b.where()}: no fixture named {m.group(1)}")
            return
        check = FIXTURES[m.group(1)](folder, build)
    # Background jobs of the snippet must end well too.
    script = ("set -e\n" + b.text +
              'for job in $(jobs -p); do wait "$job"; done\n')
    log = os.path.join(folder, "snippet.log")
    with open(log, "w") as f:
        p = subprocess.Popen(["bash", "-c", script], cwd=folder, stdout=f,
                             stderr=subprocess.STDOUT, start_new_session=True)
        try:
            p.wait(timeout=RUN_TIMEOUT)
            timed_out = False
        except subprocess.TimeoutExpired:
            timed_out = True
        # A snippet that stopped early leaves its background jobs: end them.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
    out = open(log, errors="replace").read()
    if timed_out:
        problems.append(f"{b.where()}: still running after {RUN_TIMEOUT} s:\n{out[-3000:]}")
        return
    if p.returncode != 0:
        problems.append(f"{b.where()}: exited {p.returncode}:\n{out[-3000:]}")
        return
    why = check(b.text) if check else None
    if why:
        problems.append(f"{b.where()}: {why}:\n{out[-3000:]}")


# ---------------------------------------------------------------- card files

def check_card(b, n, build, work, problems):
    """A card file the marker names a holder for, loaded there by ptsim: it
    must be taken whole."""
    m = re.match(r"card\s+(iccard|sam8|sam9|nfc)$", b.marker)
    if not m:
        problems.append(f"{b.where()}: a card file needs the marker 'card iccard|sam8|sam9|nfc'")
        return
    folder = os.path.join(work, f"card{n}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    open(os.path.join(folder, "snippet.card"), "w").write(b.text)
    line = "nfc card chip snippet.card" if m.group(1) == "nfc" else f"{m.group(1)} load snippet.card"
    open(os.path.join(folder, "scenario"), "w").write(line + "\n")
    r = subprocess.run([os.path.join(build, "bin", "ptsim"), "run", "--quiet", "--scenario",
                        "scenario", "--", "true"], cwd=folder, capture_output=True, text=True,
                       timeout=RUN_TIMEOUT)
    if r.returncode != 0:
        problems.append(f"{b.where()}: the card file is refused ({line}): {r.stderr.strip()}")


def main():
    source, build, work = (os.path.abspath(a) for a in sys.argv[1:4])
    pages = sys.argv[4:] or (["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md"))))
    os.makedirs(work, exist_ok=True)
    ptsim_help = subprocess.run([os.path.join(build, "bin", "ptsim"), "--help"],
                                capture_output=True, text=True).stdout
    problems = []
    all_blocks = [b for p in pages for b in blocks(os.path.join(source, p), p)]
    java = [b for b in all_blocks if b.lang == "java"]
    check_java(java, build, work, problems)
    counts = {"java": len(java), "xml": 0, "sh": 0, "sh run": 0, "card": 0}
    for n, b in enumerate(all_blocks):
        if b.lang == "xml":
            counts["xml"] += 1
            check_maven(b, source, problems)
        elif b.lang == "sh":
            counts["sh"] += 1
            check_shell(b, source, build, ptsim_help, problems)
            if b.marker and b.marker.startswith("run"):
                counts["sh run"] += 1
                run_shell(b, n, source, build, work, problems)
            elif b.marker:
                problems.append(f"{b.where()}: unknown marker for a shell block: {b.marker}")
        elif b.lang in ("java",):
            pass
        elif b.lang == "" and b.marker and b.marker.startswith("maven"):
            counts["xml"] += 1
            check_maven(b, source, problems)
        elif b.lang == "" and b.marker and b.marker.startswith("card"):
            counts["card"] += 1
            check_card(b, n, build, work, problems)
        elif b.marker:
            problems.append(f"{b.where()}: a marker on a {b.lang or 'plain'} block, "
                            "which no rule takes")
    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    print("snippets: {java} Java compiled, {xml} Maven files matched with the example's, "
          "{sh} shell checked, {sh run} of them run, {card} card files loaded".format(**counts))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
