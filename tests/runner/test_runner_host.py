"""The runner as the application sees it: script on stdin, result text, stderr, exit status."""
import os
import re
import subprocess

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
    ("other-target-stream-not-captured", b"print('e', file=sys.stderr)", b"OK\n", r"\[  2 \]  e\n", 0),
    ("direct-writes-captured", b"sys.stdout.write('raw')", b"raw\n", "", 0),
    ("scope-keys-in-order", b"print(list(globals()))",
     b"[  2 ]  ['os', 'sys', 'openpyxl', 'vexaStatus', 'vexaRecalc', 'vexaConvertPdf', "
     b"'vexaConvertSheetPdf', 'vexaRecalcFormulas', 'vexaSetCellValue', 'vexaSetRangeValues', "
     b"'print', '__builtins__']\n\n", "", 0),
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
    ("utf8-bom-is-no-white-space", b"\xef\xbb\xbfprint(1)",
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
    assert r.stderr == "[  3 ]  ß\n".encode()
    assert r.returncode == 0


def test_lone_surrogate_in_the_result_fails_strictly(run):
    r = run(b"print('\\udc80')")
    assert r.stdout == b""
    assert b"UnicodeEncodeError" in r.stderr
    assert r.returncode == 1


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


def test_a_stray_cxx_exception_is_reported_as_the_hosts_uncaught_error(run):
    # The failing flush's message holds a lone surrogate: reading it into C++ text raises a C++ exception
    # (no Python error) past every handler of the result write.
    script = ("import sys\n"
              "def refuse():\n"
              "    raise RuntimeError('\\udc80')\n"
              "sys.__stdout__.flush = refuse\n"
              "print('hi')\n")
    r = run(script)
    # The host flushes sys.stdout once more at exit, which fails again: its status for that.
    assert r.returncode == 120
    assert r.stdout == b""
    first = r.stderr.decode().splitlines()[0]
    assert first.startswith("RuntimeError: ")
    assert b"terminate called" not in r.stderr


# The end of a run as the host ends a script; each script writes what it leaves behind to OUT.
HANDLER = "import atexit\natexit.register(lambda: open(OUT, 'a').write('ran'))\n"
EXIT_CASES = [
    ("unclosed-text-file", "f = open(OUT, 'w')\nf.write('kept')", "kept", 0),
    ("unclosed-file-in-a-list", "files = [open(OUT, 'wb')]\nfiles[0].write(b'kept')", "kept", 0),
    ("file-written-by-a-function", "f = open(OUT, 'w')\ndef w():\n    f.write('kept')\nw()", "kept", 0),
    ("exit-handler", HANDLER, "ran", 0),
    ("exit-handler-after-an-uncaught-error", HANDLER + "class Stop(BaseException): pass\nraise Stop()", "ran", 1),
    ("exit-handler-keeps-the-exit-status", HANDLER + "sys.exit(3)", "ran", 3),
    ("exit-handler-before-the-interrupt", HANDLER + "raise KeyboardInterrupt", "ran", -2),
    ("exit-handlers-last-registered-first",
     "import atexit\nfor word in 'ab':\n    atexit.register(lambda w=word: open(OUT, 'a').write(w))", "ba", 0),
    ("exit-handler-sees-the-scripts-globals",
     "import atexit\nword = 'seen'\natexit.register(lambda: open(OUT, 'w').write(word))", "seen", 0),
    ("thread-joined-before-the-handlers",
     HANDLER + "import threading, time\ndef late():\n    time.sleep(0.3)\n    open(OUT, 'a').write('joined-')\n"
     "threading.Thread(target=late).start()", "joined-ran", 0),
]


@pytest.mark.parametrize("body,left,status", [c[1:] for c in EXIT_CASES], ids=[c[0] for c in EXIT_CASES])
def test_the_run_ends_as_the_host_ends_a_script(run, tmp_path, body, left, status):
    script = f"import sys\nOUT = {str(tmp_path / 'out')!r}\n" + body
    host = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, timeout=60)
    (tmp_path / "host").write_bytes((tmp_path / "out").read_bytes() if (tmp_path / "out").exists() else b"")
    (tmp_path / "out").unlink(missing_ok=True)
    r = run(script.encode())
    assert (tmp_path / "out").read_text() == left == (tmp_path / "host").read_text()
    assert r.returncode == status == host.returncode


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
    assert "Exception ignored in: <Broken object" in r.stderr.decode()
    assert r.stderr.decode().endswith("OSError: gone\n")
