"""How soon SIGTERM ends the runner during the one-sheet copy of a 400,000-value sheet while every core is
busy, for two runners (typically this tree's against an earlier build), with the copy's own time and peak.

The copy: vexaConvertSheetPdf of the sheet (100,000 rows of a number, a fraction, a text and a small number)
through a stand-in converter that writes a PDF at once, so that the figures are the runner's load, copy and
save: the time of the call and the runner's own peak (VmHWM), read by the script after it.
The termination: one spinning process per core for the whole phase; each run is signalled once at work on
its own at a moment of the copy (loading: past a second of processor time; copying: its private directory
made; saving: openpyxl's temporary sheet file made) and timed from the signal to its end. The goal is under
2 s at every moment, the limit the signal tests hold.

Both runners run in interleaved pairs (bench/pairing.py): medians, ratio of medians, spread.

Usage: /usr/bin/python3 bench/termination_latency.py RUNNER_A RUNNER_B [--pairs N]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import openpyxl

from pairing import MIN_PAIRS, Paired, run_pairs

ARGS = sys.argv[1:]
PAIRS = int(ARGS[ARGS.index("--pairs") + 1]) if "--pairs" in ARGS else MIN_PAIRS
RUNNERS = [Path(a).resolve() for a in ARGS if not a.startswith("--") and not a.isdigit()]
VALUES = 400000
GOAL = 2.0
# Writes the PDF the runner asks for (its 8th argument is the directory, its 9th the input).
CONVERTER = "#!/bin/sh\nname=$(basename \"$9\")\nprintf '%%PDF-stand-in' > \"$8/${name%.*}.pdf\"\n"

COPY = """import json, time
t = time.perf_counter()
vexaConvertSheetPdf({book!r}, "Data", {book!r} + ".pdf")
took = time.perf_counter() - t
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(json.dumps([took, peak / 1024]))
"""
SIGNALLED = "vexaConvertSheetPdf({book!r}, 'Data', {book!r} + '.pdf')\n"
SPIN = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


def write_book(path):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for r in range(1, VALUES // 4 + 1):
        ws.append([r, r * 0.5, f"t{r}", r % 7])
    wb.save(path)


def install(runner, base):
    """A copy of runner in an install tree whose office is the stand-in converter."""
    target = base / "resources/python_runner/runner"
    target.parent.mkdir(parents=True)
    shutil.copy2(runner, target)
    soffice = base / "resources/office_lin/program/soffice"
    soffice.parent.mkdir(parents=True)
    soffice.write_text(CONVERTER)
    soffice.chmod(0o755)
    return target


def copy_once(runner, book, tmp):
    proc = subprocess.run([str(runner)], input=COPY.format(book=str(book)).encode(), capture_output=True,
                          env=dict(os.environ, TMPDIR=str(tmp)), timeout=600)
    try:
        return json.loads(proc.stdout.decode().split("]  ", 1)[1])
    except (IndexError, ValueError):
        sys.exit(f"the copy failed ({proc.returncode}):\n{proc.stdout.decode()}\n{proc.stderr.decode()}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def signalled_once(runner, book, tmp, moment):
    """Seconds from SIGTERM at the moment to the runner's end."""
    ready = {"loading": lambda: True,
             "copying": lambda: any(n.startswith("tallyhub_sheet_pdf_") for n in os.listdir(tmp)),
             "saving": lambda: any(n.startswith("openpyxl.") for n in os.listdir(tmp))}[moment]
    proc = subprocess.Popen([str(runner)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=str(tmp)))
    proc.stdin.write(SIGNALLED.format(book=str(book)).encode())
    proc.stdin.close()
    try:
        while not (cpu_seconds(proc.pid) >= 1.0 and ready()):
            if proc.poll() is not None:
                sys.exit(f"the runner ended before the moment {moment} ({proc.returncode})")
            time.sleep(0.005)
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=120)
        took = time.monotonic() - start
    finally:
        proc.kill()
        proc.wait()
    if proc.returncode != -signal.SIGTERM or os.listdir(tmp):
        sys.exit(f"the runner ended by {proc.returncode}, leaving {os.listdir(tmp)}")
    return took


def main():
    if len(RUNNERS) != 2 or not all(r.is_file() for r in RUNNERS):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="termination_bench_") as tmp:
        tmp = Path(tmp)
        book = tmp / "values.xlsx"
        write_book(book)
        names = [f"A {RUNNERS[0]}", f"B {RUNNERS[1]}"]
        a_runner, b_runner = (install(r, tmp / side) for r, side in zip(RUNNERS, "ab"))
        work = tmp / "work"
        work.mkdir()
        print(f"{VALUES} values, {book.stat().st_size / 1024:.0f} KiB; the copy through a stand-in converter")
        a, b = run_pairs(lambda: copy_once(a_runner, book, work), lambda: copy_once(b_runner, book, work), PAIRS)
        print("time of the call")
        print("\n".join(Paired([x[0] for x in a], [x[0] for x in b]).lines(*names, unit="s", scale=1.0)))
        print("runner's own peak resident set (VmHWM)")
        print("\n".join(Paired([x[1] for x in a], [x[1] for x in b]).lines(*names, unit="MiB", scale=1.0)))

        print(f"\nSIGTERM to the end, {os.cpu_count()} spinning processes (goal under {GOAL} s)")
        spinners = [subprocess.Popen([sys.executable, "-c", SPIN.format(seconds=3600)])
                    for _ in range(os.cpu_count())]
        try:
            for moment in ("loading", "copying", "saving"):
                a, b = run_pairs(lambda: signalled_once(a_runner, book, work, moment),
                                 lambda: signalled_once(b_runner, book, work, moment), PAIRS)
                print(moment)
                print("\n".join(Paired(a, b).lines(*names)))
                for name, values in zip(names, (a, b)):
                    print(f"  {name}: largest {max(values):.2f} s "
                          f"({'met' if max(values) < GOAL else 'MISSED'})")
        finally:
            for proc in spinners:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    main()
