#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""nqhost lv2-bundle as a user runs it, checked by the LV2 tools of the system.

  texts      module texts with quotes, backslashes, line breaks, control bytes and
             bytes that are not UTF-8 read back from the Turtle as they were; names
             that Turtle cannot hold as IRIs are refused
  replacing  a bundle of ours is replaced whole, in place, from any library
  refusals   anything else at --out is refused in one line and left as it was
  failures   a write that fails leaves the old bundle and no partial directory
  signals    an ending signal mid-write leaves nothing; a writer killed outright
             leaves a partial directory that the next run removes
  described  --description publishes the file it names, before the one beside the
             library, and refuses a missing one or another module's; an installed
             nqhost finds its adapter under its prefix

usage: bundle_writing_test.py SECTION NQHOST DIST_DIR TURTLE_TEXTS_LIBRARY WORKDIR
"""
import fcntl
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

SECTION, NQHOST, DIST, TEXTS_LIBRARY, WORK = sys.argv[1:6]
KORVANE = os.path.join(DIST, "korvane.so")
# What a bundle of korvane holds: its description, presets and plugin description too.
KORVANE_BUNDLE = ["korvane.nqplugin.json", "korvane.so", "korvane.ttl", "korvane_lv2.so", "manifest.ttl", "presets.ttl"]
STEPGRID = os.path.join(DIST, "stepgrid.so")
ADAPTER = os.path.join(DIST, "adapters", "nq_lv2.so")
PARTIAL = re.compile(r"\.partial-[A-Za-z0-9]{6}$")
MARK = "# LV2 bundle written by nqhost lv2-bundle, which replaces it whole.\n"
NOT_OURS = "it is a directory but not an LV2 bundle written by nqhost lv2-bundle"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def lv2_bundle(library, out, *extra, wrapper=(), **popen):
    """nqhost lv2-bundle with the adapter beside nqhost; a hang fails rather than waits."""
    try:
        return subprocess.run([*wrapper, NQHOST, "lv2-bundle", library, "--out", out, *extra],
                              capture_output=True, text=True, errors="replace", timeout=120, **popen)
    except subprocess.TimeoutExpired:
        fail(f"lv2-bundle {library} --out {out} did not end")
        return subprocess.CompletedProcess([], 0, "", "")


def fresh(name):
    directory = os.path.join(WORK, name)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def snapshot(path):
    """What a tree holds, links and FIFOs as themselves: kind, mode and content of each entry."""
    entries = {}
    for root, directories, files in os.walk(path, followlinks=False):
        for name in [*directories, *files]:
            entry = os.path.join(root, name)
            status = os.lstat(entry)
            if os.path.islink(entry):
                content = "link to " + os.readlink(entry)
            elif os.path.isfile(entry) and not os.path.islink(entry):
                with open(entry, "rb") as opened:
                    content = hashlib.sha256(opened.read()).hexdigest()
            else:
                content = ""
            entries[os.path.relpath(entry, path)] = (status.st_mode, content)
    return entries


def partials(directory):
    return sorted(name for name in os.listdir(directory) if PARTIAL.search(name))


def expect_written(run, what):
    if run.returncode != 0:
        fail(f"{what}: exit {run.returncode}: {run.stderr}")
        return False
    return True


def expect_refused(run, what, pattern):
    """Exit status 3 and one line on standard error matching `pattern`."""
    if run.returncode != 3 or not re.fullmatch(r"nqhost lv2-bundle: [^\n]*\n", run.stderr) or \
            not re.search(pattern, run.stderr):
        fail(f"{what}: exit {run.returncode}, expected 3 and '{pattern}' in one line: {run.stderr!r}")


def same_bytes(first, second):
    with open(first, "rb") as one, open(second, "rb") as other:
        return one.read() == other.read()


def bundle_of(library, directory, name="bundle.lv2"):
    """A bundle of `library` written into `directory`, and its path."""
    out = os.path.join(directory, name)
    expect_written(lv2_bundle(library, out), f"the bundle of {os.path.basename(library)}")
    return out


def unescape_ntriples(text):
    escapes = {"t": "\t", "b": "\b", "n": "\n", "r": "\r", "f": "\f", '"': '"', "'": "'", "\\": "\\"}
    return re.sub(r'\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] in "uU" else escapes[m.group(1)], text)


def literals_of(ttl):
    """Every string literal of a Turtle file, as sordi reads it."""
    read = subprocess.run(["sordi", ttl], capture_output=True, text=True, encoding="utf-8")
    if read.returncode != 0:
        fail(f"sordi cannot read {ttl}: {read.stderr}")
    literals = [unescape_ntriples(m) for m in re.findall(r'"((?:[^"\\]|\\.)*)"', read.stdout)]
    return read.stdout, literals


def texts():
    directory = fresh("texts")
    out = bundle_of(TEXTS_LIBRARY, directory, "texts.lv2")
    if failures:
        return
    # What the module says, as its bytes decode: a byte that is no UTF-8 reads as U+FFFD.
    said = [b'Tur"tle\\" .\n<urn:x> a <urn:y> .\n# \xfe', b'about """ line\nnext\r\x08\x1f \xc3\xa9 \xc2\x85 \xff',
            b'In "quoted" \\ back', b"Mode\nnext line", b"Out\r\x1b[2J\x7f", b'Pass\t"one"', b"Inv\\\x01\xff"]
    triples, literals = literals_of(os.path.join(out, "turtle_texts.ttl"))
    for text in said:
        if text.decode("utf-8", "replace") not in literals:
            fail(f"the plugin description does not read back {text!r}: {literals}")
    outside_literals = re.sub(r'"(?:[^"\\]|\\.)*"', '""', triples)
    if "<urn:x>" in outside_literals or "<urn:y>" in outside_literals:
        fail("a module text became Turtle of its own: " + triples)
    with open(os.path.join(out, "turtle_texts.ttl"), "rb") as description:
        if re.search(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", description.read()):
            fail("the plugin description holds control characters as they are")
    # lv2_validate splits its arguments at spaces: the bundle's files by their names alone.
    report = subprocess.run("lv2_validate ./*.ttl", shell=True, cwd=out, capture_output=True, text=True)
    if "Found 0 errors" not in report.stdout + report.stderr or \
            re.search(r"^(Skipping file \./|error reading)", report.stdout + report.stderr, re.M):
        fail("lv2_validate: " + report.stdout + report.stderr)
    environment = dict(os.environ, LV2_PATH=directory)
    uris = subprocess.run(["lv2ls"], capture_output=True, text=True, env=environment).stdout.split()
    if len(uris) != 1 or not uris[0].startswith("urn:nqhost:module:"):
        fail(f"lv2ls lists {uris}")
    elif subprocess.run(["lv2info", uris[0]], capture_output=True, env=environment).returncode != 0:
        fail("lv2info cannot describe " + uris[0])

    # A library whose name the manifest cannot give as an IRI, or whose description
    # would be the manifest, is refused before anything is made.
    for name in ["my lib.so", "a<b>.so", "back\\slash.so", "quote\".so", "manifest.so"]:
        library = os.path.join(directory, name)
        shutil.copy(KORVANE, library)
        target = os.path.join(directory, "named.lv2")
        expect_refused(lv2_bundle(library, target), f"a library named {name!r}",
                       "rename the library")
        if os.path.lexists(target) or partials(directory):
            fail(f"a library named {name!r} left {os.listdir(directory)}")
        os.remove(library)


def replacing():
    directory = fresh("replacing")
    out = os.path.join(directory, "missing", "parents", "bundle.lv2")
    if not expect_written(lv2_bundle(STEPGRID, out), "a bundle under parents not yet made"):
        return
    # Another library into the same bundle: the stepgrid files go, korvane's come.
    run = lv2_bundle(KORVANE, out)
    expect_written(run, "a bundle of ours rewritten from another library")
    if sorted(os.listdir(out)) != KORVANE_BUNDLE:
        fail(f"the rewritten bundle holds {sorted(os.listdir(out))}")
    if not (same_bytes(os.path.join(out, "korvane.so"), KORVANE) and same_bytes(os.path.join(out, "korvane_lv2.so"), ADAPTER)):
        fail("the bundle's binaries are not the library and the adapter")
    modes = {name: os.lstat(os.path.join(out, name)).st_mode & 0o111 != 0 for name in os.listdir(out)}
    if modes != {"korvane.so": True, "korvane_lv2.so": True, "korvane.ttl": False, "manifest.ttl": False,
                 "presets.ttl": False, "korvane.nqplugin.json": False}:
        fail(f"executable bits: {modes}")
    if partials(os.path.dirname(out)):
        fail(f"a rewrite left {partials(os.path.dirname(out))}")
    if not run.stdout.startswith(f"wrote {out}: RZ_Korvane2, 2 forms from its plugin description"):
        fail("the message: " + run.stdout)
    uris = subprocess.run(["lv2ls"], capture_output=True, text=True,
                          env=dict(os.environ, LV2_PATH=os.path.dirname(out))).stdout.split()
    if uris != ["urn:nqhost:module:rz-korvane2:cv", "urn:nqhost:module:rz-korvane2:hz-q"]:
        fail(f"lv2ls lists {uris} after the rewrite")

    # The same again: from the bundle's own copy of the library, named with a slash at the end.
    expect_written(lv2_bundle(os.path.join(out, "korvane.so"), out + "/"), "a bundle rewritten from its own library copy")
    if not same_bytes(os.path.join(out, "korvane.so"), KORVANE):
        fail("the bundle rewritten from its own copy lost the library")

    # An empty directory, and a bundle as nqhost wrote them before the mark line.
    empty = os.path.join(directory, "empty.lv2")
    os.mkdir(empty)
    expect_written(lv2_bundle(STEPGRID, empty), "an empty directory")
    earlier = os.path.join(directory, "earlier.lv2")
    os.mkdir(earlier)
    for name, text in [("manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"),
                       ("korvane.ttl", '@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n'
                                       '# Generated by nqhost lv2-bundle from the pins of "RZ_Korvane2".\n')]:
        with open(os.path.join(earlier, name), "w") as file:
            file.write(text)
    for source, name in [(KORVANE, "korvane.so"), (ADAPTER, "korvane_lv2.so")]:
        shutil.copy(source, os.path.join(earlier, name))
    expect_written(lv2_bundle(KORVANE, earlier), "a bundle of the earlier nqhost")
    with open(os.path.join(earlier, "manifest.ttl")) as manifest:
        if manifest.readline() != MARK:
            fail("the earlier bundle was not rewritten")


def refusals():
    directory = fresh("refusals")
    ours = bundle_of(KORVANE, directory, "ours.lv2")
    elsewhere = fresh("refusals-elsewhere")

    def foreign_directory(target):
        os.mkdir(target)
        with open(os.path.join(target, "notes.txt"), "w") as notes:
            notes.write("mine\n")

    def ours_plus(extra):
        def make(target):
            shutil.copytree(ours, target, symlinks=True)
            extra(target)
        return make

    def other_writer(target):
        ours_plus(lambda t: None)(target)
        with open(os.path.join(target, "manifest.ttl"), "w") as manifest:
            manifest.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n")

    def manifest_as_link(target):
        ours_plus(lambda t: None)(target)
        shutil.copy(os.path.join(target, "manifest.ttl"), os.path.join(elsewhere, "manifest.ttl"))
        os.remove(os.path.join(target, "manifest.ttl"))
        os.symlink(os.path.join(elsewhere, "manifest.ttl"), os.path.join(target, "manifest.ttl"))

    def regular_file(target):
        with open(target, "w") as file:
            file.write("not a bundle\n")

    cases = [
        ("a directory of someone else's", foreign_directory, NOT_OURS),
        ("a bundle of ours with a file more", ours_plus(lambda t: open(os.path.join(t, "extra.txt"), "w").close()),
         NOT_OURS + r" \(its files are not those it writes\)"),
        ("a bundle of ours holding a directory", ours_plus(lambda t: os.mkdir(os.path.join(t, "presets"))),
         NOT_OURS + r" \(it holds 'presets', a directory\)"),
        ("a bundle of ours holding a FIFO", ours_plus(lambda t: os.mkfifo(os.path.join(t, "korvane.ttl.fifo"))),
         NOT_OURS + r" \(it holds .korvane.ttl.fifo., a FIFO\)"),
        ("a bundle whose manifest is a link", manifest_as_link, NOT_OURS + r" \(it holds .manifest.ttl., a symbolic link\)"),
        ("a bundle of another writer", other_writer, NOT_OURS),
        ("a regular file", regular_file, r"it is a regular file, not a directory"),
        ("a symbolic link to a bundle of ours", lambda t: os.symlink(ours, t), r"it is a symbolic link, not a directory"),
        ("a symbolic link to nothing", lambda t: os.symlink(os.path.join(elsewhere, "none"), t),
         r"it is a symbolic link, not a directory"),
        ("a FIFO", os.mkfifo, r"it is a FIFO, not a directory"),
    ]
    for index, (what, make, pattern) in enumerate(cases):
        target = os.path.join(directory, f"target{index}.lv2")
        make(target)
        before, elsewhere_before = snapshot(directory), snapshot(elsewhere)
        expect_refused(lv2_bundle(STEPGRID, target), what, re.escape(f"cannot write '{target}': ") + pattern)
        if snapshot(directory) != before or snapshot(elsewhere) != elsewhere_before:
            fail(f"{what} was changed")
    # An adapter that is a FIFO is refused without waiting for a writer to it.
    os.mkfifo(os.path.join(elsewhere, "adapter.fifo"))
    expect_refused(lv2_bundle(STEPGRID, os.path.join(directory, "new.lv2"), "--adapter", os.path.join(elsewhere, "adapter.fifo")),
                   "an adapter that is a FIFO", r"no LV2 adapter at '[^']*adapter.fifo': it is not a regular file \(a FIFO\)")
    if partials(directory) or os.path.lexists(os.path.join(directory, "new.lv2")):
        fail("a refused run left " + " ".join(os.listdir(directory)))


def as_user_who_cannot_write():
    """Root writes anywhere: a run meant to meet an unwritable directory runs as nobody,
    or None where nobody cannot reach nqhost (a checkout in a private folder)."""
    if os.geteuid() != 0:
        return {}
    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    try:
        subprocess.run([NQHOST, "--version"], preexec_fn=drop, capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return {"preexec_fn": drop}


def failures_section():
    directory = fresh("failures")
    os.chmod(directory, 0o755)
    old = bundle_of(STEPGRID, directory)
    before = snapshot(directory)

    # A file larger than the process may write: the adapter, 4 MiB where 1 MiB is allowed.
    big_adapter = os.path.join(fresh("failures-inputs"), "big_lv2.so")
    with open(big_adapter, "wb") as adapter:
        adapter.write(b"\x7fELF" + bytes(4 << 20))
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    expect_refused(lv2_bundle(KORVANE, old, "--adapter", big_adapter, preexec_fn=limit_file_size),
                   "a write past the file size limit", re.escape(f"cannot write '{old}/korvane_lv2.so': File too large"))
    if snapshot(directory) != before:
        fail(f"a failed write changed the old bundle or left {partials(directory)}")

    # A directory where no directory can be made.
    os.chmod(directory, 0o555)
    user = as_user_who_cannot_write()
    try:
        if user is None:
            print("skipped: a directory that cannot be written (run as root, and nobody cannot reach nqhost here)")
        else:
            expect_refused(lv2_bundle(KORVANE, old, **user), "a directory that cannot be written",
                           re.escape(f"cannot write '{old}': cannot make a directory in '{directory}/': Permission denied"))
    finally:
        os.chmod(directory, 0o755)
    if snapshot(directory) != before:
        fail("a run in a directory it cannot write changed it")
    # A parent that is a file.
    parent = os.path.join(directory, "bundle.lv2", "manifest.ttl")
    expect_refused(lv2_bundle(KORVANE, os.path.join(parent, "x.lv2")), "a parent that is a file", "Not a directory")
    if snapshot(directory) != before:
        fail("a run under a file changed the directory")


def signals():
    if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        print("SKIP: strace cannot trace here")
        sys.exit(77)
    directory = fresh("signals")
    old = bundle_of(STEPGRID, directory)
    before = snapshot(directory)

    def signalled_at_second_fsync(name):
        # The first file is written and synced, the second written: the bundle is half made.
        return ["strace", "-o", "/dev/null", "-e", "trace=fsync", "-e", f"inject=fsync:signal={name}:when=2"]

    for name in ["SIGTERM", "SIGINT", "SIGHUP"]:
        run = lv2_bundle(KORVANE, old, wrapper=signalled_at_second_fsync(name))
        if run.returncode != -getattr(signal, name):
            fail(f"{name} mid-write: exit {run.returncode}, not the signal: {run.stderr}")
        if snapshot(directory) != before:
            fail(f"{name} mid-write changed the old bundle or left {partials(directory)}")

    # Killed outright, the writer leaves its partial directory: the next run removes it,
    # and leaves the one a live writer holds.
    run = lv2_bundle(KORVANE, old, wrapper=signalled_at_second_fsync("SIGKILL"))
    left = partials(directory)
    if run.returncode != -signal.SIGKILL or len(left) != 1 or not os.listdir(os.path.join(directory, left[0])):
        fail(f"SIGKILL mid-write: exit {run.returncode}, left {left}")
    if {path: entry for path, entry in snapshot(directory).items() if not PARTIAL.search(path.split("/")[0])} != before:
        fail("SIGKILL mid-write changed the old bundle")
    live = os.path.join(directory, "bundle.lv2.partial-Live01")
    os.mkdir(live)
    open(os.path.join(live, "manifest.ttl"), "w").close()
    holder = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        expect_written(lv2_bundle(KORVANE, old), "the run after a killed writer")
        if partials(directory) != ["bundle.lv2.partial-Live01"] or os.listdir(live) != ["manifest.ttl"]:
            fail(f"left behind: {partials(directory)}, the live writer's holds {os.listdir(live)}")
    finally:
        os.close(holder)
    if sorted(os.listdir(old)) != KORVANE_BUNDLE:
        fail(f"the bundle after the killed writer holds {sorted(os.listdir(old))}")


def described():
    directory = fresh("described")
    alone = os.path.join(directory, "alone")
    os.makedirs(alone)
    library = os.path.join(alone, "stepgrid.so")
    shutil.copy(STEPGRID, library)
    description = os.path.join(DIST, "stepgrid.nqplugin.json")

    out = os.path.join(directory, "named.lv2")
    run = lv2_bundle(library, out, "--description", description)
    if expect_written(run, "a bundle from a description given by name"):
        if not run.stdout.startswith(f"wrote {out}: wq:Stepgrid, 1 form from its plugin description"):
            fail("the message: " + run.stdout)
        if not same_bytes(os.path.join(out, "stepgrid.nqplugin.json"), description):
            fail("the bundle does not carry the description it was given")

    # The one named wins over the one beside the library.
    with open(os.path.join(alone, "stepgrid.nqplugin.json"), "w") as beside:
        beside.write("not JSON")
    expect_written(lv2_bundle(library, os.path.join(directory, "preferred.lv2"), "--description", description),
                   "a description given by name beside a broken one")

    for what, given, pattern in [
            ("a description that is not there", os.path.join(directory, "missing.nqplugin.json"),
             r"no plugin description at '.*missing\.nqplugin\.json'"),
            ("another module's description", os.path.join(DIST, "korvane.nqplugin.json"),
             r'describes "RZ_Korvane2", not "wq:Stepgrid"'),
            ("the broken one beside the library, by name", os.path.join(alone, "stepgrid.nqplugin.json"),
             r"is not valid JSON")]:
        target = os.path.join(directory, "refused.lv2")
        expect_refused(lv2_bundle(library, target, "--description", given), what, pattern)
        if os.path.exists(target) or partials(directory):
            fail(f"{what}: something was written")

    # nqhost as installed: bin/nqhost, its adapter in lib/nqmodule/adapters/.
    prefix = os.path.join(directory, "prefix")
    os.makedirs(os.path.join(prefix, "bin"))
    os.makedirs(os.path.join(prefix, "lib", "nqmodule", "adapters"))
    installed = os.path.join(prefix, "bin", "nqhost")
    shutil.copy(NQHOST, installed)
    shutil.copy(ADAPTER, os.path.join(prefix, "lib", "nqmodule", "adapters", "nq_lv2.so"))
    out = os.path.join(directory, "installed.lv2")
    run = subprocess.run([installed, "lv2-bundle", STEPGRID, "--out", out], capture_output=True, text=True, timeout=120)
    if expect_written(run, "a bundle by an installed nqhost") and \
            not same_bytes(os.path.join(out, "stepgrid_lv2.so"), ADAPTER):
        fail("the installed nqhost did not copy its prefix's adapter")
    os.remove(os.path.join(prefix, "lib", "nqmodule", "adapters", "nq_lv2.so"))
    run = subprocess.run([installed, "lv2-bundle", STEPGRID, "--out", os.path.join(directory, "none.lv2")],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 3 or "give --adapter PATH" not in run.stderr:
        fail(f"no adapter anywhere: exit {run.returncode}: {run.stderr}")


SECTIONS = {"texts": texts, "replacing": replacing, "refusals": refusals, "failures": failures_section,
            "signals": signals, "described": described}
SECTIONS[SECTION]()
print(f"{len(failures)} failures" if failures else "ok")
sys.exit(1 if failures else 0)
