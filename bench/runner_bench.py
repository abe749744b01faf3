"""Runner figures: start-up against a bare openpyxl import, PDF export against a bare conversion.

Usage: /usr/bin/python3 bench/runner_bench.py [runs]   (after `make build`)
Prints medians over the runs and their ratios; goals: start-up <= 1.1x, PDF export <= 1.05x.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import openpyxl

ROOT = Path(__file__).resolve().parent.parent
RUNNER = Path(os.environ.get("VEXA_RUNNER", ROOT / "dist-linux/python_runner/runner"))
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 7


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def startup():
    runner, bare = [], []
    for _ in range(RUNS):  # interleaved, so a busy machine weighs on both alike
        runner.append(timed([str(RUNNER)], input=b"print(1)\n"))
        bare.append(timed(["/usr/bin/python3", "-c", "import openpyxl"]))
    return statistics.median(runner), statistics.median(bare)


def pdf_export(work):
    book = work / "bench.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 201):
        ws.append([r, f"row {r}", f"=A{r}*2"])
    wb.save(book)
    # The operation alone, timed inside the script, so the runner's own start-up is not counted.
    script = (f"import time\nt = time.perf_counter()\nvexaConvertPdf({str(book)!r}, {str(work / 'r.pdf')!r})\n"
              "sys.stdout.write(repr(time.perf_counter() - t))\n")
    runner, bare = [], []
    for _ in range(RUNS):
        out = subprocess.run([str(RUNNER)], input=script.encode(), capture_output=True, check=True).stdout
        runner.append(float(out.decode().strip()))
        profile = Path(tempfile.mkdtemp(prefix="bench_profile_"))
        try:
            bare.append(timed(["soffice", "--headless", "--nologo", "--nolockcheck", "--nodefault",
                               "--convert-to", "pdf", "--outdir", str(work / "bare"), str(book)],
                              env={**os.environ, "UserInstallation": profile.as_uri()}))
        finally:
            subprocess.run(["rm", "-rf", str(profile)], check=True)
    return statistics.median(runner), statistics.median(bare)


def main():
    r, b = startup()
    print(f"start-up, one-line script: runner {r * 1000:.0f} ms, python3 -c 'import openpyxl' {b * 1000:.0f} ms, "
          f"ratio {r / b:.3f} (goal <= 1.1)")
    with tempfile.TemporaryDirectory(prefix="runner_bench_") as d:
        r, b = pdf_export(Path(d))
    print(f"PDF export, 200 rows: vexaConvertPdf {r:.2f} s, bare soffice with a fresh profile {b:.2f} s, "
          f"ratio {r / b:.3f} (goal <= 1.05)")
    print(f"medians over {RUNS} interleaved runs each")


if __name__ == "__main__":
    main()
