"""Signals and kill -9 while the office runs: its process group ends, no private directory stays, the
interrupt reaches the script, SIGTERM and SIGHUP end the runner as they would, the workbook is old or new."""
import os
import shutil
import signal
import time
import zipfile

import pytest
from openpyxl.utils.cell import coordinate_to_tuple

from package_parts import NS_MAIN, minimal_parts, write_parts
from runner_processes import (children, fresh_results, group_members, kill_group, make_book, make_patch_book,
                              make_values_book, office_at_work, office_group, own_work, spinners, start_runner)

WORK = "tallyhub_lo_recalc_py"
ROWS = 20000  # keeps an office busy for seconds
# An office signalled at work on this many rows would still work well past PROMPT: a runner that waited for
# it, rather than ending it, is caught.
BUSY_ROWS = 150000
# From a signal to the runner's end, with its office already gone.
PROMPT = 2.0
# openpyxl loads, copies and saves a sheet of this many values for seconds each: a runner that held a
# termination until its office run would still be at it well past PROMPT.
SLOW_VALUES = 400000
# Longer than any one test runs with its cores kept busy.
SPIN_SECONDS = 300


def end_by(proc, sig, pgid=None):
    """Sends sig and waits at most PROMPT for the runner's end; (stdout, stderr, what is left of the office's
    group at that moment)."""
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=PROMPT)
    return out, err, group_members(pgid) if pgid is not None else []


def signal_at_work(runner_bin, script, place, sig):
    """Runs script, sends sig once its office is at work and waits at most PROMPT for the runner's end;
    (runner process, stdout, stderr, what is left of the office's group then)."""
    proc = start_runner(runner_bin, script, place.env)
    pgid = office_group(proc)
    office_at_work(pgid)
    try:
        return (proc,) + end_by(proc, sig, pgid)
    finally:
        proc.kill()
        kill_group(pgid)


@pytest.fixture(scope="module")
def big_book(tmp_path_factory):
    return make_book(tmp_path_factory.mktemp("big") / "big.xlsx", 1, ROWS)


@pytest.fixture(scope="module")
def busy_book(tmp_path_factory):
    return make_book(tmp_path_factory.mktemp("busy") / "big.xlsx", 1, BUSY_ROWS)


def _place(tmp_path, book):
    """A copy of book with private TEMP and TMPDIR, and a check that nothing of a run stays."""
    class Place:
        book = tmp_path / "in" / "big.xlsx"
        temp, tmpdir = tmp_path / "temp", tmp_path / "tmpdir"
        env = {"TEMP": str(temp), "TMPDIR": str(tmpdir)}

        def left_behind(self):
            work = self.temp / WORK
            return os.listdir(self.tmpdir) + (os.listdir(work) if work.exists() else [])

    p = Place()
    p.book.parent.mkdir()
    p.temp.mkdir()
    p.tmpdir.mkdir()
    shutil.copy(book, p.book)
    return p


@pytest.fixture(scope="module")
def slow_book(tmp_path_factory):
    return make_values_book(tmp_path_factory.mktemp("slow") / "big.xlsx", SLOW_VALUES)


@pytest.fixture
def every_core_busy():
    """As many spinning processes as the machine has cores, for the span of one test: a single call that
    holds the interpreter runs for longer then, and a termination must still end the runner within PROMPT."""
    spinning = spinners(SPIN_SECONDS)
    yield
    for proc in spinning:
        proc.kill()
        proc.wait()


@pytest.fixture
def place(tmp_path, big_book):
    return _place(tmp_path, big_book)


@pytest.fixture
def busy_place(tmp_path, busy_book):
    return _place(tmp_path, busy_book)


# Each operation with the private directories it makes: office profile, conversion, patch and PDF ones.
OPS = {
    "recalc": "vexaRecalc(p)",
    "recalc-formulas": "vexaRecalcFormulas(p)",
    "pdf": 'vexaConvertPdf(p, p + ".pdf")',
}
TB_LINE = '  File "<string>", line 2, in <module>\n'


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
@pytest.mark.parametrize("op", list(OPS))
def test_signal_while_the_office_runs(runner_bin, busy_place, op, sig):
    place = busy_place
    before = place.book.read_bytes()
    proc, out, err, left = signal_at_work(runner_bin, f'p = {str(place.book)!r}\n{OPS[op]}\nprint("after")', place,
                                          sig)
    assert left == []
    assert place.left_behind() == []
    assert place.book.read_bytes() == before and not os.path.exists(str(place.book) + ".pdf")
    assert out == b"" and proc.returncode == -sig
    if sig == signal.SIGINT:
        # As the host ends on an uncaught interrupt: its trace on stderr, ended by SIGINT itself.
        text = err.decode()
        assert text.startswith("Traceback (most recent call last):\n") and text.endswith(TB_LINE + "KeyboardInterrupt\n")
    else:
        assert err == b""


# A script that sets SIGTERM or SIGHUP back to what it found (or to the default by name) before an operation:
# the termination during the operation still ends the office and removes its directories first.
PUT_BACK = {
    "what-signal-returned": "old = signal.signal(sig, lambda *args: None)\nsignal.signal(sig, old)",
    "what-getsignal-gave": "signal.signal(sig, signal.getsignal(sig))",
    "the-default": "signal.signal(sig, signal.SIG_DFL)",
}


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
@pytest.mark.parametrize("case", list(PUT_BACK))
def test_termination_after_the_script_put_its_disposition_back(runner_bin, busy_place, case, sig):
    place = busy_place
    script = (f"import signal\nsig = signal.{sig.name}\n{PUT_BACK[case]}\np = {str(place.book)!r}\n"
              "vexaConvertPdf(p, p + '.pdf')\nprint('after')")
    proc, out, err, left = signal_at_work(runner_bin, script, place, sig)
    assert left == []
    assert place.left_behind() == []
    assert not os.path.exists(str(place.book) + ".pdf")
    assert (proc.returncode, out, err) == (-sig, b"", b"")


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
@pytest.mark.parametrize("op", ["recalc", "recalc-formulas"])
def test_signal_while_the_office_runs_in_a_fresh_work_folder(runner_bin, busy_place, op, sig):
    """Both names of the work folder taken by what the runner cannot use (another user's folders, say): the
    fresh folder of its own that it works in goes as the operation unwinds."""
    place = busy_place
    taken = sorted([WORK, f"{WORK}-{os.geteuid()}"])
    for name in taken:
        (place.temp / name).write_text("taken")
    proc, out, err, left = signal_at_work(runner_bin, f'p = {str(place.book)!r}\n{OPS[op]}', place, sig)
    assert left == [] and proc.returncode == -sig
    assert sorted(os.listdir(place.temp)) == taken and os.listdir(place.tmpdir) == []


def test_interrupt_is_the_scripts_to_catch(runner_bin, busy_place):
    place = busy_place
    script = f'try:\n    vexaRecalcFormulas({str(place.book)!r})\nexcept KeyboardInterrupt:\n    print("caught")\n'
    proc, out, err, left = signal_at_work(runner_bin, script, place, signal.SIGINT)
    assert (proc.returncode, out, err) == (0, b"[  5 ]  caught\n\n", b"")
    assert left == [] and place.left_behind() == []


# SIGINT at its default disposition while the office runs: the interpreter's finalisation restores it before
# the last finalisers run, and a script may set it. The runner ends by it, as the host would, but only
# once the office's group and the private directories are gone. (script, what the runner wrote before)
DEFAULT_SIGINT = {
    "in-a-finaliser-at-the-end": ("class Late:\n    def __del__(self):\n        vexaRecalcFormulas(p)\n"
                                  "late = Late()", b"OK\n"),
    "set-by-the-script": ("import signal\nsignal.signal(signal.SIGINT, signal.SIG_DFL)\nvexaRecalcFormulas(p)", b""),
}


@pytest.mark.parametrize("case", list(DEFAULT_SIGINT))
def test_interrupt_at_its_default_disposition_ends_the_office_first(runner_bin, busy_place, case):
    place = busy_place
    before = place.book.read_bytes()
    script, written = DEFAULT_SIGINT[case]
    proc, out, err, left = signal_at_work(runner_bin, f"p = {str(place.book)!r}\n{script}", place, signal.SIGINT)
    assert left == [] and place.left_behind() == []
    assert place.book.read_bytes() == before
    assert (proc.returncode, out, err) == (-signal.SIGINT, written, b"")


def test_ignored_signals_stay_ignored(runner_bin, place):
    """A runner started with SIGINT and SIGHUP ignored (in the background, under nohup) finishes its work."""
    proc = start_runner(runner_bin, f"vexaRecalc({str(place.book)!r})", place.env,
                        ignored=(signal.SIGINT, signal.SIGHUP))
    pgid = office_group(proc)
    proc.send_signal(signal.SIGINT)
    proc.send_signal(signal.SIGHUP)
    out, err = proc.communicate(timeout=600)
    assert (proc.returncode, out, err) == (0, b"OK\n", b"")
    assert fresh_results(place.book, 1, ROWS)
    assert group_members(pgid) == [] and place.left_behind() == []


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_termination_without_a_child_ends_at_once(runner_bin, place, sig):
    proc = start_runner(runner_bin, "import time\nprint('lost')\ntime.sleep(120)", place.env)
    time.sleep(1)
    try:
        out, err, _ = end_by(proc, sig)
    finally:
        proc.kill()
    assert (proc.returncode, out, err) == (-sig, b"", b"")


def signal_own_work(runner_bin, place, prologue, out_pdf, sig, ready):
    """Runs prologue, then the one-sheet export of place's book inside a try that takes everything; sends
    sig once the runner is at work on its own, before any office, and ready() holds; waits at most PROMPT
    for its end. (runner process, stdout, stderr)"""
    script = (f"{prologue}try:\n    vexaConvertSheetPdf({str(place.book)!r}, 'Data', {str(out_pdf)!r})\n"
              "except BaseException as e:\n    print('reached the script:', repr(e))\nprint('after')")
    proc = start_runner(runner_bin, script, place.env)
    try:
        own_work(proc, ready=ready)
        return (proc,) + end_by(proc, sig)[:2]
    finally:
        proc.kill()


def _in_tmpdir(place, prefix):
    return lambda: any(name.startswith(prefix) for name in os.listdir(place.tmpdir))


# Moments of the one-sheet export's own work, before its office runs: openpyxl loading the workbook, the
# sheet copy (its directory made), the copy's save (openpyxl's temporary file for the sheet made).
COPY_MOMENTS = {
    "loading": lambda place: lambda: True,
    "copying": lambda place: _in_tmpdir(place, "tallyhub_sheet_pdf_"),
    "saving": lambda place: _in_tmpdir(place, "openpyxl."),
}


# Script code that the export's Python work runs (a profile function here; a finaliser or a signal handler
# alike) and that takes the interruption once, as a bare except in library code would: it comes again.
SWALLOWS_ONCE = """import sys, time
def busy():
    t = time.monotonic()
    while time.monotonic() - t < 60:
        pass
def profile(frame, event, arg):
    if "openpyxl" in frame.f_code.co_filename:
        sys.setprofile(None)
        try:
            busy()
        except BaseException:
            pass
        busy()
sys.setprofile(profile)
"""
# Script code that the save runs: it holds the save right after tempfile made the sheet's temporary file,
# before openpyxl lists it, until the termination comes.
HOLDS_THE_UNLISTED_FILE = """import time
import openpyxl.worksheet._writer as writer
make = writer.NamedTemporaryFile
def held(*args, **kwargs):
    made = make(*args, **kwargs)
    t = time.monotonic()
    while time.monotonic() - t < 60:
        pass
    return made
writer.NamedTemporaryFile = held
"""
# (what the script runs first, moment, signal)
OWN_WORK_CASES = {
    "loading-SIGTERM": ("", "loading", signal.SIGTERM),
    "copying-SIGTERM": ("", "copying", signal.SIGTERM),
    "saving-SIGTERM": ("", "saving", signal.SIGTERM),
    "loading-SIGHUP": ("", "loading", signal.SIGHUP),
    "copying-SIGHUP": ("", "copying", signal.SIGHUP),
    "saving-SIGHUP": ("", "saving", signal.SIGHUP),
    "taken-once-by-the-work": (SWALLOWS_ONCE, "loading", signal.SIGTERM),
    "file-made-not-yet-listed": (HOLDS_THE_UNLISTED_FILE, "saving", signal.SIGTERM),
}


@pytest.mark.parametrize("case", list(OWN_WORK_CASES))
def test_termination_during_the_sheet_copy(runner_bin, tmp_path, slow_book, every_core_busy, case):
    prologue, moment, sig = OWN_WORK_CASES[case]
    place = _place(tmp_path, slow_book)
    out_pdf = tmp_path / "one.pdf"
    proc, out, err = signal_own_work(runner_bin, place, prologue, out_pdf, sig, COPY_MOMENTS[moment](place))
    assert (proc.returncode, out, err) == (-sig, b"", b"")
    assert place.left_behind() == [] and not out_pdf.exists()


# Runs a one-sheet export of book with a profile function in the workbook library's calls: it does what the
# case asks at the first of them, records where the copy puts each value, and stops the export at its save.
# Then the collector's thresholds, the full passes it started by itself during the export (a gc.collect() call,
# the library's or the script's, is not one), and whether it starts them again among objects that the script
# keeps after it.
WATCHED = """import gc, sys
book = {book!r}
placed = []
first = [True]
class Stop(Exception):
    pass
full_passes = [0]
asked = [0]
collect = gc.collect
def asked_collect(*args, **kwargs):
    asked[0] += 1
    try:
        return collect(*args, **kwargs)
    finally:
        asked[0] -= 1
gc.collect = asked_collect
def count(phase, info):
    if phase == "start" and info["generation"] == 2 and not asked[0]:
        full_passes[0] += 1
gc.callbacks.append(count)
def watch(frame, event, arg):
    if event != "call" or "/openpyxl/" not in frame.f_code.co_filename:
        return
    if first[0]:
        first[0] = False
        {at_first}
    if frame.f_code.co_name == "cell" and frame.f_locals.get("value") is not None:
        placed.append((frame.f_locals["row"], frame.f_locals["column"]))
    if frame.f_code.co_name == "save":
        raise Stop()
{prologue}
sys.setprofile(watch)
full_passes[0] = 0
try:
    vexaConvertSheetPdf(book, {sheet!r}, book + ".pdf")
except (Stop, ValueError) as e:
    print(repr(e))
sys.setprofile(None)
during = full_passes[0]
print(placed)
print(gc.get_threshold())
kept = []
while full_passes[0] == during and len(kept) < 1000000:
    kept.append([])
print(during, full_passes[0] > during)
"""


def sheet_of(refs):
    """A one-sheet package holding a number at each of refs, in that order in its part, each cell in a row
    element of its own."""
    rows = "".join(f'<row r="{ref.lstrip("ABCDEFGHIJKLMNOPQRSTUVWXYZ")}"><c r="{ref}"><v>{n}</v></c></row>'
                   for n, ref in enumerate(refs, 1))
    return minimal_parts(f'<worksheet xmlns="{NS_MAIN}"><sheetData>{rows}</sheetData></worksheet>')


def run_watched(runner_bin, tmp_path, refs, sheet="Data", prologue="", at_first="pass"):
    book = write_parts(tmp_path / "book.xlsx", sheet_of(refs))
    script = WATCHED.format(book=str(book), sheet=sheet, prologue=prologue, at_first=at_first)
    proc = start_runner(runner_bin, script, {"TMPDIR": str(tmp_path)})
    out, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (0, b""), err
    return [line.split("]  ", 1)[1] for line in out.decode().splitlines() if "]  " in line]


# The copy puts a sheet's values in row order whatever the order of its part, so that the save's own sort
# of the copy's cells, one call, is a single pass. (cells in the part's order, what the copy reports)
ORDERS = {
    "in-order": (["A1", "B1", "A2", "C3"], "Stop()"),
    "rows-reversed": (["C3", "A2", "B1", "A1"], "Stop()"),
    "cells-of-a-row-reversed": (["C1", "B1", "A1", "A2"], "Stop()"),
    "shuffled": (["B2", "A1", "C3", "A3", "B1", "A2"], "Stop()"),
    # A row the library reads but refuses to place, last in order, where the copy ends.
    "row-past-the-last": (["A99999999999999999999", "B1", "A1"],
                          "ValueError('Row numbers must be between 1 and 1048576')"),
}


@pytest.mark.parametrize("case", list(ORDERS))
def test_sheet_copy_places_values_in_row_order(runner_bin, tmp_path, case):
    refs, ended = ORDERS[case]
    lines = run_watched(runner_bin, tmp_path, refs)
    assert lines[:2] == [ended, repr(sorted(coordinate_to_tuple(ref) for ref in refs))]


# An operation of the script's own inside the export: from script code that the library runs (a profile
# function here; a subclass or a replaced function of the library's alike), a finaliser, another thread.
NESTED = """import threading
def nested():
    try:
        vexaConvertSheetPdf(book, "Missing", book + ".pdf")
    except ValueError:
        pass
class Late:
    def __del__(self):
        nested()
def in_a_thread():
    t = threading.Thread(target=nested)
    t.start()
    t.join()
"""
# Two threads' exports at once, the first to start not the last to end: the first waits inside its export
# until the second is inside its own, which waits there until the first has ended.
OVERLAPPING = """import threading
inside = threading.Barrier(2, timeout=30)
earlier_ended = threading.Event()
def export(at_first_library_call):
    def watch(frame, event, arg):
        if event == "call" and "/openpyxl/" in frame.f_code.co_filename:
            sys.setprofile(None)
            at_first_library_call()
    sys.setprofile(watch)
    try:
        vexaConvertSheetPdf(book, "Missing", book + ".pdf")
    except ValueError:
        pass
    sys.setprofile(None)
def earlier():
    export(inside.wait)
    earlier_ended.set()
def later():
    export(lambda: (inside.wait(), earlier_ended.wait(30)))
ts = [threading.Thread(target=earlier), threading.Thread(target=later)]
for t in ts:
    t.start()
for t in ts:
    t.join()
"""
# Loading a sheet of this many values takes the collector's automatic full passes, were they not held.
FULL_PASS_VALUES = 40000

# The collector's thresholds after operations, which hold its automatic full passes while any runs: the
# host's, or what the script set before or during them (from a profile function here, another thread
# alike); and the collector's full passes during the export, none, and after it, which come again.
# (what the script runs first, what it runs during the export, the values of its sheet, thresholds after)
THRESHOLDS = {
    "as-the-host-starts": ("", "pass", 1, (700, 10, 10)),
    "set-before": ("gc.set_threshold(500, 5, 3)", "pass", 1, (500, 5, 3)),
    "set-during": ("", "gc.set_threshold(400, 4, 4)", 1, (400, 4, 4)),
    "first-two-set-during": ("gc.set_threshold(500, 5, 3)", "gc.set_threshold(300, 3)", 1, (300, 3, 3)),
    "operation-during-one": (NESTED, "nested()", 1, (700, 10, 10)),
    "operation-in-a-finaliser-during-one": (NESTED, "Late()", 1, (700, 10, 10)),
    "operation-in-another-thread-during-one": (NESTED, "in_a_thread()", 1, (700, 10, 10)),
    "operations-of-two-threads-overlapping-before": (OVERLAPPING, "pass", 1, (700, 10, 10)),
    "sheet-big-enough-for-full-passes": ("", "pass", FULL_PASS_VALUES, (700, 10, 10)),
}


@pytest.mark.parametrize("case", list(THRESHOLDS))
def test_operations_give_the_collector_its_thresholds_back(runner_bin, tmp_path, case):
    prologue, at_first, values, after = THRESHOLDS[case]
    refs = [f"A{r}" for r in range(1, values + 1)]
    lines = run_watched(runner_bin, tmp_path, refs, sheet="Missing", prologue=prologue, at_first=at_first)
    assert lines == ["ValueError('Sheet not found: Missing')", "[]", repr(after), "0 True"]


# The patch after the office's run reads both copies of a sheet of this many rows of ten cells for seconds: a
# runner that held a termination until the patch's end would still be at it well past PROMPT.
PATCH_ROWS = 300000


@pytest.fixture(scope="module")
def patch_book(tmp_path_factory):
    return make_patch_book(tmp_path_factory.mktemp("patch") / "big.xlsx", PATCH_ROWS)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_termination_during_the_patch_after_the_office(runner_bin, tmp_path, patch_book, sig):
    place = _place(tmp_path, patch_book)
    before = place.book.read_bytes()
    out_book = tmp_path / "out.xlsx"
    proc = start_runner(runner_bin, f"vexaRecalcFormulas({str(place.book)!r}, {str(out_book)!r})", place.env)
    try:
        office_group(proc)
        while proc.poll() is None and children(proc.pid):
            time.sleep(0.005)
        assert proc.poll() is None, "the patch ended before the moment"
        out, err, _ = end_by(proc, sig)
    finally:
        proc.kill()
    assert (proc.returncode, out, err) == (-sig, b"", b"")
    assert place.left_behind() == [] and place.book.read_bytes() == before and not out_book.exists()


def _converted_file(temp):
    work = temp / WORK
    return any(os.listdir(work / d) for d in os.listdir(work)) if work.exists() else False


# When the runner is killed: once its office runs, once the office's result shows in its conversion
# directory (it may still be writing it), and a little later, while the result is put in place.
MOMENTS = [("office-up", None), ("result-shows", 0.0), ("result-shows+0.3s", 0.3), ("result-shows+1s", 1.0),
           ("result-shows+2.5s", 2.5)]


@pytest.mark.parametrize("op", ["vexaRecalc", "vexaRecalcFormulas"])
def test_kill_9_leaves_the_workbook_old_or_wholly_new(runner_bin, place, op):
    before = place.book.read_bytes()
    outcomes = []
    for moment, delay in MOMENTS:
        proc = start_runner(runner_bin, f"{op}({str(place.book)!r})", place.env)
        pgid = office_group(proc)
        if delay is not None:
            while proc.poll() is None and not _converted_file(place.temp):
                time.sleep(0.005)
            time.sleep(delay)
        proc.kill()
        proc.wait()
        kill_group(pgid)
        # SIGKILL leaves the runner's private directories behind; the next round must not find them.
        shutil.rmtree(place.temp / WORK, ignore_errors=True)
        data = place.book.read_bytes()
        if data == before:
            outcomes.append((moment, "old"))
            continue
        with zipfile.ZipFile(place.book) as z:
            assert z.testzip() is None, moment
        assert fresh_results(place.book, 1, ROWS), moment
        outcomes.append((moment, "new"))
        place.book.write_bytes(before)
    print(op, outcomes)


# Two threads of one script inside operations at once. "copies": each copies a sheet, its own Python work;
# "office-and-copy": one copies a sheet (its directory made), the other's office then runs.
THREADED = """import os, threading, time
def run(call):
    try:
        call()
    except BaseException as e:
        print('reached the script:', repr(e))
def copy(book, out):
    run(lambda: vexaConvertSheetPdf(book, 'Data', out))
def noted(book, out):
    try:
        vexaConvertSheetPdf(book, 'Data', out)
    except BaseException as e:
        with open(out + '.caught', 'w') as f:
            f.write(repr(e))
def copying():
    return any(n.startswith('tallyhub_sheet_pdf_') for n in os.listdir({tmpdir!r}))
"""
THREAD_CASES = {
    "copies": "ts = [threading.Thread(target=copy, args=({a!r}, {a!r} + '.pdf')),\n"
              "      threading.Thread(target=copy, args=({b!r}, {b!r} + '.pdf'))]\n"
              "for t in ts:\n    t.start()\n",
    # The script's handler leaves a file next to the workbook, which no runner ended by the signal writes.
    "copies-caught-by-a-handler": "ts = [threading.Thread(target=noted, args=({a!r}, {a!r} + '.pdf')),\n"
                                  "      threading.Thread(target=noted, args=({b!r}, {b!r} + '.pdf'))]\n"
                                  "for t in ts:\n    t.start()\n",
    "office-and-copy": "ts = [threading.Thread(target=copy, args=({a!r}, {a!r} + '.pdf')),\n"
                       "      threading.Thread(target=run, args=(lambda: vexaConvertPdf({b!r}, {b!r} + '.pdf'),))]\n"
                       "ts[0].start()\nwhile not copying():\n    time.sleep(0.01)\nts[1].start()\n",
}


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
@pytest.mark.parametrize("case", list(THREAD_CASES))
def test_termination_ends_the_operations_of_every_thread(runner_bin, tmp_path, slow_book, busy_book, case, sig):
    place = _place(tmp_path, slow_book)
    a = place.book
    b = a.with_name("other.xlsx")
    shutil.copy(busy_book if case == "office-and-copy" else slow_book, b)
    script = (THREADED.format(tmpdir=str(place.tmpdir)) + THREAD_CASES[case].format(a=str(a), b=str(b)) +
              "for t in ts:\n    t.join()\nprint('after')")
    proc = start_runner(runner_bin, script, place.env)
    try:
        if case == "office-and-copy":
            office_at_work(office_group(proc))
        else:
            own_work(proc, cpu_seconds=2.0, ready=_in_tmpdir(place, "tallyhub_sheet_pdf_"))
        out, err, _ = end_by(proc, sig)
    finally:
        proc.kill()
    assert (proc.returncode, out, err) == (-sig, b"", b"")
    assert place.left_behind() == []
    assert sorted(os.listdir(a.parent)) == ["big.xlsx", "other.xlsx"]
