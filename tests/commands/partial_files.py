#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An output's temporary beside it, as nqhost render makes it: removed by every ending
signal, removed by a later run once its writer is gone and never while it lives,
named to fit wherever the output's name fits, and the replaced file's owner kept.

usage: partial_files.py SECTION NQHOST LIBRARY WORKDIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys

SECTION, NQHOST, LIBRARY, WORK = sys.argv[1:5]
TEMPORARY = re.compile(r"\.partial-[A-Za-z0-9]{6}$")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def render(out, seconds="0.01", **popen):
    """A render of noise into `out`; long ones run until signalled."""
    arguments = [NQHOST, "render", LIBRARY, "--signal", "noise", "--seconds", seconds, "--rate", "8000",
                 "--set", "Filter Stages=8", "--out", out]
    return subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **popen)


def temporaries(directory):
    return sorted(name for name in os.listdir(directory) if TEMPORARY.search(name))


def started_writing(run, directory):
    """Waits until the long render `run` has its temporary in `directory`."""
    while run.poll() is None:
        if temporaries(directory):
            return True
    fail("the render ended before its temporary was seen: " + run.stderr.read().decode())
    return False


def fresh(name):
    directory = os.path.join(WORK, name)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def ending_signals():
    """Each signal that ends a render removes its temporary, and then ends it by itself."""
    names = ["SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGXCPU",
             "SIGXFSZ", "SIGVTALRM", "SIGPROF"]
    for name in names:
        number = getattr(signal, name)
        directory = fresh(name)
        run = render(os.path.join(directory, "long.wav"), seconds="1800")
        if not started_writing(run, directory):
            continue
        run.send_signal(number)
        status = run.wait()
        if status != -number:
            fail(f"{name}: ended with {status}, not by the signal")
        if os.listdir(directory):
            fail(f"{name}: left {os.listdir(directory)}")


def ignored_signal():
    """A signal the process was started ignoring stays ignored: the render goes on to the end."""
    directory = fresh("ignored")
    out = os.path.join(directory, "out.wav")
    run = render(out, seconds="300", preexec_fn=lambda: signal.signal(signal.SIGUSR1, signal.SIG_IGN))
    if started_writing(run, directory):
        run.send_signal(signal.SIGUSR1)
        status = run.wait()
        if status != 0 or os.listdir(directory) != ["out.wav"]:
            fail(f"an ignored SIGUSR1 ended the render ({status}) or left {os.listdir(directory)}")


def killed_writer(out):
    """A temporary left beside `out` by a writer that is gone (SIGKILL leaves no chance to clean up)."""
    directory = os.path.dirname(out)
    run = render(out, seconds="1800")
    if started_writing(run, directory):
        run.kill()
        run.wait()
    return temporaries(directory)


def stale_temporaries():
    """A later run removes a temporary whose writer is gone, and leaves a live writer's alone."""
    directory = fresh("stale")
    out = os.path.join(directory, "out.wav")
    left = killed_writer(out)
    if len(left) != 1:
        fail(f"a killed writer left {left}, not one temporary")
    if render(out).wait() != 0 or os.listdir(directory) != ["out.wav"]:
        fail(f"a later run left {os.listdir(directory)}")
    # The same for a bare name of a file not there yet, in the working directory.
    os.remove(out)
    killed_writer(out)
    if render("out.wav", cwd=directory).wait() != 0 or os.listdir(directory) != ["out.wav"]:
        fail(f"a later run by a bare name left {os.listdir(directory)}")
    live = render(out, seconds="1800")
    if started_writing(live, directory):
        ours = set(temporaries(directory))
        # One with no permissions is being made: its writer locks it before it gets any.
        being_made = os.path.join(directory, "out.wav.partial-Abc123")
        os.close(os.open(being_made, os.O_CREAT | os.O_WRONLY, 0))
        if render(out).wait() != 0:
            fail("a run beside a live writer failed")
        if not ours <= set(temporaries(directory)):
            fail("a run beside a live writer removed its temporary")
        if not os.path.exists(being_made):
            fail("a run removed a temporary that is being made")
        live.terminate()
        live.wait()


def long_names():
    """Output names up to 255 bytes are written, and their temporaries are found again."""
    directory = fresh("names")
    for length in (240, 241, 250, 255):
        out = os.path.join(directory, "n" * (length - 4) + ".wav")
        run = render(out)
        if run.wait() != 0:
            fail(f"a name of {length} bytes: {run.stderr.read().decode()}")
        elif os.listdir(directory) != [os.path.basename(out)]:
            fail(f"a name of {length} bytes left {os.listdir(directory)}")
        else:
            os.remove(out)
    # Cut at a character: a name of two-byte letters keeps whole ones.
    out = os.path.join(directory, "\u00e9" * 125 + ".wav")
    left = killed_writer(out)
    if len(left) != 1 or len(left[0].encode()) > 255:
        fail(f"the temporary of a 254-byte name is {left}")
    elif left[0].encode().decode("utf-8", errors="strict") != left[0]:
        fail("the temporary's name was cut inside a character")
    if render(out).wait() != 0 or temporaries(directory):
        fail(f"a later run of the long name left {os.listdir(directory)}")


def owner_kept():
    """A replaced file keeps its owner and group, where the process may give them (here: root)."""
    if os.geteuid() != 0:
        print("owner: needs root to own files of others; not run")
        return
    directory = fresh("owner")
    out = os.path.join(directory, "owned.wav")
    with open(out, "w") as old:
        old.write("old\n")
    os.chown(out, 1234, 2345)
    os.chmod(out, 0o640)
    if render(out).wait() != 0:
        fail("the render failed")
    status = os.stat(out)
    if (status.st_uid, status.st_gid, status.st_mode & 0o7777) != (1234, 2345, 0o640):
        fail(f"owner {status.st_uid}:{status.st_gid}, mode {oct(status.st_mode & 0o7777)}")


SECTIONS = {"ending-signals": [ending_signals, ignored_signal], "stale-temporaries": [stale_temporaries],
            "long-names": [long_names], "owner": [owner_kept]}
for check in SECTIONS[SECTION]:
    check()
if not failures:
    print(SECTION + ": as expected")
sys.exit(1 if failures else 0)
