"""The cost of reading a part only once expat finds it well-formed: a whole-tree cell edit of a large sheet by
two runners, typically this tree's against one built without the check; prints medians and their ratio.

The sheet holds a comment in sheetData, which the splice leaves to the whole tree, so that the edit parses,
edits and writes the whole part (the check adds one expat pass over it). Sheets of 100k and 1M cells (about
3 and 30 MB of XML); both runners in interleaved pairs (bench/pairing.py), each a fresh process on a fresh copy.

With --recalc, also vexaRecalc of the 1M-cell sheet, which checks every worksheet as it is inflated before
the office runs (5 pairs: each run is an office run of several seconds).

Usage: /usr/bin/python3 bench/part_check.py RUNNER_WITH_CHECK RUNNER_WITHOUT [--quick] [--recalc]
(--quick: 5 pairs)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from hostile_part_memory import other_parts
from pairing import MIN_PAIRS, PAIRS, Paired, run_pairs
from workbook_edit_recalc import COLS, MAIN, col

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
QUICK = "--quick" in sys.argv
RECALC = "--recalc" in sys.argv


def write_book(path, rows):
    """rows x 100 number cells, with a comment after the first row: the edit goes to the whole tree."""
    letters = [col(c) for c in range(1, COLS + 1)]
    out = [f'<worksheet xmlns="{MAIN}"><sheetData>']
    for r in range(1, rows + 1):
        out.append(f'<row r="{r}">' + "".join(f'<c r="{L}{r}"><v>{r * COLS + c}</v></c>' for c, L in enumerate(letters))
                   + "</row>" + ("<!-- note -->" if r == 1 else ""))
    out.append("</sheetData></worksheet>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in {**other_parts(), "xl/worksheets/sheet1.xml": "".join(out)}.items():
            z.writestr(name, data)
    return sum(map(len, out))


def edit_once(runner, book, work):
    """Seconds of one runner process setting A1 on a fresh copy of book."""
    copy = work / "edited.xlsx"
    shutil.copyfile(book, copy)
    script = f"print(vexaSetCellValue({str(copy)!r}, 'Data', 'A1', 5))\n"
    start = time.perf_counter()
    out = subprocess.run([str(runner)], input=script.encode(), capture_output=True, timeout=600).stdout.decode()
    took = time.perf_counter() - start
    assert str(copy) in out, out
    return took


def recalc_once(runner, book, work):
    """Seconds of one runner process recalculating a fresh copy of book through the office."""
    copy = work / "recalculated.xlsx"
    shutil.copyfile(book, copy)
    script = f"print(vexaRecalc({str(copy)!r}))\n"
    start = time.perf_counter()
    out = subprocess.run([str(runner)], input=script.encode(), capture_output=True, timeout=900,
                         env={**os.environ, "TEMP": str(work / "t")}).stdout.decode()
    took = time.perf_counter() - start
    assert str(copy) in out, out
    return took


def main():
    if len(ARGS) != 2:
        raise SystemExit(__doc__)
    checked, unchecked = (Path(a).resolve() for a in ARGS)
    with tempfile.TemporaryDirectory(prefix="part_check_") as tmp:
        work = Path(tmp)
        for rows in (1_000, 10_000):
            book = work / f"book_{rows}.xlsx"
            size = write_book(book, rows)
            pairs = MIN_PAIRS if QUICK else (PAIRS if rows <= 1_000 else 10)
            a, b = run_pairs(lambda: edit_once(checked, book, work), lambda: edit_once(unchecked, book, work), pairs)
            print(f"whole-tree cell edit of a sheet of {rows * COLS:,} cells ({size / 1e6:.1f} MB of XML)")
            for line in Paired(a, b).lines("with the check", "without it"):
                print(line)
        if RECALC:
            a, b = run_pairs(lambda: recalc_once(checked, book, work), lambda: recalc_once(unchecked, book, work),
                             MIN_PAIRS)
            print(f"vexaRecalc of the sheet of {rows * COLS:,} cells")
            for line in Paired(a, b).lines("with the check", "without it", unit="s", scale=1.0):
                print(line)


if __name__ == "__main__":
    main()
