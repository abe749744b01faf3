"""A script runs in the runner as under /usr/bin/python3 -: in __main__, its output a strict UTF-8 stream that
loses nothing printed, the line prefix only in the result. Each script runs under both, each in a folder of its
own; the host's standard output is made as the runner's is (strict UTF-8, every write passed on at once), so
that what both print, the files both leave and what both write to standard error can be compared."""
import os
import re
import resource
import signal
import subprocess

import pytest

TB = "Traceback (most recent call last):\n"
HOST_ENV = {"PYTHONIOENCODING": "utf-8:strict", "PYTHONUNBUFFERED": "1"}
PREFIX = re.compile(rb"\[ *\d+ \]  ")

# A child that seeks its standard output to the start, having taken appending off the file description it
# shares with its parent: a file's start would then be its to write over.
SEEKS = ("import fcntl, os\n"
         "fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) & ~os.O_APPEND)\n"
         "try:\n    os.lseek(1, 0, os.SEEK_SET)\nexcept OSError:\n    pass\n"
         "os.write(1, b'sought\\n')\n")

# id -> script, the runner's whole standard output. The host prints the same with the prefixes taken off, and
# where the runner's result ends in a trace the host writes that trace to standard error and exits with 1.
CASES = [
    # The namespace of __main__.
    ("main-guard", "def main():\n    print('ran')\nif __name__ == '__main__':\n    main()", "[  3 ]  ran\n"),
    ("namespace-is-the-main-modules",
     "import sys\nprint(globals() is sys.modules['__main__'].__dict__, __name__, __file__, __doc__, sys.argv)",
     "[  3 ]  True __main__ <stdin> None ['-']\n"),
    ("docstring", "'''The script.'''\nprint(__doc__)", "[  3 ]  The script.\n"),
    ("pickle-of-a-scripts-class",
     "import pickle\nclass Point:\n    def __init__(self, x):\n        self.x = x\n"
     "print(pickle.loads(pickle.dumps(Point(3))).x)", "[  6 ]  3\n"),
    ("process-pool-of-a-scripts-function",
     "import multiprocessing\ndef sq(v):\n    return v * v\nwith multiprocessing.Pool(2) as p:\n"
     "    print(p.map(sq, [1, 2, 3]))", "[  6 ]  [1, 4, 9]\n"),
    ("type-hints", "import typing\nclass A:\n    x: 'int'\nprint(typing.get_type_hints(A))",
     "[  5 ]  {'x': <class 'int'>}\n"),
    ("logger-name-and-class-name", "import logging\nclass A: pass\nprint(logging.getLogger(__name__).name, A)",
     "[  4 ]  __main__ <class '__main__.A'>\n"),
    ("folder-of-the-file", "import os\nprint(os.path.dirname(os.path.abspath(__file__)) == os.getcwd())",
     "[  3 ]  True\n"),
    # doctest examines __main__ and swaps sys.stdout for its own stream: the example that prints passes, the
    # wrong one fails, as under the host.
    ("doctest",
     "import contextlib, doctest, io\ndef f():\n    \'\'\'\n    >>> print('hi')\n    hi\n    >>> f()\n    2\n"
     "    \'\'\'\n    return 1\nreport = io.StringIO()\nwith contextlib.redirect_stdout(report):\n"
     "    results = doctest.testmod()\nprint(results, report.getvalue().count('Failed example:'))",
     "[ 14 ]  TestResults(failed=1, attempted=2) 1\n"),
    # The prefix goes into the result only.
    ("print-to-a-file",
     "with open('report.csv', 'w') as f:\n    print('a', 'b', sep=',', file=f)\nprint(open('report.csv').read())",
     "[  4 ]  a,b\n\n"),
    ("print-into-a-redirected-stdout",
     "import contextlib, io\nbuf = io.StringIO()\nwith contextlib.redirect_stdout(buf):\n    print('x')\n"
     "print(repr(buf.getvalue()))", "[  6 ]  'x\\n'\n"),
    ("print-to-stdout-named-or-none", "import sys\nprint(1, file=sys.stdout)\nprint(2, file=None)",
     "[  3 ]  1\n[  4 ]  2\n"),
    # The stream.
    ("stream-attributes",
     "import sys\no = sys.stdout\nprint(o.encoding, o.errors, o.line_buffering, o.name, o.mode, "
     "o.fileno() == o.buffer.fileno(), o is sys.__stdout__)", "[  4 ]  utf-8 strict False <stdout> w True True\n"),
    ("reconfigure", "import sys\nsys.stdout.reconfigure(encoding='utf-8', errors='strict')\nprint('after')",
     "[  4 ]  after\n"),
    ("buffer-and-a-wrapper-of-it-in-order",
     "import io, sys\nprint('text')\nsys.stdout.buffer.write(b'bytes\\n')\n"
     "w = io.TextIOWrapper(sys.stdout.buffer, encoding='utf-8', write_through=True)\nw.write('wrapped\\n')\n"
     "w.detach()\nprint('end')", "[  3 ]  text\nbytes\nwrapped\n[  8 ]  end\n"),
    ("child-given-stdout-in-order",
     "import subprocess, sys\nprint('before')\nsubprocess.run(['echo', 'child'], stdout=sys.stdout, check=True)\n"
     "print('after')", "[  3 ]  before\nchild\n[  5 ]  after\n"),
    ("forked-process-prints",
     "import multiprocessing\ndef job():\n    print('child')\np = multiprocessing.Process(target=job)\n"
     "p.start()\np.join()\nprint('parent', p.exitcode)", "[  4 ]  child\n[  8 ]  parent 0\n"),
    ("forked-child-prints-and-exits",
     "import os, sys\npid = os.fork()\nif pid == 0:\n    print('child')\n    sys.stdout.flush()\n    os._exit(0)\n"
     "os.waitpid(pid, 0)\nprint('parent')", "[  5 ]  child\n[  9 ]  parent\n"),
    # The child reaches the end too: the result is the parent's alone, written once.
    ("forked-child-runs-to-the-end",
     "import os\nprint('once')\npid = os.fork()\nif pid:\n    os.waitpid(pid, 0)\nprint('end', pid > 0)",
     "[  3 ]  once\n[  7 ]  end False\n[  7 ]  end True\n"),
    # A child that opens its standard output anew (by name, as a shell's redirection or tee does) or seeks it
    # adds to what came before, as to the host's pipe.
    ("child-opens-stdout-anew",
     "import subprocess, sys\nprint('before')\n"
     "subprocess.run('echo from-child > /dev/stdout', shell=True, stdout=sys.stdout, check=True)\nprint('after')",
     "[  3 ]  before\nfrom-child\n[  5 ]  after\n"),
    ("child-tees-to-stdout-by-its-name",
     "import subprocess, sys\nprint('before')\n"
     "subprocess.run('echo teed | tee /proc/self/fd/1', shell=True, stdout=sys.stdout, check=True)\nprint('after')",
     "[  3 ]  before\nteed\nteed\n[  5 ]  after\n"),
    ("child-seeks-stdout",
     f"import subprocess, sys\nprint('before')\nsubprocess.run([sys.executable, '-c', {SEEKS!r}], stdout=sys.stdout)\n"
     "print('after')", "[  3 ]  before\nsought\n[  5 ]  after\n"),
    # The stream's descriptor put on descriptor 1, as scripts do for a library that prints from C: what lands
    # there is the result's, and the result itself still reaches the caller (it is not drained back in).
    ("stream-put-on-descriptor-1",
     "import os, sys\nprint('before')\nos.dup2(sys.stdout.fileno(), 1)\nos.system('echo from-shell')\n"
     "os.write(1, b'written\\n')\nprint('after')", "[  3 ]  before\nfrom-shell\nwritten\n[  7 ]  after\n"),
    ("stdout-closed-keeps-what-came-before", "import sys\nprint('kept')\nsys.stdout.close()", "[  3 ]  kept\n"),
    # A text strict UTF-8 cannot hold fails where it is written: the error can be caught, and an uncaught one
    # ends the script after everything printed before, its trace escaped as the host escapes it.
    ("non-utf8-name-caught",
     "import os\nname = os.fsdecode(b'caf\\xe9.xlsx')\nprint('first')\ntry:\n    print(name)\n"
     "except UnicodeEncodeError as e:\n    print('caught', e.reason)",
     "[  4 ]  first\n[  6 ]  [  8 ]  caught surrogates not allowed\n"),
    ("non-utf8-name-uncaught",
     "import os, sys\nprint('first')\nsys.stdout.write(os.fsdecode(b'caf\\xe9'))",
     "[  3 ]  first\n" + TB + '  File "<string>", line 3, in <module>\n'
     "UnicodeEncodeError: 'utf-8' codec can't encode character '\\udce9' in position 3: surrogates not allowed\n"),
    ("error-message-naming-a-non-utf8-name",
     "import os\nprint('first')\nraise FileNotFoundError('Input file not found: ' + os.fsdecode(b'caf\\xe9.xlsx'))",
     "[  3 ]  first\n" + TB + '  File "<string>", line 3, in <module>\n'
     "FileNotFoundError: Input file not found: caf\\udce9.xlsx\n"),
    # The script's code starts at the host's depth: as deep a recursion, and one that needs all the limit gives.
    ("deepest-recursion",
     "def deepest(n=1):\n    try:\n        return deepest(n + 1)\n    except RecursionError:\n        return n\n"
     "print(deepest())", "[  7 ]  999\n"),
    ("man-or-boy-10-at-a-limit-of-1025",
     "import sys\nsys.setrecursionlimit(1025)\ndef a(k, x1, x2, x3, x4, x5):\n    def b():\n        nonlocal k\n"
     "        k -= 1\n        return a(k, b, x1, x2, x3, x4)\n    return x4() + x5() if k <= 0 else b()\n"
     "print(a(10, lambda: 1, lambda: -1, lambda: -1, lambda: 1, lambda: 0))", "[ 10 ]  -67\n"),
    # Read as the host reads standard input.
    ("byte-order-mark", "\ufeff\nprint(1)\nprint(2)", "[  2 ]  1\n[  3 ]  2\n"),
]


def _sides(runner_bin, tmp_path, script, **popen):
    """(host, runner) of one script, each in a folder of its own."""
    data = script.encode()
    out = []
    for name in ("host", "runner"):
        place = tmp_path / name
        place.mkdir()
        if name == "host":
            proc = subprocess.run(["/usr/bin/python3", "-"], input=data, capture_output=True, cwd=place,
                                  timeout=120, env={**os.environ, **HOST_ENV}, **popen)
        else:
            proc = subprocess.run([str(runner_bin)], input=data,
                                  capture_output=True, cwd=place, timeout=120, **popen)
        out.append((proc, {p.name: p.read_bytes() for p in sorted(place.iterdir())}))
    return out


def _as_host_prints(result):
    """The runner's result as the host prints it: no prefixes, the trace apart, the code's file name <stdin>."""
    text = PREFIX.sub(b"", result)
    at = text.find(TB.encode())
    if at < 0:
        return text, b""
    return text[:at], text[at:].replace(b'File "<string>"', b'File "<stdin>"')


@pytest.mark.parametrize("script,result", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_script_runs_as_under_the_host(runner_bin, tmp_path, script, result):
    (host, host_left), (ours, our_left) = _sides(runner_bin, tmp_path, script)
    assert ours.stdout.decode("utf-8") == result + "\n"
    assert ours.returncode == 0
    assert our_left == host_left
    printed, trace = _as_host_prints(ours.stdout[:-1])
    assert host.stdout == printed
    if trace:
        assert host.returncode == 1 and host.stderr == trace
    else:
        assert host.returncode == 0
        assert ours.stderr == host.stderr == b""


def test_signal_dispositions_read_as_the_script_set_them(runner_bin, tmp_path):
    """SIGTERM and SIGHUP as the script finds them (started at their defaults), then as it sets them: its own
    handler, ignored, what it found put back."""
    script = ("import signal\n"
              "def mine(signum, frame):\n    pass\n"
              "def named(h):\n    return 'mine' if h is mine else h.name\n"
              "for sig in (signal.SIGTERM, signal.SIGHUP):\n"
              "    found = signal.getsignal(sig)\n"
              "    old = signal.signal(sig, mine)\n"
              "    own = signal.getsignal(sig)\n"
              "    signal.signal(sig, signal.SIG_IGN)\n"
              "    ignored = signal.getsignal(sig)\n"
              "    signal.signal(sig, old)\n"
              "    print(sig.name, *map(named, (found, old, own, ignored, signal.getsignal(sig))))")

    def defaults():
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)

    (host, _), (ours, _) = _sides(runner_bin, tmp_path, script, preexec_fn=defaults)
    assert ours.stdout.decode() == "".join(
        f"[ 14 ]  {name} SIG_DFL SIG_DFL mine SIG_IGN SIG_DFL\n"
        for name in ("SIGTERM", "SIGHUP")) + "\n"
    assert host.stdout == PREFIX.sub(b"", ours.stdout[:-1])
    assert ours.returncode == host.returncode == 0


def test_the_scripts_own_deprecation_warning_is_shown(runner_bin, tmp_path):
    (host, _), (ours, _) = _sides(runner_bin, tmp_path, "import warnings\nwarnings.warn('old', DeprecationWarning)")
    assert host.stderr == b"<stdin>:2: DeprecationWarning: old\n"
    assert ours.stderr == b"<string>:2: DeprecationWarning: old\n"
    assert ours.stdout == b"OK\n"


@pytest.mark.parametrize("fd", [0, 1, 2])
def test_a_closed_standard_descriptor_is_opened_on_the_null_device(runner_bin, tmp_path, fd):
    """No file the script opens takes the closed descriptor's number, and the script runs: it leaves its file,
    as the host does (whose open() then receives the closed number)."""
    script = "f = open('left.txt', 'w')\nf.write(str(f.fileno() > 2))\nf.close()\nprint('ran')"
    if fd == 0:
        # Nothing to read: both run an empty script, which leaves nothing.
        script = ""
    (host, host_left), (ours, our_left) = _sides(runner_bin, tmp_path, script,
                                                preexec_fn=lambda: os.close(fd))
    assert ours.returncode == host.returncode == 0
    if fd == 0:
        assert ours.stdout == b"OK\n" and our_left == host_left == {}
        return
    assert our_left == {"left.txt": b"True"}
    assert host_left.keys() == our_left.keys()
    if fd == 2:
        assert ours.stdout == b"[  5 ]  ran\n\n"
        assert host.stdout == b"ran\n"
    else:
        # A closed standard output still yields no result: there is nowhere to write it.
        assert ours.stdout == host.stdout == b""


def test_an_operations_error_and_its_returned_path_with_a_non_utf8_name(runner_bin, tmp_path):
    import openpyxl

    name = b"caf\xe9.xlsx"
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    book = os.fsdecode(os.path.join(os.fsencode(tmp_path), name))
    wb.save(book)
    script = ("import os\nname = os.fsdecode(b'caf\\xe9.xlsx')\n"
              "try:\n    vexaRecalcFormulas('missing-' + name)\nexcept FileNotFoundError as e:\n    print(repr(e))\n"
              "path = vexaSetCellValue(name, 'Data', 'A1', 42)\nprint(path == name)\nprint(path)")
    r = subprocess.run([str(runner_bin)], input=script.encode(), capture_output=True, cwd=tmp_path, timeout=120)
    assert r.returncode == 0 and r.stderr == b""
    assert r.stdout.decode("utf-8") == (
        "[  7 ]  FileNotFoundError('Input file not found: missing-caf\\udce9.xlsx')\n[  9 ]  True\n[ 10 ]  "
        + TB + '  File "<string>", line 9, in <module>\n'
        "UnicodeEncodeError: 'utf-8' codec can't encode character '\\udce9' in position 3: surrogates not allowed\n\n")
    assert openpyxl.load_workbook(book)["Data"]["A1"].value == 42


def test_every_print_shows_the_line_the_interpreter_gives(runner_bin):
    """The prefix of each print against the line the frame itself reports at that moment, in every kind of code
    object and for code objects made and freed one after another, whose addresses the next ones take."""
    script = (
        "import sys\n"
        "class L:\n"
        "    def __str__(self):\n"
        "        return str(sys._getframe(1).f_lineno + 1)\n"
        "def deco(f):\n"
        "    print(L())\n"
        "    return f\n"
        "@deco\n"
        "def g():\n"
        "    print(L())\n"
        "    yield [print(L()) for _ in range(2)]\n"
        "class K:\n"
        "    print(L())\n"
        "(lambda: print(L()))()\n"
        "list(g())\n"
        "try:\n"
        "    raise ValueError\n"
        "except ValueError:\n"
        "    print(L())\n"
        "finally:\n"
        "    print(L())\n"
        "print(\n"
        "    L(),\n"
        "    L())\n"
        "async def a():\n"
        "    print(L())\n"
        "import asyncio\n"
        "asyncio.run(a())\n"
        "for i in range(60):\n"
        "    exec('\\n' * i + 'print(L())')\n"
        + "pass\n" * 3000 + "print(L())\n")
    r = subprocess.run([str(runner_bin)], input=script.encode(), capture_output=True, timeout=120)
    lines = r.stdout.decode().splitlines()[:-1]
    assert len(lines) == 71
    for line in lines:
        m = re.fullmatch(r"\[ *(\d+) \]  (\d+)(?: (\d+))?", line)
        assert m and m.group(1) == m.group(2) and m.group(3) in (None, m.group(1)), line
    assert lines[-1] == "[3032 ]  3032"


def test_a_result_of_100_mib_is_written_whole_under_a_memory_limit(runner_bin, tmp_path):
    """The result is never copied whole: 100 MiB of prints under an address-space limit of the runner's own
    baseline (an empty script) plus 200 MiB."""
    peak_script = ("import atexit\n"
                   "def peak():\n"
                   "    for line in open('/proc/self/status'):\n"
                   "        if line.startswith('VmPeak:'):\n"
                   "            open('peak', 'w').write(line.split()[1])\n"
                   "atexit.register(peak)\n")
    subprocess.run([str(runner_bin)], input=peak_script.encode(), capture_output=True, cwd=tmp_path, timeout=120,
                   check=True)
    baseline = int((tmp_path / "peak").read_text()) * 1024
    limit = baseline + 200 * 2**20

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    line = "x" * 2**20
    script = f"line = 'x' * {2**20}\nfor i in range(100):\n    print(line)\n"
    out_path = tmp_path / "out"
    with open(out_path, "wb") as out:
        r = subprocess.run([str(runner_bin)], input=script.encode(), stdout=out, stderr=subprocess.PIPE,
                           preexec_fn=limited, timeout=300)
    assert (r.returncode, r.stderr) == (0, b"")
    expected = ("[  4 ]  " + line + "\n").encode()
    assert out_path.stat().st_size == 100 * len(expected) + 1
    with open(out_path, "rb") as f:
        assert f.read(len(expected)) == expected
        f.seek(-len(expected) - 1, os.SEEK_END)
        assert f.read() == expected + b"\n"
