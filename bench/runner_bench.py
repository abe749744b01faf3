"""Runner figures: start-up against a minimal embedding of the same libpython and against a bare openpyxl
import; PDF export against a bare conversion.

Usage: /usr/bin/python3 bench/runner_bench.py [--pairs 30] [--office-pairs 5] [--no-pdf]   (after `make build`)

Start-up is a one-line script run by the runner against bench/embed_floor.c (built here, against Debian's
libpython, configured as the runner is, importing openpyxl and finalising as the runner does): goal <= 1.05x
of it; also
printed against `python3 -c "import openpyxl"`. PDF export: goal <= 1.05x of a bare conversion.
Each comparison runs its sides in interleaved pairs (bench/pairing.py).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from pairing import PAIRS, MIN_PAIRS, Paired, run_pairs, verdict

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
RUNNER = Path(os.environ.get("VEXA_RUNNER", ROOT / "dist-linux/python_runner/runner"))
STARTUP_GOAL = 1.05
PDF_GOAL = 1.05


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def build_embed_floor(work):
    exe = Path(work) / "embed_floor"
    config = "/usr/bin/python3.11-config"
    flags = subprocess.run([config, "--cflags", "--embed"], check=True, capture_output=True, text=True).stdout.split()
    libs = subprocess.run([config, "--ldflags", "--embed"], check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O2", str(HERE / "embed_floor.c"), "-o", str(exe), *flags, *libs], check=True)
    return exe


def startup(work, pairs):
    """(runner vs minimal embedding, runner vs python3 -c 'import openpyxl'), each its own paired series."""
    floor = build_embed_floor(work)
    runner = lambda: timed([str(RUNNER)], input=b"print(1)\n")
    embed = lambda: timed([str(floor)], input=b"print(1)\n")
    bare = lambda: timed(["/usr/bin/python3", "-c", "import openpyxl"])
    for warm in (runner, embed, bare):  # page cache and .pyc files, so the first pair is not the odd one
        warm()
    return Paired(*run_pairs(runner, embed, pairs)), Paired(*run_pairs(runner, bare, pairs))


def print_startup(vs_embed, vs_bare):
    print("start-up, one-line script: runner vs minimal embedding of libpython importing openpyxl")
    print("\n".join(vs_embed.lines("runner", "embed_floor")))
    print(f"  goal <= {STARTUP_GOAL}x: {verdict(vs_embed.ratio, STARTUP_GOAL)}")
    print("start-up: runner vs python3 -c 'import openpyxl'")
    print("\n".join(vs_bare.lines("runner", "python3 -c")))


def pdf_export(work, pairs):
    import openpyxl

    book = work / "bench.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 201):
        ws.append([r, f"row {r}", f"=A{r}*2"])
    wb.save(book)
    # The operation alone, timed inside the script, so the runner's own start-up is not counted.
    script = (f"import time\nt = time.perf_counter()\nvexaConvertPdf({str(book)!r}, {str(work / 'r.pdf')!r})\n"
              "sys.stdout.write(repr(time.perf_counter() - t))\n")

    def ours():
        out = subprocess.run([str(RUNNER)], input=script.encode(), capture_output=True, check=True).stdout
        return float(out.decode().strip())

    def bare():
        profile = Path(tempfile.mkdtemp(prefix="bench_profile_", dir=work))
        try:
            return timed(["soffice", "--headless", "--nologo", "--nolockcheck", "--nodefault",
                          "--convert-to", "pdf", "--outdir", str(work / "bare"), str(book)],
                         env={**os.environ, "UserInstallation": profile.as_uri()})
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    return Paired(*run_pairs(ours, bare, pairs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=30)
    ap.add_argument("--office-pairs", type=int, default=MIN_PAIRS)
    ap.add_argument("--no-pdf", action="store_true")
    args = ap.parse_args()
    if not RUNNER.exists():
        sys.exit(f"no runner at {RUNNER}: build it first (make build)")
    with tempfile.TemporaryDirectory(prefix="runner_bench_") as d:
        print_startup(*startup(Path(d), max(args.pairs, PAIRS)))
        if not args.no_pdf:
            pdf = pdf_export(Path(d), args.office_pairs)
            print("PDF export, 200 rows: vexaConvertPdf vs bare soffice --convert-to pdf with a fresh profile")
            print("\n".join(pdf.lines("vexaConvertPdf", "soffice", unit="s", scale=1.0)))
            print(f"  goal <= {PDF_GOAL}x: {verdict(pdf.ratio, PDF_GOAL)}")


if __name__ == "__main__":
    main()
