"""The office runs, and its status is known, whatever the runner's starter or the script did to SIGCHLD."""
import json
import signal
import subprocess

import openpyxl
import pytest

from conftest import run_runner
from runner_processes import make_book, start_runner

# Each office operation on book.xlsx in the folder given, as the script calls it.
OPS = {
    "status": "vexaStatus()",
    "recalc": "vexaRecalc(d + '/book.xlsx')",
    "patch": "vexaRecalcFormulas(d + '/book.xlsx', d + '/patched.xlsx')",
    "pdf": "vexaConvertPdf(d + '/book.xlsx', d + '/book.pdf')",
    "sheet-pdf": "vexaConvertSheetPdf(d + '/book.xlsx', 'Data', d + '/sheet.pdf')",
}


def run_ignored(runner, script, by_starter, cwd, env=None):
    """Runs script with SIGCHLD ignored by the runner's starter (inherited across exec) or by the script itself;
    the script's last line prints the disposition it ends with."""
    head = "import os, signal, json\n"
    if not by_starter:
        head += "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
    tail = "\nprint(json.dumps(['end', signal.getsignal(signal.SIGCHLD) == signal.SIG_IGN]))\n"
    proc = start_runner(runner, head + script + tail, {"TEMP": str(cwd), "TMPDIR": str(cwd), **(env or {})},
                        ignored=(signal.SIGCHLD,) if by_starter else (), cwd=cwd)
    out, err = proc.communicate(timeout=600)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def printed(proc):
    return [json.loads(line.split("]  ", 1)[1]) for line in proc.stdout.decode().splitlines() if "]  " in line]


@pytest.mark.parametrize("by_starter", [True, False], ids=["ignored-by-starter", "ignored-by-script"])
def test_office_operations_work_with_sigchld_ignored(runner_bin, tmp_path, by_starter):
    make_book(tmp_path / "book.xlsx", 2, 1)  # B1 = A1 * 3, A1 = 2
    ignored = "signal.getsignal(signal.SIGCHLD) == signal.SIG_IGN"
    script = f"d = {str(tmp_path)!r}\n" + "".join(
        f"print(json.dumps([{name!r}, type({expr}).__name__, {ignored}]))\n" for name, expr in OPS.items())
    r = run_ignored(runner_bin, script, by_starter, tmp_path)
    assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
    # Each operation gives its text, and the script's disposition is the one it had, after each one and at the end.
    assert printed(r) == [[name, "str", True] for name in OPS] + [["end", True]]
    assert openpyxl.load_workbook(tmp_path / "book.xlsx", data_only=True)["Data"]["B1"].value == 6
    assert openpyxl.load_workbook(tmp_path / "patched.xlsx", data_only=True)["Data"]["B1"].value == 6
    for pdf in ("book.pdf", "sheet.pdf"):
        assert (tmp_path / pdf).read_bytes().startswith(b"%PDF")


# The office's own view of SIGCHLD at its start: the ignored-signal mask of its process.
SIGNALS_SEEN = 'grep SigIgn /proc/$$/status > "$(dirname "$0")/sigign"\necho "LibreOffice 9.9.9 fake"\n'


@pytest.mark.parametrize("by_starter", [True, False], ids=["ignored-by-starter", "ignored-by-script"])
def test_the_office_starts_with_sigchld_at_its_default(install_tree, tmp_path, by_starter):
    tree = install_tree()
    fake = tree.fake("resources/office_lin/program/soffice", SIGNALS_SEEN)
    r = run_ignored(tree.runner, "print(json.dumps(['status', vexaStatus()]))", by_starter, tmp_path)
    assert printed(r) == [["status", "LibreOffice 9.9.9 fake"], ["end", True]], r.stderr.decode()
    ignored = int((fake.parent / "sigign").read_text().split()[1], 16)
    assert not ignored & (1 << (signal.SIGCHLD - 1))


def test_a_script_that_reaps_its_children_in_a_handler_keeps_doing_so(runner_bin, tmp_path):
    script = """import os, signal, subprocess, time
reaped = []
def reap(sig, frame):
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        reaped.append(pid)
signal.signal(signal.SIGCHLD, reap)
pids = [subprocess.Popen(["true"]).pid for _ in range(3)]
status = vexaStatus()
deadline = time.monotonic() + 60
while len(reaped) < 3 and time.monotonic() < deadline:
    time.sleep(0.05)
print(sorted(reaped) == sorted(pids), status.startswith("LibreOffice"), signal.getsignal(signal.SIGCHLD) is reap)
"""
    r = run_runner(runner_bin, script, cwd=tmp_path, env={"TEMP": str(tmp_path)})
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().endswith("True True True\n\n")


# An office that, once its real run is over, ends the script's child, waits until the script's SIGCHLD handler
# has started, and only then exits: the handler runs inside the operation, and reaps after the office's end.
REAPED_MEANWHILE = """/usr/bin/soffice "$@"
status=$?
echo $$ $PPID > "$VEXA_TEST_DIR/office"
kill "$VEXA_TEST_CHILD"
i=0
while [ ! -e "$VEXA_TEST_DIR/handler" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done
exit $status
"""

REAPING_SCRIPT = """import json, os, signal, subprocess, time
d = {d!r}
reaped, during = [], []
in_operation = False

def ended(pid):
    try:
        with open(f"/proc/{{pid}}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):  # reaped before the open, or between it and the read
        return True

def reap(sig, frame):
    # Others (what the office leaves, ending on its own) may end first: this acts once the office has ended
    # the script's child, which stays a zombie until reaped.
    if not ended(child.pid):
        return
    during.append(in_operation)
    open(d + "/handler", "w").close()
    # Until the office, and its parent where that is not the runner, have ended: nothing has waited for them
    # yet, as the runner is inside this handler.
    office, parent = map(int, open(d + "/office").read().split())
    waiting = [office] + ([parent] if parent != os.getpid() else [])
    deadline = time.monotonic() + 60
    while not all(map(ended, waiting)) and time.monotonic() < deadline:
        time.sleep(0.01)
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        reaped.append(pid)

child = subprocess.Popen(["sleep", "60"])
signal.signal(signal.SIGCHLD, reap)
os.environ["VEXA_TEST_CHILD"] = str(child.pid)
os.environ["VEXA_TEST_DIR"] = d
in_operation = True
result = {op}
in_operation = False
print(json.dumps([result, child.pid in reaped, during]))
"""


@pytest.mark.parametrize("op", ["status", "recalc", "pdf"])
def test_a_handler_reaping_every_child_leaves_the_office_to_the_runner(install_tree, tmp_path, op):
    tree = install_tree()
    tree.fake("resources/office_lin/program/soffice", REAPED_MEANWHILE)
    book = make_book(tmp_path / "work" / "book.xlsx", 2, 1)  # B1 = A1 * 3, A1 = 2
    d = str(book.parent)
    r = tree.run(REAPING_SCRIPT.format(d=d, op=OPS[op]), cwd=tmp_path, env={"TEMP": str(tmp_path)})
    assert r.returncode == 0 and len(printed(r)) == 1, r.stdout.decode() + r.stderr.decode()
    (result, reaped_own, during), = printed(r)
    # The operation has the office's result; the handler ran during it and found the script's child.
    assert isinstance(result, str) and (op != "status" or result.startswith("LibreOffice"))
    assert reaped_own and during and all(during)
    if op == "recalc":
        assert openpyxl.load_workbook(book, data_only=True)["Data"]["B1"].value == 6
    if op == "pdf":
        assert (book.parent / "book.pdf").read_bytes().startswith(b"%PDF")
