#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes docs/performance.md from one run of bench/record.sh: nq_bench's JSON
report, the nqhost rounds across targets and callgrind's table, filled into the
hand-written template beside this script."""

import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PRESETS = ("linux-x64", "linux-x86", "win32")
CROSS_TARGETS = (("linux-x86", "linux-x86", 1.10), ("win32", "Win32 under Wine", 1.10))
PEER_PREFIX = "peer/"


def table(header, rows, align=None):
    """A Markdown table; `align` holds "l" or "r" per column (default: first left, rest right)."""
    align = align or ["l"] + ["r"] * (len(header) - 1)
    rule = ["---:" if a == "r" else "---" for a in align]
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(rule) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def ns(value):
    if value is None:
        return ""
    if value < 10:
        return f"{value:.3f}"
    if value < 1000:
        return f"{value:.1f}"
    return f"{value:,.0f}".replace(",", " ")


def ratio(value, digits=2):
    return "" if value is None else f"{value:.{digits}f}"


def run_text(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def cmake_cache(preset, key):
    cache = ROOT / "build" / preset / "CMakeCache.txt"
    if not cache.exists():
        return ""
    for line in cache.read_text().splitlines():
        if line.startswith(key + ":"):
            return line.split("=", 1)[1]
    return ""


def compiler(preset):
    """The C++ compiler CMake found for a preset: its path, resolved where a toolchain file named it."""
    for found in (ROOT / "build" / preset / "CMakeFiles").glob("*/CMakeCXXCompiler.cmake"):
        match = re.search(r'set\(CMAKE_CXX_COMPILER "([^"]+)"\)', found.read_text())
        if match:
            return match.group(1)
    return ""


def size_text(kib):
    return f"{kib // 1024} MiB" if kib >= 1024 and kib % 1024 == 0 else f"{kib} KiB"


def caches():
    """Each cache level of cpu0 from sysfs, with how many logical processors share it."""
    found = []
    for index in sorted(Path("/sys/devices/system/cpu/cpu0/cache").glob("index*")):
        read = lambda name: (index / name).read_text().strip()
        try:
            level, kind, size, shared = read("level"), read("type"), read("size"), read("shared_cpu_list")
        except OSError:
            continue
        kib = int(size.rstrip("K")) if size.endswith("K") else int(size)
        sharing = sum(
            int(b) - int(a) + 1 if "-" in part else 1
            for part in shared.split(",")
            for a, b in [part.split("-") if "-" in part else (part, part)]
        )
        name = "L" + level + {"Data": "d", "Instruction": "i"}.get(kind, "")
        found.append(f"{name} {size_text(kib)}" + (" per core" if sharing == 1 else f" shared by {sharing}"))
    return ", ".join(found) if found else "not readable here"


def lscpu_fields():
    fields = {}
    for line in run_text(["lscpu"]).splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


def os_name():
    try:
        for line in Path("/etc/os-release").read_text().splitlines():
            if line.startswith("PRETTY_NAME="):
                return line.split("=", 1)[1].strip('"')
    except OSError:
        pass
    return platform.system()


def machine_section(bench):
    cpu = lscpu_fields()
    cores = f"{cpu.get('CPU(s)', '?')} logical processors, {cpu.get('Thread(s) per core', '?')} thread(s) per core"
    if cpu.get("Hypervisor vendor"):
        cores += f", under {cpu['Hypervisor vendor']}"
    lines = [
        f"- Processor (`cpuid`): {bench['processor']['description']}.",
        f"- Filter levels run: {', '.join(bench['levels'])} (best {bench['bestLevel']}).",
        f"- Cores: {cores}.",
        f"- Caches (sysfs): {caches()}.",
    ]
    if bench.get("nsPerCycle"):
        lines.append(
            f"- Clock as the cycle probe saw it: {1 / bench['nsPerCycle']:.2f} GHz; "
            f"the chain floor {bench['chainCycles']:.2f} cycles per step."
        )
    lines.append(f"- OS: {os_name()}, kernel {platform.release()}.")
    for preset in PRESETS:
        path = compiler(preset)
        version = f"{run_text([path, '--version']).splitlines()[0]} (`{path}`)" if path else "not configured"
        build_type = cmake_cache(preset, "CMAKE_BUILD_TYPE")
        flags = " ".join(filter(None, [cmake_cache(preset, "CMAKE_CXX_FLAGS"),
                                        cmake_cache(preset, f"CMAKE_CXX_FLAGS_{build_type.upper()}"),
                                        "-ffp-contract=off"]))  # the last from cmake/build_flags.cmake
        lines.append(f"- `{preset}`: {version}; {build_type} build, `{flags}`.")
    lines.append(f"- {run_text(['wine', '--version']) or 'Wine: not found'}; "
                 f"{run_text(['valgrind', '--version']) or 'valgrind: not found'}.")
    return "\n".join(lines)


def cross_target(path):
    """Per stage count: each target's median ns per sample and, per round, its ratio to linux-x64."""
    results = {}
    for line in Path(path).read_text().splitlines():
        if line.strip():
            round_, target, _level, stages, ns_per_sample = line.split()
            results.setdefault(int(stages), {}).setdefault(int(round_), {})[target] = float(ns_per_sample)
    summary = {}
    for stages, rounds in sorted(results.items()):
        per_target = {}
        for target in PRESETS:
            times = [r[target] for r in rounds.values() if target in r]
            ratios = [r[target] / r["linux-x64"] for r in rounds.values() if target in r and "linux-x64" in r]
            if times:
                per_target[target] = {"times": times, "ratios": ratios}
        summary[stages] = per_target
    return summary


def cross_section(summary, args):
    rows = []
    for stages, per_target in summary.items():
        for target, figures in per_target.items():
            times, ratios = figures["times"], figures["ratios"]
            rows.append([f"{stages}", target, ns(statistics.median(times)), f"{ns(min(times))} – {ns(max(times))}",
                         ratio(statistics.median(ratios), 3), f"{ratio(min(ratios), 3)} – {ratio(max(ratios), 3)}"])
    text = (f"`nqhost bench` of each target's `nqhost` on its own target's library (Win32 under Wine), "
            f"each at its best level, noise in, low-pass at the defaults otherwise; {args.rounds} rounds of "
            f"{args.seconds} s per figure, every round running each target and stage count once in a new "
            f"random order. The ratio is taken within each round, against linux-x64 at the same stage count; "
            f"the table gives its median over the rounds and the range.\n\n")
    return text + table(["stages", "target", "ns per sample", "range", "× linux-x64", "range"], rows,
                        ["r", "l", "r", "r", "r", "r"])


def judge(values, limit, at_least=False):
    """A goal's figures over the rounds, as nq_bench judges its own: met when the median
    and at least four in five of the rounds (12 of 15) are within the limit."""
    if not values:
        return None
    inside = [v >= limit if at_least else v <= limit for v in values]
    median = statistics.median(values)
    within = sum(inside)
    return {"median": median, "low": min(values), "high": max(values), "rounds": len(values), "within": within,
            "met": (median >= limit if at_least else median <= limit) and within * 5 >= len(values) * 4,
            "crosses": 0 < within < len(values)}


def cross_goals(summary):
    goals = []
    for target, label, limit in CROSS_TARGETS:
        for stages in (1, 8):
            ratios = summary.get(stages, {}).get(target, {}).get("ratios", [])
            goals.append({"what": f"{label} against linux-x64, {stages} stage{'s' if stages > 1 else ''}, "
                                  f"each at its best level", "row": f"nqhost bench, {target}",
                          "against": "nqhost bench, linux-x64", "measure": "ratio", "limit": limit,
                          "atLeast": False, "verdict": judge(ratios, limit), "note": "" if ratios else "not run"})
    return goals


def peer_rows(bench):
    return [row for row in bench["rows"] if row["name"].startswith(PEER_PREFIX)]


# Korvane's rows in the comparison as bench/peer_rows.cpp names them: the adapters the
# goal judges, then our host for context.
KORVANE_PATHS = (("korvane-lv2", "through our LV2 adapter"), ("korvane-ladspa", "through our LADSPA adapter"),
                 ("korvane-nqhost", "through nqhost (context)"))


def speed_up_cell(verdict):
    if verdict is None:
        return ""
    return f"{verdict['median']:.2f} ({verdict['low']:.2f} – {verdict['high']:.2f}; {verdict['within']} of {verdict['rounds']})"


def peers_section(bench):
    rows = peer_rows(bench)
    if not rows:
        return ("No peer rows in this run: they time other projects' filters through their own plugin "
                "interface where those are installed (`scripts/bench-peers.sh` installs them).")
    points = bench["peerPoints"]
    comparison = table(
        ["order", "block", "fastest other plugin", "its cycles per sample"] +
        [f"korvane {how}: × faster" for _, how in KORVANE_PATHS] + ["goal, each adapter"],
        [[str(p["order"]), str(p["block"]), f"`{p['fastest']}`", ratio(p["fastestCycles"])] +
         [speed_up_cell(p["speedUps"].get(peer)) for peer, _ in KORVANE_PATHS] +
         [", ".join(("met" if (p["speedUps"].get(peer) or {}).get("met") else "**missed**")
                    for peer, _ in KORVANE_PATHS[:2])]
         for p in points],
        ["r", "r", "l", "r", "r", "r", "r", "l"])
    every_row = table(["row", "ns per sample", "spread %", "cycles per sample", "× chain"],
                      [[f"`{r['name']}`", ns(r["nsPerSample"]), ratio(r["spreadPercent"], 1),
                        ratio(r["cyclesPerSample"]), ratio(r["xChain"])] for r in rows])
    return comparison + "\n\nEvery peer row:\n\n" + every_row


def limit_text(goal):
    bound = "≥" if goal["atLeast"] else "≤"
    unit = {"times faster": " × faster", "ns per call": " ns per call", "cycles per sample": " cycles per sample"}
    return f"{bound} {goal['limit']:g}{unit.get(goal['measure'], '')}"


def goals_section(goals):
    rows = []
    for goal in goals:
        verdict = goal["verdict"]
        cell = lambda text: f"`{text}`" if "/" in text else text
        what = goal["what"] + (f" ({goal['note']})" if goal["note"] and verdict else "")
        if verdict is None:
            rows.append([what, cell(goal["row"]), cell(goal["against"]), "", "", "", limit_text(goal), goal["note"]])
            continue
        digits = 1 if goal["measure"] == "ns per call" else 3
        outcome = "met" if verdict["met"] else "**missed**"
        if verdict["crosses"]:
            outcome += ", range crosses the limit"
        rows.append([what, cell(goal["row"]), cell(goal["against"]) or "its own cycles",
                     ratio(verdict["median"], digits), f"{ratio(verdict['low'], digits)} – {ratio(verdict['high'], digits)}",
                     f"{verdict['within']} of {verdict['rounds']}", limit_text(goal), outcome])
    return table(["goal", "row", "against", "median", "range", "rounds within", "limit", ""], rows,
                 ["l", "l", "l", "r", "r", "r", "r", "l"])


def figures_section(bench):
    rows = [[f"`{r['name']}`" + (" (per call)" if r["perCall"] else ""), ns(r["nsPerSample"]),
             ratio(r["spreadPercent"], 1),
             ns(r["cyclesPerSample"]) if r["perCall"] else ratio(r["cyclesPerSample"]),
             ratio(r["xChain"]), ratio(r["xNaive"])] for r in bench["rows"]]
    return table(["row", "ns per sample", "spread %", "cycles per sample", "× chain floor", "× naive cascade"], rows)


def cycles_section(bench):
    if not bench.get("nsPerCycle"):
        return "The cycle probe did not run: no cycle figures."
    probe = next((r for r in bench["rows"] if r["name"] == "baseline/cycle-probe"), None)
    moved = (f" The probe's own repetitions spread by {probe['spreadPercent']:.1f} %: the clock moved that "
             f"much during the run, and every time in ns with it; cycles and ratios are measured against "
             f"the cycle time of each repetition." if probe and probe["spreadPercent"] >= 5 else "")
    return (f"The cycle probe took {bench['nsPerCycle']:.4f} ns per add, a clock of "
            f"{1 / bench['nsPerCycle']:.2f} GHz as the core ran it; the chain floor took "
            f"{bench['chainCycles']:.2f} cycles per step. Cycles per sample below are each repetition's "
            f"time over the cycle time measured right after it, then the median; ratios are of cycles; "
            f"rows marked per call give the time and cycles of one call.{moved}")


def levels_section(bench):
    levels = bench["levels"]
    by_base = {}
    for row in bench["rows"]:
        if row["level"]:
            by_base.setdefault(row["base"], {})[row["level"]] = row
    rows = []
    for base, at in by_base.items():
        if len(at) < 2:
            continue
        rows.append([f"`{base}`"] + [f"{ratio(at[l]['xChain'], 3)} ({ns(at[l]['nsPerSample'])} ns)" if l in at else "—"
                                     for l in levels])
    if not rows:
        return "This machine runs one level only."
    return table(["row"] + [f"{level}: × chain (ns)" for level in levels], rows)


def callgrind_section(path):
    counts, levels, waiting = {}, [], None
    for line in Path(path).read_text().splitlines()[1:]:
        fields = line.split()
        if len(fields) != 4:
            continue
        row, stages, level, value = fields
        if row == "waiting":
            waiting = value
            continue
        if level not in levels:
            levels.append(level)
        counts.setdefault((row, int(stages)), {})[level] = value
    rows = [[row, str(stages)] + [at.get(l, "") for l in levels] for (row, stages), at in counts.items()]
    if waiting is not None:
        rows.append(["waiting", ""] + [waiting] + [""] * (len(levels) - 1))
    return table(["row", "stages"] + [f"{l}: instructions per sample" for l in levels], rows)


def quiet_section(bench):
    modules = [r for r in bench["rows"] if r["name"].startswith(("korvane/", "stepgrid/"))]
    if not modules:
        return "No module rows ran."
    worst = {key: max(r[key] for r in modules) for key in ("allocations", "locks", "mathCalls")}
    filter_requests = max((r["requestsPerCall"] for r in modules if r["name"].startswith("korvane/")), default=0)
    event = next((r["requestsPerCall"] for r in modules if r["name"] == "stepgrid/event"), None)
    text = (f"Over the counted calls of every module row of this run: {worst['allocations']:g} allocations, "
            f"{worst['locks']:g} locks and {worst['mathCalls']:g} transcendental math calls inside process and "
            f"event calls, and {filter_requests:g} host requests per process call of the filter at the most, "
            f"steady or moving, at every level.")
    if event is not None:
        text += f" The quantizer's event makes {event:g} by design: it reads the clock and reports its output."
    return text


def run_section(args):
    commit = run_text(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"])
    dirty = run_text(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"])
    text = (f"Recorded {args.started} by `bench/record.sh{' --quick' if args.mode == 'quick' else ''}` "
            f"at commit `{commit}`{' with local changes' if dirty else ''}.")
    if args.mode == "quick":
        text += " **A quick run: few and short repetitions, rough figures.**"
    return text


def duration_text(args):
    taken = int(args.seconds_taken)
    text = f"the run below took {taken // 60} min {taken % 60} s, up to writing this file"
    return text + (" (a quick run)" if args.mode == "quick" else "")


def check_report(bench):
    """Holds nq_bench's report to its schema, so that a changed field stops the record here."""
    try:
        import jsonschema
    except ImportError:
        print("write_performance.py: python3-jsonschema missing, the report is not checked", file=sys.stderr)
        return
    schema = json.loads((ROOT / "docs" / "schema" / "bench-report.schema.json").read_text())
    jsonschema.validate(bench, schema, cls=jsonschema.Draft202012Validator)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("mode", "started", "seconds-taken", "bench-rounds", "min-time", "rounds", "seconds", "bench",
                 "cross", "callgrind", "template", "output"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    bench = json.loads(Path(args.bench).read_text())
    check_report(bench)
    summary = cross_target(args.cross)
    sections = {
        "run": run_section(args),
        "duration": duration_text(args),
        "bench_rounds": args.bench_rounds,
        "min_time": args.min_time,
        "rounds": args.rounds,
        "seconds": args.seconds,
        "machine": machine_section(bench),
        "goals": goals_section(bench["goals"] + cross_goals(summary)),
        "cycles": cycles_section(bench),
        "figures": figures_section(bench),
        "levels": levels_section(bench),
        "cross_target": cross_section(summary, args),
        "peers": peers_section(bench),
        "callgrind": callgrind_section(args.callgrind),
        "quiet": quiet_section(bench),
    }
    text = re.sub(r"\{\{(\w+)\}\}", lambda m: str(sections[m.group(1)]), Path(args.template).read_text())
    Path(args.output).write_text(text.rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
