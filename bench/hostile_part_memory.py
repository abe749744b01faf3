"""Peak memory of one cell edit on a hostile package against a plain one, as whole runner processes.

A: a package of a few MB whose worksheet part inflates to 1 GiB: a run of blanks between rows 1 and 3, the
   edited row 1 right before it (so the run lies inside the rows the edit rewrites).
B: a plain sheet of 100k number cells (1000 rows x 100 columns), the same edit.
Goal: the two peaks within 1.5x of each other, both under 100 MiB.

Each run is `/usr/bin/time -v runner` on a fresh copy of the package; its "Maximum resident set size" is the
runner's own (time is a small process, so the mark the runner inherits across exec is small too). The sides
run in interleaved pairs (bench/pairing.py); a run inflates 1 GiB and costs seconds, so the default is 5
pairs. The figures are medians with their spread.

Usage: /usr/bin/python3 bench/hostile_part_memory.py [runner] [--pairs N]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

from pairing import MIN_PAIRS, Paired, run_pairs

ROOT = Path(__file__).resolve().parent.parent
ARGS = [a for a in sys.argv[1:]]
PAIRS = int(ARGS[ARGS.index("--pairs") + 1]) if "--pairs" in ARGS else MIN_PAIRS
RUNNER = Path(next((a for a in ARGS if not a.startswith("--") and not a.isdigit()),
                   ROOT / "dist-linux/python_runner/runner"))
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MiB = 1 << 20


def other_parts():
    return {
        "[Content_Types].xml": (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument'
            '.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType='
            '"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>'),
        "_rels/.rels": (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'),
        "xl/workbook.xml": (f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="Data" sheetId="1" '
                            'r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>'),
    }


def write_book(path, pieces):
    """The package with a sheet part written from an iterable of byte pieces, deflated as they come."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in other_parts().items():
            z.writestr(name, data)
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            for p in pieces:
                f.write(p)


def hostile_pieces():
    yield f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'.encode()
    chunk = b" " * MiB
    for _ in range(1024):
        yield chunk
    yield b'<row r="3"><c r="A3"><v>3</v></c></row></sheetData></worksheet>'


def plain_pieces(rows=1000, cols=100):
    yield f'<worksheet xmlns="{MAIN}"><sheetData>'.encode()
    letters = []
    for c in range(1, cols + 1):
        s, n = "", c
        while n:
            n, r = divmod(n - 1, 26)
            s = chr(65 + r) + s
        letters.append(s)
    for r in range(1, rows + 1):
        yield (f'<row r="{r}">' + "".join(f'<c r="{L}{r}"><v>{r * cols + i}</v></c>' for i, L in enumerate(letters))
               + "</row>").encode()
    yield b"</sheetData></worksheet>"


def run_edit(pristine, work):
    book = work / "book.xlsx"
    shutil.copyfile(pristine, book)
    script = f"print(vexaSetCellValue({str(book)!r}, 'Data', 'A1', 42))\n"
    t0 = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-v", str(RUNNER)], input=script.encode(), capture_output=True,
                          env=dict(os.environ, TMPDIR=str(work)), timeout=600)
    wall = time.perf_counter() - t0
    err = proc.stderr.decode()
    if proc.returncode != 0 or str(book) not in proc.stdout.decode():
        sys.exit(f"edit failed:\n{proc.stdout.decode()}\n{err}")
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    return peak_kib / 1024, wall


def main():
    if not RUNNER.exists():
        sys.exit(f"no runner at {RUNNER}: build it first (make build)")
    with tempfile.TemporaryDirectory(prefix="hostile_bench_") as tmp:
        tmp = Path(tmp)
        books = {"A": tmp / "hostile.xlsx", "B": tmp / "plain.xlsx"}
        write_book(books["A"], hostile_pieces())
        write_book(books["B"], plain_pieces())
        work = tmp / "work"
        work.mkdir()
        a, b = run_pairs(lambda: run_edit(books["A"], work), lambda: run_edit(books["B"], work), PAIRS)
        peaks = Paired([x[0] for x in a], [x[0] for x in b])
        walls = Paired([x[1] for x in a], [x[1] for x in b])
        names = {"A": "A 1 GiB-blank sheet", "B": "B plain 100k-cell sheet"}
        for side in "AB":
            size = books[side].stat().st_size / MiB
            with zipfile.ZipFile(books[side]) as z:
                inflated = z.getinfo("xl/worksheets/sheet1.xml").file_size / MiB
            print(f"{names[side]}: package {size:.1f} MiB, sheet part {inflated:.0f} MiB inflated")
        print("peak resident set")
        print("\n".join(peaks.lines(names["A"], names["B"], unit="MiB", scale=1.0)))
        print("wall time")
        print("\n".join(walls.lines(names["A"], names["B"], unit="s", scale=1.0)))
        ratio = peaks.ratio
        worst = max(peaks.median_a, peaks.median_b)
        print(f"peak ratio A/B {ratio:.2f} (goal within 1.5x: {'met' if 1 / 1.5 <= ratio <= 1.5 else 'MISSED'}); "
              f"larger median {worst:.1f} MiB (goal under 100 MiB: {'met' if worst < 100 else 'MISSED'})")


if __name__ == "__main__":
    main()
