"""Times _find_cell_for_uno_point over a wide real sheet against a bare Python loop making the
same UNO reads, in one headless office with its own profile.

Usage: /usr/bin/python3 bench/plotlens_find_cell.py [columns] [rows] [rounds]
Goal: the module within 1.05x of the loop (the UNO calls are the floor).
"""
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, os.environ.get("PLOTLENS_BUILD", str(ROOT / "build/plotlens")))

import plotlens  # noqa: E402
from conftest import Office  # noqa: E402  (the tests' headless office with a private profile)


def python_loop(sheet, x, y):
    """The same search written in Python: one fetch, one Position and one Size read per probe."""
    column = None
    for c in range(16384):
        cell = sheet.getCellByPosition(c, 0)
        start = int(cell.Position.X)
        end = start + int(cell.Size.Width)
        if start <= x <= end:
            column = c
            break
        if start > x:
            return None
    if column is None:
        return None
    row = None
    for r in range(1048576):
        cell = sheet.getCellByPosition(column, r)
        start = int(cell.Position.Y)
        end = start + int(cell.Size.Height)
        if start <= y <= end:
            row = r
            break
        if start > y:
            return None
    if row is None:
        return None
    cell = sheet.getCellByPosition(column, row)
    pos, size = cell.Position, cell.Size
    return column, row, int(pos.X), int(pos.Y), int(size.Width), int(size.Height)


def main():
    columns = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    office = Office()
    try:
        doc = office.new_calc()
        sheet = doc.Sheets.getByIndex(0)
        # Varied widths and heights, so the scan compares real, uneven borders.
        cols = sheet.Columns
        for c in range(0, columns, 7):
            cols.getByIndex(c).Width = 1500 + 37 * (c % 11)
        target = sheet.getCellByPosition(columns - 1, rows - 1)
        x = target.Position.X + target.Size.Width // 3
        y = target.Position.Y + target.Size.Height // 3

        expected = python_loop(sheet, x, y)
        got = plotlens._find_cell_for_uno_point(sheet, x, y)
        assert (got["column"], got["row"], got["position"]["x"], got["position"]["y"],
                got["size"]["width"], got["size"]["height"]) == expected, (got, expected)

        searches = {"module": lambda: plotlens._find_cell_for_uno_point(sheet, x, y),
                    "python": lambda: python_loop(sheet, x, y)}
        times = {name: [] for name in searches}
        cpu = {name: [] for name in searches}
        for k in range(rounds):  # alternating order, so drift in the office hits both alike
            for name in (("module", "python") if k % 2 == 0 else ("python", "module")):
                t, c = time.perf_counter(), time.process_time()
                searches[name]()
                times[name].append(time.perf_counter() - t)
                cpu[name].append(time.process_time() - c)
        probes = columns + rows + 1
        print(f"point in column {columns - 1}, row {rows - 1}: {probes} cell probes per search, "
              f"{rounds} rounds")
        for name, ts in times.items():
            med = statistics.median(ts)
            print(f"  {name:7s} wall median {med:.3f} s  min {min(ts):.3f} s  "
                  f"({med / probes * 1000:.2f} ms per probe); this process's CPU median "
                  f"{statistics.median(cpu[name]):.3f} s")
        ratio = statistics.median(times["module"]) / statistics.median(times["python"])
        best = min(times["module"]) / min(times["python"])
        print(f"  module / python loop: {ratio:.3f}x by median, {best:.3f}x by minimum "
              f"(goal <= 1.05x)")
    finally:
        office.close()


if __name__ == "__main__":
    main()
    sys.stdout.flush()
    os._exit(0)  # pyuno has been seen to crash at interpreter exit
