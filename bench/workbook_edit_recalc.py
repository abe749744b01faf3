"""Workbook operations against their plain counterparts, as whole processes; prints ratios of medians.

1. vexaSetRangeValues of a 100x100 block into sheets of 10k, 100k and 1M cells, against an openpyxl
   load -> assign -> save of the same edit (each process pays its interpreter start-up and imports).
   Goals: at least 5x faster at 100k cells, 15x at 1M; at most 1/10 of openpyxl's peak memory at 1M;
   time growing no faster than the sheet's size.
2. vexaRecalcFormulas against a bare `soffice --convert-to xlsx` with a fresh profile on a workbook of
   100k cells with 10k formulas. Goal: within 1.03x.

Both sides of each comparison run in interleaved pairs (bench/pairing.py): 20 pairs at 10k cells, fewer
where a pair costs seconds (100k and 1M cells, office runs), and never fewer than 5.

Peak memory is each child's maximum resident set as wait4 reports it. Linux carries a process's high-water
mark across exec, and the child starts as a (v)fork of this script, so the books are written by a separate
process: otherwise every child would report at least this script's own peak from building the book.

Usage: /usr/bin/python3 bench/workbook_edit_recalc.py [runner] [--quick]   (--quick: the fewest pairs)
"""
import os
import shutil
import subprocess
import sys
import itertools
import tempfile
import time
import zipfile
from pathlib import Path

from hostile_part_memory import other_parts
from pairing import MIN_PAIRS, PAIRS, Paired, run_pairs, verdict

ROOT = Path(__file__).resolve().parent.parent
RUNNER = Path(next((a for a in sys.argv[1:] if not a.startswith("--")), ROOT / "dist-linux/python_runner/runner"))
QUICK = "--quick" in sys.argv
PY = "/usr/bin/python3"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
COLS = 100
RECALC_GOAL = 1.03


def col(n):
    s = ""
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s


def write_book(path, rows, formulas=False):
    """A one-sheet package of rows x 100 number cells (every tenth a formula when asked)."""
    letters = [col(c) for c in range(1, COLS + 1)]
    out = [f'<worksheet xmlns="{MAIN}"><sheetData>']
    for r in range(1, rows + 1):
        out.append(f'<row r="{r}">')
        for c, L in enumerate(letters):
            if formulas and c % 10 == 9:
                out.append(f'<c r="{L}{r}"><f>{letters[c - 1]}{r}*2</f><v>0</v></c>')
            else:
                out.append(f'<c r="{L}{r}"><v>{r * COLS + c}</v></c>')
        out.append("</row>")
    out.append("</sheetData></worksheet>")
    parts = {**other_parts(), "xl/worksheets/sheet1.xml": "".join(out)}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def make_book(path, rows, formulas=False):
    """write_book in a child process, so that this script's own peak stays small (see the docstring)."""
    subprocess.run([PY, __file__, "--write-book", str(path), str(rows), "1" if formulas else "0"], check=True)


def run(cmd, stdin=None, env=None):
    """Wall seconds and peak resident memory (MiB) of one child process."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if stdin is not None:
        p.stdin.write(stdin.encode())
    p.stdin.close()
    out = p.stdout.read()
    p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t
    assert status == 0, (cmd, out)
    return wall, usage.ru_maxrss / 1024, out.decode()


def edit_args(rows):
    top = max(1, rows // 2 - 50)
    top = min(top, max(1, rows - 99))
    return f"A{top}:{col(100)}{top + 99}", "[[i * 100 + j for j in range(100)] for i in range(100)]", top


def bench_edit(tmp, cells, pairs):
    """Paired (wall, peak MiB) of the runner's edit (A) and openpyxl's (B)."""
    rows = cells // COLS
    base = tmp / f"base_{cells}.xlsx"
    make_book(base, rows)
    rng, data, top = edit_args(rows)
    book = tmp / f"book_{cells}.xlsx"
    ours_script = f"vexaSetRangeValues({str(book)!r}, 'Data', {rng!r}, {data})\n"
    theirs_script = (
        "import openpyxl\n"
        f"wb = openpyxl.load_workbook({str(book)!r})\nws = wb['Data']\n"
        f"for i, row in enumerate({data}):\n"
        f"    for j, v in enumerate(row):\n        ws.cell({top} + i, 1 + j, v)\n"
        f"wb.save({str(book)!r})\n")

    def ours():
        shutil.copy(base, book)
        w, m, out = run([str(RUNNER)], ours_script)
        assert "Error" not in out, out
        return w, m

    def theirs():
        shutil.copy(base, book)
        return run([PY, "-c", theirs_script])[:2]

    a, b = run_pairs(ours, theirs, pairs)
    return Paired([x[0] for x in a], [x[0] for x in b]), Paired([x[1] for x in a], [x[1] for x in b])


def bench_recalc(tmp, pairs):
    """Paired wall seconds of vexaRecalcFormulas (A) and a bare conversion with a fresh profile (B): the
    runner's whole run, and the operation alone as the script times it (without the runner's start-up)."""
    base = tmp / "recalc_base.xlsx"
    make_book(base, 1000, formulas=True)  # 100k cells, 10k formulas
    book = tmp / "recalc.xlsx"
    env = dict(os.environ, TEMP=str(tmp / "t"))
    fresh = itertools.count()

    script = (f"import time\nt = time.perf_counter()\nvexaRecalcFormulas({str(book)!r})\n"
              "sys.stdout.write(repr(time.perf_counter() - t))\n")
    inside = []

    def ours():
        shutil.copy(base, book)
        wall, _, out = run([str(RUNNER)], script, env=env)
        inside.append(float(out))
        return wall

    def theirs():
        i = next(fresh)
        profile, outdir = tmp / f"profile{i}", tmp / f"out{i}"
        try:
            return run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--nologo",
                        "--nolockcheck", "--nodefault", "--convert-to", "xlsx", "--outdir", str(outdir),
                        str(base)])[0]
        finally:
            shutil.rmtree(profile, ignore_errors=True)
            shutil.rmtree(outdir, ignore_errors=True)

    whole, bare = run_pairs(ours, theirs, pairs)
    return Paired(whole, bare), Paired(inside, bare)


def print_recalc(whole, inside):
    print("vexaRecalcFormulas vs bare soffice --convert-to xlsx with a fresh profile, 100k cells with 10k "
          "formulas")
    print("\n".join(whole.lines("vexaRecalcFormulas", "soffice --convert-to", unit="s", scale=1.0)))
    print(f"  goal <= {RECALC_GOAL}x: {verdict(whole.ratio, RECALC_GOAL)}")
    print("  the operation alone, timed inside the script (the runner's start-up and end left out):")
    print("\n".join(inside.lines("vexaRecalcFormulas", "soffice --convert-to", unit="s", scale=1.0)))


def main():
    tmp = Path(tempfile.mkdtemp(prefix="workbook_bench_"))
    try:
        print("vexaSetRangeValues 100x100 vs openpyxl load/assign/save (medians of interleaved pairs)")
        print(f"{'cells':>9} {'pairs':>5} {'runner s':>9} {'openpyxl s':>11} {'speed-up':>9} {'runner MiB':>11} "
              f"{'openpyxl MiB':>13} {'mem ratio':>10}  spread of the per-pair runner/openpyxl time ratios")
        for cells in (10_000, 100_000, 1_000_000):
            pairs = MIN_PAIRS if QUICK else {10_000: PAIRS, 100_000: 7, 1_000_000: MIN_PAIRS}[cells]
            wall, mem = bench_edit(tmp, cells, pairs)
            print(f"{cells:>9} {pairs:>5} {wall.median_a:>9.3f} {wall.median_b:>11.3f} {1 / wall.ratio:>8.1f}x "
                  f"{mem.median_a:>11.1f} {mem.median_b:>13.1f} {mem.ratio:>10.3f}  {wall.spread_text()}",
                  flush=True)
        print_recalc(*bench_recalc(tmp, MIN_PAIRS))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--write-book"]:
        write_book(Path(sys.argv[2]), int(sys.argv[3]), formulas=sys.argv[4] == "1")
    else:
        main()
