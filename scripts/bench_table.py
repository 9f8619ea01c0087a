#!/usr/bin/env python3
"""Runs the benchmark programs named in bench/goals.txt and prints one table: each goal's row,
the goal, the measured median and whether it is met.

Usage: bench_table.py <build dir> <goals file> [filter]
       bench_table.py --programs <goals file> [filter]   (the programs those goals need)
  filter: a regular expression; only goal lines whose program or row it finds are measured.
Environment: BENCH_REPETITIONS (default 3), BENCH_TIMEOUT seconds per program (default 900).

Each program runs once, with --benchmark_repetitions; a goal's figure is the counter on the
row's _median line (the ratio reporter divides it by the reference's median), or the median
of the row's repetition lines when the program prints no aggregates. The pseudo counter
"time_us" is the row's wall time per iteration in microseconds.
"""
import os
import re
import statistics
import subprocess
import sys

SUFFIXES = {"k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12, "m": 1e-3, "u": 1e-6, "n": 1e-9, "p": 1e-12}
UNITS_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def parse_number(text):
    text = text.strip()
    for unit in ("/s", "s", "%"):
        if text.endswith(unit) and len(text) > len(unit):
            text = text[: -len(unit)]
            break
    if text and text[-1] in SUFFIXES:
        return float(text[:-1]) * SUFFIXES[text[-1]]
    return float(text)


def read_goals(path):
    goals = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 5 or fields[3] not in ("<=", ">=", "<", ">", "report"):
                sys.exit(f"{path}:{number}: expected 'program row counter <=|>=|<|>|report threshold'")
            program, row, counter, comparison, threshold = fields
            goals.append({"program": program, "row": row, "counter": counter, "comparison": comparison,
                          "threshold": None if comparison == "report" else float(threshold), "line": number})
    return goals


def find_program(build, name):
    for root, _dirs, files in os.walk(os.path.join(build, "bench")):
        if name in files:
            return os.path.join(root, name)
    return None


def row_matches(name, pattern):
    return name == pattern or (name.startswith(pattern) and (pattern.endswith("/") or name[len(pattern)] == "/"))


ROW = re.compile(r"^(\S+)\s+([0-9.e+-]+) (ns|us|ms|s)\s+([0-9.e+-]+) (ns|us|ms|s)\s+(\d+)(.*)$")


def parse_rows(output):
    """(name, aggregate, counters) of every row the program printed; errors are left out."""
    rows = []
    columns = []  # counter names of a tabular header ("Benchmark Time CPU Iterations a b ...")
    for line in output.splitlines():
        words = line.split()
        if words[:4] == ["Benchmark", "Time", "CPU", "Iterations"]:
            columns = words[4:]
            continue
        m = ROW.match(line.strip())
        if not m:
            continue
        name, real, unit = m.group(1), float(m.group(2)), m.group(3)
        aggregate = ""
        for suffix in ("_median", "_mean", "_stddev", "_cv"):
            if name.endswith(suffix):
                name, aggregate = name[: -len(suffix)], suffix[1:]
        counters = {"time_us": real * UNITS_US[unit]}
        tokens = m.group(7).split()
        pairs = [t.split("=", 1) for t in tokens if "=" in t]
        if not pairs and columns and len(tokens) == len(columns):
            pairs = list(zip(columns, tokens))
        for key, value in pairs:
            try:
                counters[key] = parse_number(value)
            except ValueError:
                pass
        rows.append((name, aggregate, counters))
    return rows


def measure(goal, rows):
    medians = [c[goal["counter"]] for n, a, c in rows
               if a == "median" and row_matches(n, goal["row"]) and goal["counter"] in c]
    if medians:
        return medians[0]
    values = [c[goal["counter"]] for n, a, c in rows
              if a == "" and row_matches(n, goal["row"]) and goal["counter"] in c]
    return statistics.median(values) if values else None


def met(goal, value):
    if goal["comparison"] == "report" or value is None:
        return None
    t = goal["threshold"]
    return {"<=": value <= t, ">=": value >= t, "<": value < t, ">": value > t}[goal["comparison"]]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, goals_path = sys.argv[1], sys.argv[2]
    pattern = re.compile(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
    repetitions = os.environ.get("BENCH_REPETITIONS", "3")
    timeout = float(os.environ.get("BENCH_TIMEOUT", "900"))
    goals = [g for g in read_goals(goals_path)
             if pattern is None or pattern.search(g["program"]) or pattern.search(g["row"])]
    programs = list(dict.fromkeys(g["program"] for g in goals))
    if build == "--programs":
        print(" ".join(programs))
        return 0
    rows_of, failure_of = {}, {}
    for program in programs:
        path = find_program(build, program)
        if path is None:
            failure_of[program] = "not built"
            continue
        print(f"bench: {program} ({repetitions} repetitions)", file=sys.stderr, flush=True)
        try:
            done = subprocess.run([path, f"--benchmark_repetitions={repetitions}"], capture_output=True,
                                  text=True, timeout=timeout, check=False)
            rows_of[program] = parse_rows(done.stdout)
            if done.returncode != 0:
                failure_of[program] = f"exit {done.returncode}"
        except subprocess.TimeoutExpired:
            failure_of[program] = f"timed out after {timeout:.0f} s"

    table = []
    counts = {"met": 0, "missed": 0, "report": 0, "no figure": 0}
    for g in goals:
        value = measure(g, rows_of.get(g["program"], []))
        verdict = met(g, value)
        if value is None:
            status = "no figure" + (f" ({failure_of[g['program']]})" if g["program"] in failure_of else "")
            counts["no figure"] += 1
        elif verdict is None:
            status = "report"
            counts["report"] += 1
        else:
            status = "met" if verdict else "MISSED"
            counts["met" if verdict else "missed"] += 1
        goal_text = "report" if g["comparison"] == "report" else f"{g['comparison']} {g['threshold']:g}"
        table.append((f"{g['program']} {g['row']} {g['counter']}", goal_text,
                      "-" if value is None else f"{value:.4g}", status))
    widths = [max(len(r[i]) for r in table + [("row", "goal", "median", "verdict")]) for i in range(4)]
    for r in [("row", "goal", "median", "verdict")] + table:
        print("  ".join(r[i].ljust(widths[i]) for i in range(4)).rstrip())
    print(f"\n{counts['met']} met, {counts['missed']} missed, {counts['report']} report-only, "
          f"{counts['no figure']} without a figure ({len(goals)} goals)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
