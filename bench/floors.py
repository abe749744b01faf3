"""The project's standing measures against their floors in one run, each in interleaved pairs, goals beside.

1. runner start-up (a one-line script) vs a minimal C program embedding the interpreter, linked as the runner
   is, importing openpyxl and finalising as the runner does (bench/embed_floor.c, built here); goal <= 1.05x.
   Also its ratios to python3 -c "import openpyxl" and to the runner linked to libpython3.11.so (runner_shared).
2. inspect_ooxml_charts on 500 office-saved charts vs inflating and expat-parsing the same parts with empty
   handlers (bench/ooxml_floor.cpp); goal <= 1.6x.
3. vexaRecalcFormulas on 100k cells with 10k formulas vs a bare soffice --convert-to xlsx with a fresh
   profile; goal <= 1.03x. An office run costs seconds, so this one has fewer pairs.

Usage (after `make build`):
    /usr/bin/python3 bench/floors.py [--pairs 30] [--office-pairs 5] [--keep DIR] [--build build/plotlens]
--keep reuses and keeps the generated 500-chart package in DIR (it takes a minute or so of office time).
"""
import argparse
import os
import shutil
import sys
import tempfile
from pathlib import Path

import ooxml_reader_bench
import runner_bench
import workbook_edit_recalc
from pairing import MIN_PAIRS, PAIRS

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=30, help="pairs of the sides that cost under a second")
    ap.add_argument("--office-pairs", type=int, default=MIN_PAIRS, help="pairs of the office runs")
    ap.add_argument("--keep", help="directory in which the 500-chart package is kept and reused")
    ap.add_argument("--build", default=os.environ.get("PLOTLENS_BUILD", str(ROOT / "build/plotlens")))
    ap.add_argument("--runner", default=str(runner_bench.RUNNER))
    args = ap.parse_args()
    runner = Path(args.runner).resolve()
    if not runner.exists():
        sys.exit(f"no runner at {runner}: build it first (make build)")
    runner_bench.RUNNER = workbook_edit_recalc.RUNNER = runner
    pairs = max(args.pairs, PAIRS)
    build = Path(args.build).resolve()
    sys.path.insert(0, str(build))
    import plotlens

    table = []
    tmp = Path(tempfile.mkdtemp(prefix="floors_bench_"))
    try:
        sides = runner_bench.startup(pairs)
        runner_bench.print_startup(sides)
        table.append(("runner start-up vs minimal embedding", sides["embed_floor"], runner_bench.STARTUP_GOAL,
                      "ms", 1000.0))
        table.append(("runner start-up vs python3 -c 'import openpyxl'", sides["python3 -c"], None, "ms", 1000.0))
        table.append(("runner start-up vs runner_shared (libpython3.11.so)", sides["runner_shared"], None, "ms",
                      1000.0))

        keep = Path(args.keep) if args.keep else tmp
        keep.mkdir(parents=True, exist_ok=True)
        book = ooxml_reader_bench.package(keep, 500)
        floor_exe = ooxml_reader_bench.build_floor(tmp)
        reader, parts = ooxml_reader_bench.reader_vs_floor(plotlens, floor_exe, book, pairs)
        print(f"inspect_ooxml_charts, 500 charts ({parts} chart and drawing parts) vs libzip + expat floor")
        print("\n".join(reader.lines("inspect_ooxml_charts", "floor (libzip + expat)")))
        table.append(("inspect_ooxml_charts, 500 charts vs inflate + expat", reader, ooxml_reader_bench.GOAL,
                      "ms", 1000.0))

        recalc, inside = workbook_edit_recalc.bench_recalc(tmp, args.office_pairs)
        workbook_edit_recalc.print_recalc(recalc, inside)
        table.append(("vexaRecalcFormulas vs soffice --convert-to xlsx", recalc, workbook_edit_recalc.RECALC_GOAL,
                      "s", 1.0))
        table.append(("  the operation alone, without the runner's start-up", inside, None, "s", 1.0))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print()
    print(f"{'measure':<52} {'median':>10} {'floor':>10} {'ratio':>7} {'goal':>8}  spread of per-pair ratios")
    for name, paired, goal, unit, scale in table:
        q1, q3, lo, hi = paired.spread()
        goal_text = f"<={goal}x" if goal else "-"
        mark = "" if goal is None else ("  met" if paired.ratio <= goal else "  MISSED")
        print(f"{name:<52} {paired.median_a * scale:>7.1f} {unit:<2} {paired.median_b * scale:>7.1f} {unit:<2} "
              f"{paired.ratio:>6.3f}x {goal_text:>8}  q {q1:.3f}..{q3:.3f}, min..max {lo:.3f}..{hi:.3f}, "
              f"{paired.pairs} pairs{mark}")


if __name__ == "__main__":
    main()
