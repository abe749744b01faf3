"""The runner as the application sees it: script on stdin, result text, stderr, exit status."""
import os
import re
import shutil
import subprocess
import time
import zipfile

import pytest

TB = "Traceback (most recent call last):\n"

# script -> (stdout, stderr pattern or "" for nothing, exit status)
CASES = [
    ("empty-input", b"", b"OK\n", "", 0),
    ("white-space-only", b" \n\t\r\n\x0c", b"OK\n", "", 0),
    ("blank-writes-to-stdout", b"sys.stdout.write('  \\n\\n')", b"OK\n", "", 0),
    ("print-empty-text", b"print('')", b"[  2 ]  \n\n", "", 0),
    ("print-one-line", b"print('hi')", b"[  2 ]  hi\n\n", "", 0),
    ("print-no-arguments", b"print()", b"[  2 ] \n\n", "", 0),
    ("empty-separator", b"print(1, 2, sep='')", b"[  2 ] 12\n\n", "", 0),
    ("end-and-flush-passed-on", b"print('a', 'b', sep='-', end='|', flush=True)", b"[  2 ] -a-b|\n", "", 0),
    ("leading-blank-lines-not-counted", b"\n\n   \n\tprint(1)\nprint(2)", b"[  2 ]  1\n[  3 ]  2\n\n", "", 0),
    ("crlf-line-ends", b"print(1)\r\nprint(2)\rprint(3)", b"[  2 ]  1\n[  3 ]  2\n[  4 ]  3\n\n", "", 0),
    ("line-of-the-call-inside-a-function", b"def f():\n    print('in')\n\nf()", b"[  3 ]  in\n\n", "", 0),
    ("call-over-several-lines", b"print(\n  'x',\n  'y')", b"[  2 ]  x y\n\n", "", 0),
    ("four-digit-line", b"pass\n" * 998 + b"print(1)", b"[1000 ]  1\n\n", "", 0),
    ("offset-set-midway",
     b"print(1)\n_VEXA_USER_LINE_OFFSET = 2\nprint(2)\nprint(3)",
     b"[  2 ]  1\n[  2 ]  2\n[  3 ]  3\n\n", "", 0),
    ("offset-beyond-the-line-shows-the-raw-line",
     b"_VEXA_USER_LINE_OFFSET = 10\n" + b"pass\n" * 10 + b"print(12)\nprint(13)\n" +
     b"_VEXA_USER_LINE_OFFSET = 40\nprint(5)",
     b"[  3 ]  12\n[  4 ]  13\n[ 15 ]  5\n\n", "", 0),
    ("own-print-bypasses-the-wrapper", b"print(1)\nprint = lambda *a: sys.stdout.write('own\\n')\nprint(2)",
     b"[  2 ]  1\nown\n\n", "", 0),
    ("other-target-stream-not-captured-nor-numbered", b"print('e', file=sys.stderr)", b"OK\n", r"e\n", 0),
    ("direct-writes-captured", b"sys.stdout.write('raw')", b"raw\n", "", 0),
    # What the stream holds when the script ends is the result's too.
    ("write-through-turned-off", b"sys.stdout.reconfigure(write_through=False)\nprint('held')",
     b"[  3 ]  held\n\n", "", 0),
    ("scope-keys-in-order", b"print(list(globals()))",
     b"[  2 ]  ['__name__', '__doc__', '__package__', '__loader__', '__spec__', '__annotations__', "
     b"'__builtins__', '__file__', '__cached__', 'os', 'sys', 'openpyxl', 'vexaStatus', 'vexaRecalc', "
     b"'vexaConvertPdf', 'vexaConvertSheetPdf', 'vexaRecalcFormulas', 'vexaSetCellValue', "
     b"'vexaSetRangeValues', 'print']\n\n", "", 0),
    ("builtins-and-modules-in-scope", b"print(len([1]), os.sep, openpyxl.__name__, sys.version_info[:2])",
     b"[  2 ]  1 / openpyxl (3, 11)\n\n", "", 0),
    ("no-empty-entry-on-sys-path", b"print('' in sys.path, sys.executable)",
     b"[  2 ]  False /usr/bin/python3\n\n", "", 0),
    ("error-after-output",
     b"print('a')\ndef f():\n    raise ValueError('bad')\nf()",
     b"[  2 ]  a\n" + TB.encode() + b'  File "<string>", line 4, in <module>\n'
     b'  File "<string>", line 3, in f\nValueError: bad\n\n', "", 0),
    ("syntax-error", b"x = (", TB.encode() + b'  File "<string>", line 1\n    x = (\n        ^\n'
     b"SyntaxError: '(' was never closed\n\n", "", 0),
    ("indentation-error", b"if 1:\nx = 1",
     TB.encode() + b'  File "<string>", line 2\n    x = 1\n    ^\n'
     b"IndentationError: expected an indented block after 'if' statement on line 1\n\n", "", 0),
    ("nul-byte", b"print(1)\x00",
     TB.encode() + b"ValueError: source code string cannot contain null bytes\n\n", "", 0),
    ("reading-stdin-finds-end-of-input", b"print(repr(sys.stdin.read()))\ninput()",
     b"[  2 ]  ''\n" + TB.encode() + b'  File "<string>", line 2, in <module>\n'
     b"EOFError: EOF when reading a line\n\n", "", 0),
    ("exit-zero-after-print", b"print('lost')\nsys.exit(0)", b"", "", 0),
    ("exit-none", b"print('lost')\nsys.exit()", b"", "", 0),
    ("exit-status", b"print('lost')\nsys.exit(3)", b"", "", 3),
    ("exit-with-text", b"sys.exit('bye')", b"", r"bye\n", 1),
    ("keyboard-interrupt", b"print('lost')\nraise KeyboardInterrupt",
     b"", re.escape(TB) + r'  File "<string>", line 2, in <module>\nKeyboardInterrupt\n', -2),
    ("base-exception", b"class Stop(BaseException): pass\nraise Stop('x')",
     b"", re.escape(TB) + r'  File "<string>", line 2, in <module>\nStop: x\n', 1),
    ("non-utf8-input", b"print('\xff')", b"", r"(?s).*UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff.*", 1),
    # One leading byte-order mark is dropped, as the host's reader drops it; the lines count as without it.
    ("utf8-bom-dropped", b"\xef\xbb\xbf\n\nprint(1)\nraise ValueError('v')",
     b"[  2 ]  1\n" + TB.encode() + b'  File "<string>", line 2, in <module>\nValueError: v\n\n', "", 0),
    ("second-utf8-bom-kept", b"\xef\xbb\xbf\xef\xbb\xbfprint(1)",
     TB.encode() + b'  File "<string>", line 1\n    \xef\xbb\xbfprint(1)\n    ^\n'
     b"SyntaxError: invalid non-printable character U+FEFF\n\n", "", 0),
]


@pytest.mark.parametrize("script,stdout,stderr,status", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_script_result(run, script, stdout, stderr, status):
    r = run(script)
    assert r.stdout == stdout
    if stderr:
        assert re.fullmatch(stderr, r.stderr.decode()), r.stderr
    else:
        assert r.stderr == b""
    assert r.returncode == status


@pytest.mark.parametrize("env", [{"LANG": "C", "LC_ALL": "C"}, {"LANG": "", "LC_ALL": "POSIX"}],
                         ids=["C", "POSIX"])
def test_non_ascii_text_under_a_non_utf8_locale(run, env):
    r = run("print('Grüße ✓ Лист')\nprint('ß', file=sys.stderr)".encode(), env=env)
    assert r.stdout == "[  2 ]  Grüße ✓ Лист\n\n".encode()
    assert r.stderr == "ß\n".encode()
    assert r.returncode == 0


def test_missing_workbook_library_ends_before_input_is_read(runner_bin, tmp_path):
    # A module of that name that fails to import stands for a missing library.
    (tmp_path / "openpyxl.py").write_text("raise ModuleNotFoundError(\"No module named 'openpyxl'\")\n")
    proc = subprocess.Popen([str(runner_bin)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={**os.environ, "PYTHONPATH": str(tmp_path)})
    # stdin stays open: a runner that read its input first would never end.
    try:
        status = proc.wait(timeout=30)
    finally:
        proc.stdin.close()
    out, err = proc.stdout.read(), proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    assert status == 1
    assert out == b""
    assert err.decode().startswith(TB)
    assert err.endswith(b"ModuleNotFoundError: No module named 'openpyxl'\n")


@pytest.mark.parametrize("script,last_line", [
    (b"vexaRecalc()", "TypeError: vexaRecalc(): incompatible function arguments."),
    (b"vexaConvertPdf(input_path=1, output_pdf_path='x.pdf')",
     "TypeError: expected str, bytes or os.PathLike object, not int"),
], ids=["missing-argument", "path-of-wrong-type"])
def test_operations_check_their_arguments_as_callables(run, script, last_line):
    r = run(script)
    assert r.returncode == 0
    assert r.stdout.decode().startswith(TB)
    assert last_line in r.stdout.decode()


def test_operations_take_arguments_by_name(run, tmp_path):
    missing = tmp_path / "missing.xlsx"
    r = run(f"vexaConvertSheetPdf(output_pdf_path='o.pdf', sheet_name='S', input_path={str(missing)!r})")
    assert r.stdout.decode().endswith(f"FileNotFoundError: Input file not found: {missing}\n\n")


LOST = "runner: the result could not be written to standard output: "


@pytest.mark.parametrize("keep", [0, 10], ids=["closed-before-the-result", "closed-after-part-of-it"])
def test_result_lost_to_a_reader_that_closed_early(runner_bin, keep):
    # A result larger than the pipe holds keeps the runner writing after the reader has taken keep bytes.
    proc = subprocess.Popen([str(runner_bin)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if keep == 0:
        proc.stdout.close()
    proc.stdin.write(b"print('x' * 1000000)")
    proc.stdin.close()
    if keep:
        assert proc.stdout.read(keep) == b"[  2 ]  xx"
        proc.stdout.close()
    err = proc.stderr.read()
    proc.stderr.close()
    assert proc.wait(timeout=60) == 120
    assert err.decode() == LOST + "[Errno 32] Broken pipe\n"


def test_result_lost_to_a_full_device(runner_bin):
    with open("/dev/full", "wb") as full:
        p = subprocess.run([str(runner_bin)], input=b"print('hi')", stdout=full, stderr=subprocess.PIPE, timeout=60)
    assert p.returncode == 120
    assert p.stderr.decode() == LOST + "[Errno 28] No space left on device\n"


def _read_slowly(fd, step=4096, pause=0.002):
    """Everything fd gives until its end, a small read at a time with a pause after each: the writer finds the
    pipe full again and again."""
    chunks = []
    while chunk := os.read(fd, step):
        chunks.append(chunk)
        time.sleep(pause)
    return b"".join(chunks)


# Results larger than a pipe holds (64 KiB), read slowly: through an ordinary pipe, whose writes may take part
# of what they are given, and through one the caller made non-blocking (the flag is on the open file, shared
# with the runner), whose writes fail with EAGAIN while it is full. (how, characters printed)
SLOW_READERS = [("blocking", 2**16), ("blocking", 2**19), ("blocking", 2**22), ("non-blocking", 2**19)]


@pytest.mark.parametrize("how,size", SLOW_READERS, ids=[f"{how}-{size // 1024}KiB" for how, size in SLOW_READERS])
def test_a_large_result_read_slowly_is_written_whole(runner_bin, how, size):
    r, w = os.pipe()
    try:
        os.set_blocking(w, how == "blocking")
        proc = subprocess.Popen([str(runner_bin)], stdin=subprocess.PIPE, stdout=w, stderr=subprocess.PIPE)
    finally:
        os.close(w)
    try:
        proc.stdin.write(f"print('x' * {size})".encode())
        proc.stdin.close()
        out = _read_slowly(r, step=4096 if size <= 2**19 else 65536)
    finally:
        os.close(r)
    err = proc.stderr.read()
    proc.stderr.close()
    assert (proc.wait(timeout=60), err) == (0, b"")
    assert out == b"[  2 ]  " + b"x" * size + b"\n\n"


def test_a_stray_cxx_exception_is_reported_as_the_hosts_uncaught_error(run):
    # The failing flush's message holds a lone surrogate: reading it into C++ text raises a C++ exception
    # (no Python error) past every handler of the result write. The real stream is the one <stdout> that is
    # not the capture.
    script = ("import gc, io, sys\n"
              "def refuse():\n"
              "    raise RuntimeError('\\udc80')\n"
              "real, = [o for o in gc.get_objects() if isinstance(o, io.TextIOWrapper)\n"
              "         and getattr(o, 'name', None) == '<stdout>' and o is not sys.stdout]\n"
              "real.flush = refuse\n"
              "print('hi')\n")
    r = run(script)
    # The status of an uncaught error: sys.stdout is the capture to the end, and the real stream is not
    # flushed again.
    assert r.returncode == 1
    assert r.stdout == b""
    first = r.stderr.decode().splitlines()[0]
    assert first.startswith("RuntimeError: ")
    assert b"terminate called" not in r.stderr


# The end of a run as the host ends a script. Each script runs in a directory of its own, once under the
# host and once under the runner; what each leaves there, its status and the last line on its standard
# error must agree, and the files must be these.
HANDLER = "import atexit\natexit.register(lambda: open('out', 'a').write('ran'))\n"
KEPT = "kept.txt", "kept text\n"
FINALISER = ("import os, sys\n"
             "class Leaves:\n"
             "    def __init__(self, name):\n"
             "        self.name = name\n"
             "    def __del__(self, open=open, sys=sys):\n"
             "        open(self.name, 'w').write(f'finalising={sys.is_finalizing()}')\n")
# A cycle that a module holds dies in the last collection, once the modules' names are gone.
CYCLE = ("import os\n"
         "class Node:\n"
         "    def __del__(self, open=open):\n"
         "        open('cycle.txt', 'w').write('collected')\n"
         "n = Node()\nn.me = n\nos.n = n\ndel n")
# A ZIP written with fixed dates, so that both sides leave the same bytes, its directory included. Its
# holder is a module of the script's own, released before the modules it was imported after.
ZIP = ("import sys, types, zipfile\n"
       "m = types.ModuleType('holder')\n"
       "m.z = zipfile.ZipFile('kept.zip', 'w')\n"
       "m.z.writestr(zipfile.ZipInfo('a.txt', (2020, 1, 1, 0, 0, 0)), 'kept text')\n"
       "sys.modules['holder'] = m\n"
       "del m\n")
EXIT_CASES = [
    ("unclosed-text-file", "f = open('out', 'w')\nf.write('kept')", {"out": "kept"}, 0),
    ("unclosed-file-in-a-list", "files = [open('out', 'wb')]\nfiles[0].write(b'kept')", {"out": "kept"}, 0),
    ("file-written-by-a-function", "f = open('out', 'w')\ndef w():\n    f.write('kept')\nw()", {"out": "kept"}, 0),
    ("file-held-by-a-module", "import os\nos.f = open('kept.txt', 'w')\nos.f.write('kept text\\n')", dict([KEPT]), 0),
    ("file-held-by-a-module-in-sys-modules",
     "import sys, types\nm = types.ModuleType('holder')\nm.f = open('kept.txt', 'w')\nm.f.write('kept text\\n')\n"
     "sys.modules['holder'] = m\ndel m", dict([KEPT]), 0),
    ("file-held-by-an-imported-class",
     "import json\njson.JSONDecoder.f = open('kept.txt', 'w')\njson.JSONDecoder.f.write('kept text\\n')",
     dict([KEPT]), 0),
    ("zip-held-by-a-module-in-sys-modules", ZIP, None, 0),
    ("finaliser-of-an-object-held-by-a-module", FINALISER + "os.d = Leaves('del.txt')", {"del.txt": "finalising=True"},
     0),
    ("cycle-held-by-a-module", CYCLE, {"cycle.txt": "collected"}, 0),
    # Finalisers that print once imports fail: the host's own print still works then.
    ("finaliser-prints", "class C:\n    def __del__(self):\n        print('del', sys.is_finalizing())\nc = C()", {}, 0),
    ("finaliser-of-a-cycle-in-the-last-collection-prints",
     "class C:\n    def __del__(self):\n        print('collected')\nl = [C()]\nl.append(l)", {}, 0),
    ("finaliser-prints-through-a-class-attribute",
     "class C:\n    print = print\n    def __del__(self):\n        self.print(sys.is_finalizing(), flush=True)\nc = C()",
     {}, 0),
    ("finaliser-reads-a-thread-local",
     "import threading\nclass C:\n    def __del__(self):\n        print('local =', local.value)\n"
     "local = threading.local()\nlocal.value = 'kept'\nc = C()", {}, 0),
    ("finaliser-of-a-namespace-held-until-builtins-go",
     "import builtins\nclass C:\n    def __del__(self):\n        print('before')\n        len(())\n"
     "        print('after')\nc = C()\nbuiltins.here = sys.modules[__name__]\nsys.here = sys.modules[__name__]\n"
     "here = sys.modules[__name__]", {}, 0),
    ("scripts-finaliser-finds-its-globals",
     "import os\nclass Tidy:\n    def __init__(self, name):\n        self.name = name\n"
     "        open(name, 'w').write('x')\n    def __del__(self):\n        os.remove(self.name)\n"
     "t = Tidy('scratch.tmp')", {}, 0),
    ("file-held-by-a-scripts-class", "class Holder: pass\nHolder.f = open('kept.txt', 'w')\nHolder.f.write('kept text\\n')",
     dict([KEPT]), 0),
    ("exit-handler", HANDLER, {"out": "ran"}, 0),
    ("exit-handler-without-the-atexit-module",
     "import atexit, sys\natexit.register(lambda: open('h.txt', 'w').write('h'))\ndel sys.modules['atexit']",
     {"h.txt": "h"}, 0),
    ("exit-handler-after-an-uncaught-error", HANDLER + "class Stop(BaseException): pass\nraise Stop()", {"out": "ran"}, 1),
    ("exit-handler-keeps-the-exit-status", HANDLER + "sys.exit(3)", {"out": "ran"}, 3),
    ("exit-handler-before-the-interrupt", HANDLER + "raise KeyboardInterrupt", {"out": "ran"}, -2),
    ("exit-handlers-last-registered-first",
     "import atexit\nfor word in 'ab':\n    atexit.register(lambda w=word: open('out', 'a').write(w))", {"out": "ba"}, 0),
    ("exit-handler-sees-the-scripts-globals",
     "import atexit\nword = 'seen'\natexit.register(lambda: open('out', 'w').write(word))", {"out": "seen"}, 0),
    ("thread-joined-before-the-handlers",
     HANDLER + "import threading, time\ndef late():\n    time.sleep(0.3)\n    open('out', 'a').write('joined-')\n"
     "threading.Thread(target=late).start()", {"out": "joined-ran"}, 0),
    # A start the interpreter refuses: the environment, and the reason both must give.
    ("start-refused-tracemalloc-frames-out-of-range", "pass", {}, 1,
     ({"PYTHONTRACEMALLOC": "1073741824"}, "Fatal Python error: init_interp_main: can't initialize tracemalloc")),
    ("start-refused-no-standard-library", "pass", {}, 1,
     ({"PYTHONHOME": "/nonexistent"},
      "Fatal Python error: init_fs_encoding: failed to get the Python codec of the filesystem encoding")),
]


def _left(place):
    return {p.name: p.read_bytes() for p in sorted(place.iterdir())}


def _host_and_runner(run, tmp_path, script, env=None):
    """(host, runner) processes of one script, each run in a directory of its own, and what each left; env
    is (environment, ...) or None."""
    env = env[0] if env else None
    sides = []
    for name in ("host", "runner"):
        place = tmp_path / name
        place.mkdir()
        if name == "host":
            proc = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, cwd=place, timeout=60,
                                  env={**os.environ, **(env or {})})
        else:
            proc = run(script.encode(), cwd=place, env=env)
        sides.append((proc, _left(place)))
    return sides


def _printed_late(stdout):
    """What the runner printed after its result text ("OK"), each line's number taken off: what the host
    prints for the same script."""
    late = stdout.decode().removeprefix("OK\n")
    return re.sub(r"(?m)^\[ *\d+ \]  ", "", late).encode()


def _last_line(stderr):
    lines = stderr.decode().splitlines()
    return lines[-1] if lines else ""


@pytest.mark.parametrize("body,left,status,env", [(c + (None,))[1:5] for c in EXIT_CASES],
                         ids=[c[0] for c in EXIT_CASES])
def test_the_run_ends_as_the_host_ends_a_script(run, tmp_path, body, left, status, env):
    (host, host_left), (ours, our_left) = _host_and_runner(run, tmp_path, "import sys\n" + body, env)
    assert our_left == host_left
    assert (ours.returncode, _last_line(ours.stderr)) == (host.returncode, _last_line(host.stderr))
    assert _printed_late(ours.stdout) == host.stdout
    assert ours.returncode == status
    if left is None:
        with zipfile.ZipFile(tmp_path / "runner" / "kept.zip") as z:
            assert z.testzip() is None and z.read("a.txt") == b"kept text"
    else:
        assert {k: v.decode() for k, v in our_left.items()} == left
    fatal = [[line for line in p.stderr.decode().splitlines() if line.startswith("Fatal Python error: ")]
             for p in (host, ours)]
    assert fatal[0] == fatal[1] == ([env[1]] if env else [])


def test_a_failing_flush_at_exit_gives_the_hosts_status(run):
    script = ("import atexit, sys\n"
              "class Broken:\n"
              "    closed = False\n"
              "    def write(self, text): return len(text)\n"
              "    def flush(self): raise OSError('gone')\n"
              "atexit.register(lambda: setattr(sys, 'stdout', Broken()))\n")
    host = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, timeout=60)
    r = run(script.encode())
    assert r.returncode == host.returncode == 120
    assert r.stdout == b"OK\n"
    assert "Exception ignored in: <__main__.Broken object" in r.stderr.decode()
    assert r.stderr.decode().endswith("OSError: gone\n")


LATE = ("class Late:\n"
        "    def __del__(self):\n"
        "        print(vexaSetCellValue('book.xlsx', 'Data', 'A1', 42))\n")
AT_THE_END = {
    "finaliser-of-the-namespace": LATE + "late = Late()",
    "finaliser-of-a-cycle-in-the-namespace": LATE + "l = [Late()]\nl.append(l)",
    "finaliser-of-an-object-held-by-a-module": LATE + "import os\nos.late = Late()",
}


def test_an_operation_in_a_finaliser_at_the_end_acts_as_at_the_top_level(run, tmp_path):
    import openpyxl
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active["A1"] = 1
    wb.active["B1"] = "=A1*2"
    wb.save(tmp_path / "book.xlsx")

    def edited(name, script):
        place = tmp_path / name
        place.mkdir()
        shutil.copy(tmp_path / "book.xlsx", place)
        r = run(script.encode(), cwd=place)
        with zipfile.ZipFile(place / "book.xlsx") as z:
            parts = {i.filename: z.read(i) for i in z.infolist()}
        # The words printed: the top level's print ends the result text, a finaliser's follows "OK".
        return r.returncode, r.stderr, _printed_late(r.stdout).split(), parts

    top = edited("top", "print(vexaSetCellValue('book.xlsx', 'Data', 'A1', 42))")
    assert top[:3] == (0, b"", [b"book.xlsx"])
    sheet = openpyxl.load_workbook(tmp_path / "top" / "book.xlsx")["Data"]
    assert (sheet["A1"].value, sheet["B1"].value) == (42, "=A1*2")
    for name, script in AT_THE_END.items():
        assert edited(name, script) == top, name
