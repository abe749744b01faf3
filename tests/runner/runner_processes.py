"""Runner processes watched from outside: started with set signal dispositions, their office process group
found through the runner's own child, workbooks big enough to keep an office busy for a while."""
import os
import signal
import subprocess
import sys
import time

import openpyxl

from package_parts import NS_MAIN, minimal_parts, write_parts


def start_runner(runner, script, env, ignored=(), cwd=None):
    """Starts the runner on script with SIGINT, SIGTERM and SIGHUP at their defaults (a test run started in
    the background inherits SIGINT ignored), except those in ignored, which may name other signals too."""
    def dispositions():
        for sig in {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, *ignored}:
            signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)

    full_env = dict(os.environ)
    full_env.update(env)
    proc = subprocess.Popen([str(runner)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=full_env, cwd=cwd, preexec_fn=dispositions)
    proc.stdin.write(script.encode())
    proc.stdin.close()
    proc.stdin = None  # all written: communicate() only reads
    return proc


def _fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state first), None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def _stat(pid):
    """(state, parent, process group) of a process, None once it is gone."""
    fields = _fields(pid)
    return fields and (fields[0], int(fields[1]), int(fields[2]))


def _pids():
    return [int(d) for d in os.listdir("/proc") if d.isdigit()]


def group_members(pgid):
    """Every process of the group, zombies included."""
    return [pid for pid in _pids() if (_stat(pid) or (None, None, None))[2] == pgid]


def _cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def office_group(proc, timeout=120):
    """The process group of the runner's office child once its soffice.bin runs, found through the parent
    chain from the runner (other offices on the machine are other runners' or tests'). The child must lead
    a group of its own: only then can the whole office be ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        assert proc.poll() is None, (proc.returncode, proc.stdout.read(), proc.stderr.read())
        stats = {pid: st for pid in _pids() if (st := _stat(pid))}
        children = [pid for pid, st in stats.items() if st[1] == proc.pid]
        below, todo = set(), list(children)
        while todo:
            pid = todo.pop()
            below.add(pid)
            todo += [p for p, st in stats.items() if st[1] == pid and p not in below]
        if any(b"soffice.bin" in _cmdline(pid) for pid in below):
            (child,) = children
            assert stats[child][2] == child, "the office child shares the runner's process group"
            return child
        time.sleep(0.02)
    raise AssertionError("no office started")


def office_at_work(pgid, cpu_seconds=1.0, timeout=120):
    """Waits until the office's group has used cpu_seconds of processor time: past its start, at work on the
    document. Processor time, not the clock, so that a loaded machine does not move the moment."""
    tick = os.sysconf("SC_CLK_TCK")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # utime and stime of every member still there
        used = sum(int(f[11]) + int(f[12]) for pid in group_members(pgid) if (f := _fields(pid)))
        if used >= cpu_seconds * tick:
            return
        time.sleep(0.02)
    raise AssertionError(f"the office used less than {cpu_seconds} s of processor time in {timeout} s")


def children(pid):
    """The processes whose parent is pid."""
    return [p for p in _pids() if (_stat(p) or (None, None, None))[1] == pid]


def own_work(proc, cpu_seconds=1.0, ready=lambda: True, timeout=120):
    """Waits until the runner itself has used cpu_seconds of processor time and ready() holds, while it has
    no child: at work on an operation's own part (the workbook library's), before any office runs."""
    tick = os.sysconf("SC_CLK_TCK")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        assert proc.poll() is None, (proc.returncode, proc.stdout.read(), proc.stderr.read())
        assert children(proc.pid) == [], "an office started before the moment"
        f = _fields(proc.pid)
        if f and int(f[11]) + int(f[12]) >= cpu_seconds * tick and ready():
            return
        time.sleep(0.005)
    raise AssertionError(f"the runner did not reach its moment in {timeout} s")


SPINNER = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


def spinners(seconds):
    """One process per core that keeps it busy, each ending by itself after seconds at most, so that none
    outlives a test that dies."""
    return [subprocess.Popen([sys.executable, "-c", SPINNER.format(seconds=seconds)])
            for _ in range(os.cpu_count())]


def kill_group(pgid):
    """Ends what is left of a group this test's runner started."""
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def make_values_book(path, values):
    """A sheet "Data" of values numbers and texts, four to a row, written in openpyxl's write-only mode
    (fast): loading, copying and saving it takes openpyxl seconds."""
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for r in range(1, values // 4 + 1):
        ws.append([r, r * 0.5, f"t{r}", r % 7])
    path.parent.mkdir(parents=True, exist_ok=True)
    wb.save(path)
    return path


def make_patch_book(path, rows):
    """A sheet "Data" of rows of nine numbers and a formula (J = A * 2), its XML written directly (openpyxl
    takes half a minute over it): the patch after the office's run works on it for seconds."""
    sheet = [f'<worksheet xmlns="{NS_MAIN}"><sheetData>']
    for r in range(1, rows + 1):
        cells = "".join(f'<c r="{c}{r}"><v>{r * n}</v></c>' for n, c in enumerate("ABCDEFGHI", 1))
        sheet.append(f'<row r="{r}">{cells}<c r="J{r}"><f>A{r}*2</f><v>0</v></c></row>')
    sheet.append("</sheetData></worksheet>")
    path.parent.mkdir(parents=True, exist_ok=True)
    return write_parts(path, minimal_parts("".join(sheet)))


def make_book(path, first, rows):
    """A sheet of rows numbers from first on, each with a formula (B = A * 3) and a text formula whose cached
    results openpyxl leaves empty, so only a recalculation fills them."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, rows + 1):
        ws.cell(r, 1, first + r - 1)
        ws.cell(r, 2, f"=A{r}*3")
        ws.cell(r, 3, f'="w"&A{r}')
    path.parent.mkdir(parents=True, exist_ok=True)
    wb.save(path)
    return path


def fresh_results(path, first, rows):
    """Whether the package holds the recalculated results of make_book(path, first, rows), read as a
    spreadsheet application reads cached values."""
    wb = openpyxl.load_workbook(path, data_only=True, read_only=True)
    got = list(wb["Data"].iter_rows(max_col=3, values_only=True))
    wb.close()
    want = [(first + i, 3 * (first + i), f"w{first + i}") for i in range(rows)]
    return got == want
