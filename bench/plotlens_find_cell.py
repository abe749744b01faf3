"""Times _find_cell_for_uno_point over a wide real sheet against a bare Python loop making the
same UNO reads, in one headless office with its own profile.

Usage: /usr/bin/python3 bench/plotlens_find_cell.py [columns] [rows] [pairs]
Goal: the module within 1.05x of the loop (the UNO calls are the floor). The sides run in interleaved
pairs (bench/pairing.py); a search makes hundreds of UNO calls and costs seconds, so the default is 5 pairs.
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
from pairing import MIN_PAIRS, Paired, run_pairs, verdict  # noqa: E402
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
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else MIN_PAIRS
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

        cpu = {"module": [], "python": []}

        def timed(name, search):
            def side():
                t, c = time.perf_counter(), time.process_time()
                search()
                elapsed = time.perf_counter() - t
                cpu[name].append(time.process_time() - c)
                return elapsed
            return side

        paired = Paired(*run_pairs(timed("module", lambda: plotlens._find_cell_for_uno_point(sheet, x, y)),
                                   timed("python", lambda: python_loop(sheet, x, y)), pairs))
        probes = columns + rows + 1
        print(f"point in column {columns - 1}, row {rows - 1}: {probes} cell probes per search")
        print("\n".join(paired.lines("module", "python loop", unit="s", scale=1.0)))
        print(f"  per probe: module {paired.median_a / probes * 1000:.2f} ms, loop "
              f"{paired.median_b / probes * 1000:.2f} ms; this process's CPU median: module "
              f"{statistics.median(cpu['module']):.3f} s, loop {statistics.median(cpu['python']):.3f} s")
        print(f"  goal <= 1.05x: {verdict(paired.ratio, 1.05)}")
    finally:
        office.close()


if __name__ == "__main__":
    main()
    sys.stdout.flush()
    os._exit(0)  # pyuno has been seen to crash at interpreter exit
