"""The one-sheet PDF export against the whole-workbook export of the same workbook, for two workbooks.

Styled: one that some producers (WPS Office among them) write for a sheet formatted to its end: 4 values,
1,016 styled empty cells across 25 columns, 20 of them in row 1,048,576.
Several sheets: 10 sheets of 10,000 values each (2,500 rows of 4), the first one's 5,000 formulas reading
the nine others; the one-sheet export copies all ten, nine of them hidden.
A: vexaConvertSheetPdf of the sheet "Data". B: vexaConvertPdf of the workbook.
Goals: A within 1.5x of B's time for both; A's runner under 100 MiB at its peak for the styled sheet, and
within 2x of the peak of openpyxl loading the workbook of several sheets on its own.

Each side is a runner process of its own; the script it runs times the call alone (both pay the same
start-up) and reads the runner's own peak (VmHWM of /proc/self/status) after it: the office child is a
process of its own and is not counted. openpyxl's own load is timed the same way, in Debian's python3,
with openpyxl imported before the peak starts to count alike. The sides run in interleaved pairs
(bench/pairing.py); a pair costs two office runs, so the default is 5 pairs. The figures are medians with
their spread.

Usage: /usr/bin/python3 bench/sheet_pdf_styled.py [runner] [--pairs N]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import openpyxl
from openpyxl.styles import PatternFill

from pairing import MIN_PAIRS, Paired, run_pairs, verdict

ROOT = Path(__file__).resolve().parent.parent
ARGS = sys.argv[1:]
PAIRS = int(ARGS[ARGS.index("--pairs") + 1]) if "--pairs" in ARGS else MIN_PAIRS
RUNNER = Path(next((a for a in ARGS if not a.startswith("--") and not a.isdigit()),
                   ROOT / "dist-linux/python_runner/runner"))
TIME_GOAL = 1.5
MEMORY_GOAL_MIB = 100
LOAD_PEAK_GOAL = 2.0
LAST_ROW = 1048576
SHEETS = 10
ROWS = 2500  # of 4 values: 10,000 values a sheet


def write_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for ref, value in (("A1", "alpha"), ("B2", 42), ("C3", "=B2*2"), ("D4", "omega")):
        ws[ref] = value
    fill = PatternFill("solid", fgColor="FFFF00")
    styled = [(row, column) for row in range(1, 41) for column in range(1, 26)]
    styled += [(LAST_ROW, column) for column in range(1, 21)]
    empty = [(row, column) for row, column in styled if ws.cell(row, column).value is None]
    for row, column in empty:
        ws.cell(row, column).fill = fill
    ws.column_dimensions["B"].width = 30
    wb.save(path)
    return len(empty)


def write_sheets_book(path):
    """The first sheet "Data": a number, a text and two formulas a row, reading the other nine sheets."""
    wb = openpyxl.Workbook(write_only=True)
    first = wb.create_sheet("Data")
    for r in range(1, ROWS + 1):
        first.append([r, f"row {r}", f"=S2!A{r}*2+S3!B{r}", f"=SUM(S{4 + r % 7}!A{r}:D{r})"])
    for n in range(2, SHEETS + 1):
        ws = wb.create_sheet(f"S{n}")
        for r in range(1, ROWS + 1):
            ws.append([r * n, r + 0.5, n, f"t{n}.{r}"])
    wb.save(path)


# Times the call and reads the runner's own peak after it; prints both as one JSON line.
SCRIPT = """import json, time
t = time.perf_counter()
{call}
took = time.perf_counter() - t
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
sys.stdout.write(json.dumps([took, peak / 1024]))
"""


# The same figures for openpyxl loading the workbook on its own.
LOAD = """import json, sys, time
import openpyxl
t = time.perf_counter()
openpyxl.load_workbook(sys.argv[1])
took = time.perf_counter() - t
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
sys.stdout.write(json.dumps([took, peak / 1024]))
"""


def load_alone(book):
    proc = subprocess.run(["/usr/bin/python3", "-c", LOAD, str(book)], capture_output=True, timeout=600)
    try:
        return json.loads(proc.stdout)
    except ValueError:
        sys.exit(f"openpyxl's load failed ({proc.returncode}):\n{proc.stderr.decode()}")


def run(call, tmp):
    proc = subprocess.run([str(RUNNER)], input=SCRIPT.format(call=call).encode(), capture_output=True,
                          env=dict(os.environ, TMPDIR=str(tmp)), timeout=600)
    try:
        return json.loads(proc.stdout)
    except ValueError:
        sys.exit(f"the run failed ({proc.returncode}):\n{proc.stdout.decode()}\n{proc.stderr.decode()}")


NAMES = ("A vexaConvertSheetPdf", "B vexaConvertPdf")


def pair_up(book, tmp):
    sheet = f"vexaConvertSheetPdf({str(book)!r}, 'Data', {str(tmp / 'sheet.pdf')!r})"
    whole = f"vexaConvertPdf({str(book)!r}, {str(tmp / 'whole.pdf')!r})"
    a, b = run_pairs(lambda: run(sheet, tmp), lambda: run(whole, tmp), PAIRS)
    times = Paired([x[0] for x in a], [x[0] for x in b])
    peaks = Paired([x[1] for x in a], [x[1] for x in b])
    print("time of the call")
    print("\n".join(times.lines(*NAMES, unit="s", scale=1.0)))
    print("runner's own peak resident set (VmHWM)")
    print("\n".join(peaks.lines(*NAMES, unit="MiB", scale=1.0)))
    return times, peaks


def main():
    if not RUNNER.exists():
        sys.exit(f"no runner at {RUNNER}: build it first (make build)")
    with tempfile.TemporaryDirectory(prefix="sheet_pdf_bench_") as tmp:
        tmp = Path(tmp)
        book = tmp / "styled.xlsx"
        styled = write_book(book)
        print(f"styled workbook: {book.stat().st_size / 1024:.1f} KiB, 4 values, {styled} styled empty cells "
              f"across 25 columns down to row {LAST_ROW}")
        times, peaks = pair_up(book, tmp)
        print(f"time A/B {times.ratio:.2f}x (goal within {TIME_GOAL}x: {verdict(times.ratio, TIME_GOAL)}); "
              f"A's peak {peaks.median_a:.1f} MiB, largest {max(peaks.a):.1f} MiB (goal under "
              f"{MEMORY_GOAL_MIB} MiB: {'met' if max(peaks.a) < MEMORY_GOAL_MIB else 'MISSED'})")

        book = tmp / "sheets.xlsx"
        write_sheets_book(book)
        print()
        print(f"workbook of several sheets: {book.stat().st_size / 1024:.1f} KiB, {SHEETS} sheets of "
              f"{ROWS * 4} values, the first one's {ROWS * 2} formulas reading the others")
        times, peaks = pair_up(book, tmp)
        loads = [load_alone(book) for _ in range(PAIRS)]
        load_peak = statistics.median(x[1] for x in loads)
        print(f"openpyxl loading it alone: median {statistics.median(x[0] for x in loads):.2f} s, peak "
              f"median {load_peak:.1f} MiB (min..max {min(x[1] for x in loads):.1f}..{max(x[1] for x in loads):.1f})")
        over = max(peaks.a) / load_peak
        print(f"time A/B {times.ratio:.2f}x (goal within {TIME_GOAL}x: {verdict(times.ratio, TIME_GOAL)}); "
              f"A's peak {peaks.median_a:.1f} MiB, largest {max(peaks.a):.1f} MiB, {over:.2f}x openpyxl's load "
              f"(goal within {LOAD_PEAK_GOAL}x: {verdict(over, LOAD_PEAK_GOAL)})")


if __name__ == "__main__":
    main()
