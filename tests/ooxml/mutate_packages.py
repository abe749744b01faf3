"""Mutation run of the saved-package chart reader: feeds inspect_ooxml_charts mutated versions of
the committed packages (bytes flipped, files and parts truncated, entries dropped or repeated,
elements and attributes dropped, duplicated or given odd texts) and checks that every call returns
a well-formed list, logs only tagged lines and raises nothing. Seeded, bounded in count and time.

    /usr/bin/python3 tests/ooxml/mutate_packages.py [--count N] [--seconds S] [--seed K]
                     [--build DIR] [--asan] [package ...]

--asan runs the interpreter with the address sanitizer preloaded against a sanitizer build of the
module (default build-asan/plotlens): any sanitizer report ends the run with a failure. Without
packages it takes every .xlsx under tests/fixtures. A final phase repeats a sample of the inputs
and fails when host memory grows with the repetitions.
"""
import argparse
import gc
import io
import os
import random
import subprocess
import sys
import tempfile
import time
import warnings
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

ODD_TEXTS = ["", " ", "-1", "0", "1", "1.5", "150%", "1e3", "NaN", "inf", "-Infinity", "x", "true",
             "False", "FALSE", "9" * 30, "9" * 5000, "\u0663", "1_0", "\t7\n", "-", "+", "0x10",
             "\u00e9t\u00e9", "\U0001d7d5", "-0", "  12  ", "1 2", "\u00a0", "xl/charts/chart1.xml",
             "../charts/chart99.xml", "/xl/charts/chart2.xml", "rId1", "A1", "$A$1:$B$2", "XFD1048577"]
CHART_KEYS = ["file", "drawing", "xAxisLabels", "barCharts", "lineCharts", "series", "axisTitles",
              "chartFormat", "legend", "title", "plotAreaLayout", "valueAxes", "view3D", "areaCharts",
              "scatterCharts", "bubbleCharts", "radarCharts"]
OPTIONAL_KEYS = {"title", "plotAreaLayout"}
LOG_PREFIXES = ("[OOXML DRAWING INSPECT] ", "[OOXML CHART INSPECT] failed: ")

for prefix, uri in [("c", "http://schemas.openxmlformats.org/drawingml/2006/chart"),
                    ("a", "http://schemas.openxmlformats.org/drawingml/2006/main"),
                    ("xdr", "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"),
                    ("r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships")]:
    ET.register_namespace(prefix, uri)


def read_entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def write_entries(entries, compression):
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # repeated entry names are wanted here
        with zipfile.ZipFile(buf, "w", compression) as z:
            for name, data in entries:
                z.writestr(name, data)
    return buf.getvalue()


def flip(rng, data, most=8):
    b = bytearray(data)
    for _ in range(rng.randint(1, most)):
        if b:
            b[rng.randrange(len(b))] = rng.randrange(256)
    return bytes(b)


def mutate_xml(rng, data):
    """One tree-level change of an XML part; None when the part does not parse."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    elements = list(root.iter())
    parents = {c: p for p in elements for c in p}
    target = rng.choice(elements)
    op = rng.randrange(6)
    if op == 0 and target in parents:
        parents[target].remove(target)
    elif op == 1 and target in parents:
        parent = parents[target]
        parent.insert(list(parent).index(target), target)  # the same element twice: a deep copy on write
    elif op == 2 and target.attrib:
        del target.attrib[rng.choice(list(target.attrib))]
    elif op == 3 and target.attrib:
        target.set(rng.choice(list(target.attrib)), rng.choice(ODD_TEXTS))
    elif op == 4:
        target.text = rng.choice(ODD_TEXTS)
    else:
        target.set("val", rng.choice(ODD_TEXTS))
    return ET.tostring(root, encoding="utf-8", xml_declaration=True)


def mutate(rng, raw, entries):
    """A mutated package and a short name of what was done."""
    kind = rng.randrange(10)
    if kind == 0:
        return flip(rng, raw, 16), "flip-file"
    if kind == 1:
        return raw[: rng.randrange(len(raw))], "truncate-file"
    targets = [i for i, (n, _) in enumerate(entries)
               if n.startswith(("xl/charts/", "xl/drawings/")) or n.endswith(".rels")]
    entries = list(entries)
    i = rng.choice(targets)
    name, data = entries[i]
    compression = rng.choice([zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED])
    if kind == 2:
        entries[i] = (name, flip(rng, data))
        what = "flip-part"
    elif kind == 3:
        entries[i] = (name, data[: rng.randrange(len(data) + 1)])
        what = "truncate-part"
    elif kind == 4:
        if rng.random() < 0.5:
            del entries[i]
            what = "drop-part"
        else:
            entries.insert(rng.randrange(len(entries) + 1), (name, rng.choice([b"", data[:50], data])))
            what = "repeat-part"
    else:
        changed = data
        for _ in range(rng.randint(1, 4)):
            changed = mutate_xml(rng, changed) or changed
        entries[i] = (name, changed)
        what = "tree"
    return write_entries(entries, compression), what


def check(result, lines):
    """The text of what is wrong with one call's outcome, or None."""
    if type(result) is not list:
        return f"result is {type(result).__name__}"
    files = []
    for rec in result:
        if type(rec) is not dict or type(rec.get("file")) is not str:
            return f"bad entry {rec!r:.200}"
        files.append(rec["file"])
        keys = list(rec)
        if keys == ["file", "error"]:
            if type(rec["error"]) is not str:
                return "error text is not a str"
            continue
        if keys != [k for k in CHART_KEYS if k in keys] or set(CHART_KEYS) - set(keys) - OPTIONAL_KEYS:
            return f"chart keys {keys}"
    if files != sorted(files):
        return "chart parts out of order"
    for line in lines:
        if type(line) is not str or not line.startswith(LOG_PREFIXES):
            return f"log line {line!r:.200}"
    return None


def call(plotlens, path):
    lines = []
    result = plotlens.inspect_ooxml_charts(path, log_fn=lines.append)
    return result, lines


def c_heap_meter():
    """A function giving the bytes glibc's allocator has handed out; None under the sanitizer,
    which keeps its own heap."""
    if os.environ.get("PLOTLENS_MUTATE_ASAN"):
        return lambda: None
    import ctypes

    class MallInfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                                                   "usmblks", "fsmblks", "uordblks", "fordblks",
                                                   "keepcost")]

    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = MallInfo2
    return lambda: mallinfo2().uordblks


def leak_phase(plotlens, samples, warm=20, rounds=50):
    """Growth of the host's allocated blocks and of the C heap (None under the sanitizer) over
    rounds of the same calls, after warm-up rounds that fill the host's free lists and caches;
    a leak grows in every round."""
    heap = c_heap_meter()
    for _ in range(warm):
        for path in samples:
            call(plotlens, path)
    heap()  # its first call allocates
    gc.collect()
    before = (heap(), sys.getallocatedblocks())
    for _ in range(rounds):
        for path in samples:
            call(plotlens, path)
    gc.collect()
    after = (heap(), sys.getallocatedblocks())
    heap_growth = None if before[0] is None else after[0] - before[0]
    return after[1] - before[1], heap_growth, rounds * len(samples)


def rerun_under_asan(args):
    def runtime(name):
        return subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True,
                              check=True).stdout.strip()

    # The C++ runtime is loaded with the sanitizer's, or its throw interceptor finds nothing.
    preload = f"{runtime('libasan.so')} {runtime('libstdc++.so.6')}"
    env = dict(os.environ, LD_PRELOAD=preload, PLOTLENS_MUTATE_ASAN="1",
               # Leaks of the interpreter itself at exit are not this module's; use-after-free,
               # overflows and undefined behaviour end the run with a report.
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:exitcode=86:halt_on_error=1",
               UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87")
    argv = [sys.executable, __file__] + [a for a in sys.argv[1:] if a != "--asan"]
    if not args.build:
        argv += ["--build", str(ROOT / "build-asan/plotlens")]
    return subprocess.run(argv, env=env).returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int, default=8)
    ap.add_argument("--build", help="directory holding the built module")
    ap.add_argument("--asan", action="store_true")
    ap.add_argument("packages", nargs="*")
    args = ap.parse_args()
    if args.asan and not os.environ.get("PLOTLENS_MUTATE_ASAN"):
        sys.exit(rerun_under_asan(args))

    sys.path.insert(0, str(Path(args.build or ROOT / "build/plotlens").resolve()))
    import plotlens

    packages = [Path(p) for p in args.packages] or sorted((ROOT / "tests/fixtures").rglob("*.xlsx"))
    sources = [(p, p.read_bytes(), read_entries(p)) for p in packages]
    rng = random.Random(args.seed)
    stats = {}
    outcome = {"records": 0, "chart errors": 0, "log lines": 0}
    samples = []
    deadline = time.monotonic() + args.seconds
    failures = 0
    with tempfile.TemporaryDirectory(prefix="mutate-") as tmp:
        n = 0
        while n < args.count and time.monotonic() < deadline:
            src, raw, entries = rng.choice(sources)
            data, what = mutate(rng, raw, entries)
            path = os.path.join(tmp, f"m{n}.xlsx")
            with open(path, "wb") as f:
                f.write(data)
            try:
                result, lines = call(plotlens, path)
                problem = check(result, lines)
            except Exception as e:  # nothing may reach the caller for a path that exists
                problem = f"raised {type(e).__name__}: {e}"
            n += 1
            stats[what] = stats.get(what, 0) + 1
            if problem:
                failures += 1
                keep = os.path.join(tempfile.gettempdir(), f"mutated-{args.seed}-{n}.xlsx")
                os.replace(path, keep)
                print(f"FAIL #{n} ({what} of {src.name}): {problem}; input kept as {keep}")
                continue
            outcome["records"] += sum("error" not in r for r in result)
            outcome["chart errors"] += sum("error" in r for r in result)
            outcome["log lines"] += len(lines)
            if len(samples) < 12 and n % 7 == 0:
                samples.append(path)
            else:
                os.remove(path)
        block_growth, heap_growth, calls = leak_phase(plotlens, samples)
    print(f"mutation run: seed {args.seed}, {n} mutated packages from {len(sources)} sources, "
          f"{failures} failures; " + ", ".join(f"{k} {v}" for k, v in sorted(stats.items())))
    print("  " + ", ".join(f"{k} {v}" for k, v in outcome.items())
          + f"; over {calls} repeated calls of {len(samples)} inputs the host's blocks grew by "
          f"{block_growth}, the C heap by {heap_growth} bytes")
    # A leak of one host object or of one small heap block per call passes these bounds; the
    # host's own caches move by far less once warm.
    if samples and (block_growth >= calls // 2 or (heap_growth is not None and heap_growth >= 16 * calls)):
        print("FAIL: memory grows with repeated calls")
        failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
