"""Runner figures: start-up against python3 -c "import openpyxl", against the same program linked to the shared
libpython, and against a minimal embedding; the cost of top-level prints against python3 -; PDF export against
a bare conversion.

Usage: /usr/bin/python3 bench/runner_bench.py [--pairs 40] [--print-pairs 10] [--office-pairs 5] [--no-pdf]
       /usr/bin/python3 bench/runner_bench.py --print-cpu-pairs 20
(after `make build`)

Start-up is a one-line script. The runner is linked as Debian's /usr/bin/python3.11 is (the static interpreter,
non-PIE); its sides, built here from the build tree (targets outside the build): runner_shared, the same sources
linked to libpython3.11.so as a PIE, and bench/embed_floor.c, linked as the runner is, configured as it is,
importing openpyxl and finalising as it does (goal <= 1.05x of it). PDF export: goal <= 1.05x of a bare
conversion. Prints: scripts of 10,000 and 40,000 lines of print(i), the runner against /usr/bin/python3 - with
its output to a pipe as the runner's; the cost must grow with the length (a ratio near 4 from 10,000 to 40,000
lines), not with its square (16). Each comparison runs its sides in interleaved pairs (bench/pairing.py); the
start-up sides all run on one CPU.

--print-cpu-pairs alone measures the processor time (user and system) of a loop of 200,000 prints, the runner
against /usr/bin/python3 -, both writing to /dev/null with no PYTHON* variable in their environment; each side's
figure is the loop script's time less an empty script's, so that start-up is not counted.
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
BUILD = ROOT / "build"
STARTUP_GOAL = 1.05
PDF_GOAL = 1.05


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def build_sides():
    """(runner_shared, embed_floor), built in the build tree (configured first: `make build` may predate them)."""
    if not (BUILD / "CMakeCache.txt").exists():
        sys.exit(f"no build tree at {BUILD}: build first (make build)")
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "runner_shared", "embed_floor",
                    "-j", str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)
    return BUILD / "runner/runner_shared", BUILD / "embed_floor"


def startup(pairs):
    """Paired series of the runner against each other side, by the side's name."""
    def one_line(exe):
        return lambda: timed([str(exe)], input=b"print(1)\n")

    shared, floor = build_sides()
    runner = one_line(RUNNER)
    others = {
        "python3 -c": lambda: timed(["/usr/bin/python3", "-c", "import openpyxl"]),
        "runner_shared": one_line(shared),
        "embed_floor": one_line(floor),
    }
    # Every side on one and the same CPU: on a shared machine, starts free to move between CPUs gave per-pair
    # ratios whose quartiles lay some 15% either side of the median, burying a difference of a few per cent;
    # pinned, some 5%.
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(allowed)})
    try:
        for warm in (runner, *others.values()):  # page cache and .pyc files, so the first pair is not the odd one
            warm()
        return {name: Paired(*run_pairs(runner, other, pairs)) for name, other in others.items()}
    finally:
        os.sched_setaffinity(0, allowed)


STARTUP_HEADINGS = {
    "python3 -c": "start-up, one-line script: runner vs python3 -c 'import openpyxl'",
    "runner_shared": "start-up: runner vs the same program linked to libpython3.11.so (PIE)",
    "embed_floor": "start-up: runner vs minimal embedding of the interpreter importing openpyxl, linked alike",
}


def print_startup(sides):
    for name, paired in sides.items():
        print(STARTUP_HEADINGS[name])
        print("\n".join(paired.lines("runner", name)))
        if name == "embed_floor":
            print(f"  goal <= {STARTUP_GOAL}x: {verdict(paired.ratio, STARTUP_GOAL)}")


PRINT_LINES = (10_000, 40_000)
LINEAR_GOAL = 6.0  # 40,000 lines against 10,000: 4 is linear, 16 quadratic


def print_cost(pairs):
    """Paired series of the runner against python3 -, by the number of lines."""
    def side(cmd, script):
        def one():
            t = time.perf_counter()
            subprocess.run(cmd, input=script, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            return time.perf_counter() - t
        return one

    out = {}
    for n in PRINT_LINES:
        script = "".join(f"print({i})\n" for i in range(n)).encode()
        out[n] = Paired(*run_pairs(side([str(RUNNER)], script), side(["/usr/bin/python3", "-"], script), pairs))
    return out


def print_prints(sides):
    for n, paired in sides.items():
        print(f"{n:,} top-level prints: runner vs /usr/bin/python3 -")
        print("\n".join(paired.lines("runner", "python3 -")))
    small, large = (sides[n] for n in PRINT_LINES)
    growth = large.median_a / small.median_a
    print(f"  runner, {PRINT_LINES[1]:,} lines against {PRINT_LINES[0]:,}: {growth:.2f}x "
          f"(python3 -: {large.median_b / small.median_b:.2f}x); linear is 4, quadratic 16; "
          f"goal <= {LINEAR_GOAL}x: {verdict(growth, LINEAR_GOAL)}")


PRINT_LOOP = b"for i in range(200000):\n    print(i)\n"


def child_cpu(cmd, script, env):
    """User and system time of one run of cmd reading script, its output to /dev/null, as wait4 reports it."""
    with tempfile.TemporaryFile() as src, open(os.devnull, "wb") as null:
        src.write(script)
        src.seek(0)
        proc = subprocess.Popen(cmd, stdin=src, stdout=null, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{cmd[0]} ended with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime


def print_cpu(pairs):
    """Paired series of the processor time of the print loop less start-up: the runner against python3 -."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}

    def side(cmd):
        def one():
            return child_cpu(cmd, PRINT_LOOP, env) - child_cpu(cmd, b"", env)
        return one

    runner, host = side([str(RUNNER)]), side(["/usr/bin/python3", "-"])
    for warm in (runner, host):  # page cache and .pyc files, so the first pair is not the odd one
        warm()
    return Paired(*run_pairs(runner, host, pairs))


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
    ap.add_argument("--pairs", type=int, default=40)
    ap.add_argument("--print-pairs", type=int, default=10)
    ap.add_argument("--office-pairs", type=int, default=MIN_PAIRS)
    ap.add_argument("--no-pdf", action="store_true")
    ap.add_argument("--print-cpu-pairs", type=int, default=0)
    args = ap.parse_args()
    if not RUNNER.exists():
        sys.exit(f"no runner at {RUNNER}: build it first (make build)")
    if args.print_cpu_pairs:
        cpu = print_cpu(args.print_cpu_pairs)
        print("processor time of 200,000 prints to /dev/null, start-up taken off: runner vs /usr/bin/python3 -")
        print("\n".join(cpu.lines("runner", "python3 -")))
        return
    with tempfile.TemporaryDirectory(prefix="runner_bench_") as d:
        print_startup(startup(max(args.pairs, PAIRS)))
        print_prints(print_cost(args.print_pairs))
        if not args.no_pdf:
            pdf = pdf_export(Path(d), args.office_pairs)
            print("PDF export, 200 rows: vexaConvertPdf vs bare soffice --convert-to pdf with a fresh profile")
            print("\n".join(pdf.lines("vexaConvertPdf", "soffice", unit="s", scale=1.0)))
            print(f"  goal <= {PDF_GOAL}x: {verdict(pdf.ratio, PDF_GOAL)}")


if __name__ == "__main__":
    main()
