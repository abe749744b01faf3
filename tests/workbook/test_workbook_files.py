"""The workbook as the file system holds it: the file behind links, its owner, group and mode after a rewrite,
exports that would land on their input, inputs that are no regular file, and two runners on one workbook."""
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import threading
import time
from pathlib import Path

import openpyxl
import pytest

from workbook_support import install_counting_office, install_office, open_folder, run_calls  # noqa: F401

AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="other owners and groups are set up as root only "
                                                       "(setpriv runs the runner as another user)")


def make_book(path, note="old"):
    """A1 = 2, B1 = A1 * 3 with no saved result (only a recalculation fills it), C1 a note."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"], ws["C1"] = 2, "=A1*3", note
    path.parent.mkdir(parents=True, exist_ok=True)
    wb.save(path)
    return path


def cells(path):
    """(C1 as saved, B1's saved result)."""
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb["Data"]
    return ws["C1"].value, ws["B1"].value


# Each rewriting operation on p, and what the file it reached holds afterwards; src is another workbook.
REWRITES = {
    "cell": ("vexaSetCellValue({p}, 'Data', 'C1', 'edited')", ("edited", None)),
    "range": ("vexaSetRangeValues({p}, 'Data', 'C1:C1', [['edited']])", ("edited", None)),
    "recalc": ("vexaRecalc({p})", ("old", 6)),
    "patch": ("vexaRecalcFormulas({p})", ("old", 6)),
    "patch-to-output": ("vexaRecalcFormulas({src}, {p})", ("from src", 6)),
}


def listing(d):
    return sorted(p.name for p in Path(d).iterdir())


def script_for(expr, p, src="", out="", t=""):
    return expr.format(p=repr(str(p)), src=repr(str(src)), out=repr(str(out)), t=ascii(t))


class Folders:
    """work/ holds the name the script uses, reports/ the workbook itself, temp/ the runner's TEMP and TMPDIR."""

    def __init__(self, base):
        self.work, self.reports, self.temp = base / "work", base / "shared" / "reports", base / "temp"
        for d in (self.work, self.reports, self.temp):
            d.mkdir(parents=True, exist_ok=True)
        self.real = make_book(self.reports / "real.xlsx")
        self.real.chmod(0o640)
        self.src = make_book(base / "src" / "src.xlsx", "from src")

    @property
    def env(self):
        return {"TEMP": str(self.temp), "TMPDIR": str(self.temp)}

    def leftovers(self):
        """What is left in the temporary folder besides the shared recalculation folder, which stays, empty."""
        work = self.temp / "tallyhub_lo_recalc_py"
        return listing(self.temp) if not work.exists() else [n for n in listing(self.temp)
                                                             if n != work.name] + listing(work)


# How the script's name reaches reports/real.xlsx.
def relative_link(f):
    (f.work / "current.xlsx").symlink_to("../shared/reports/real.xlsx")
    return f.work / "current.xlsx"


def chained_links(f):
    # work/a.xlsx -> b.xlsx -> ../shared/reports/../reports/real.xlsx, each relative to its own folder
    (f.work / "b.xlsx").symlink_to("../shared/reports/../reports/real.xlsx")
    (f.work / "a.xlsx").symlink_to("b.xlsx")
    return f.work / "a.xlsx"


LINKS = {"relative": relative_link, "chained": chained_links}


@pytest.mark.parametrize("op", REWRITES)
@pytest.mark.parametrize("link", LINKS)
def test_a_rewrite_reaches_the_workbook_a_link_names(runner_bin, tmp_path, link, op):
    f = Folders(tmp_path)
    name = LINKS[link](f)
    links = {p.name: os.readlink(p) for p in f.work.iterdir()}
    expr, want = REWRITES[op]
    assert run_calls(runner_bin, [script_for(expr, name, f.src)], env=f.env) == [("ok", str(name))]
    assert cells(f.real) == want
    # The links stay links to the same targets, the workbook keeps its mode, and no sibling is left anywhere.
    assert {p.name: os.readlink(p) for p in f.work.iterdir()} == links
    assert stat.S_IMODE(f.real.stat().st_mode) == 0o640
    assert listing(f.reports) == ["real.xlsx"] and f.leftovers() == []


@pytest.mark.parametrize("op", REWRITES)
def test_a_workbook_with_another_hard_link_is_refused(tmp_path, runner_bin, op):
    f = Folders(tmp_path)
    name = f.work / "current.xlsx"
    os.link(f.real, name)
    before = f.real.read_bytes()
    runner, starts = install_counting_office(tmp_path, runner_bin)
    expr, _ = REWRITES[op]
    [(kind, message)] = run_calls(runner, [script_for(expr, name, f.src)], env=f.env)
    assert (kind, message) == ("OSError", f"Refusing to rewrite {name}: it has 2 hard links, and a rewrite would "
                                          "reach this name only, the others keeping the old content")
    assert f.real.read_bytes() == before and name.stat().st_ino == f.real.stat().st_ino
    assert starts.read_text() == "" and listing(f.reports) == ["real.xlsx"] and listing(f.work) == ["current.xlsx"]
    assert f.leftovers() == []


# ---- exports never write over their input ----

# How the output names the input book.xlsx of the folder d.
SAME_FILE = {
    "the same text": lambda d: str(d / "book.xlsx"),
    "another spelling": lambda d: str(d) + "/./book.xlsx",
    "a symbolic link": lambda d: (d / "link.pdf").symlink_to("book.xlsx") or str(d / "link.pdf"),
    "a hard link": lambda d: os.link(d / "book.xlsx", d / "hard.pdf") or str(d / "hard.pdf"),
}
EXPORTS = ["vexaConvertPdf({p}, {out})", "vexaConvertSheetPdf({p}, 'Data', {out})"]


@pytest.mark.parametrize("export", EXPORTS, ids=["workbook", "sheet"])
@pytest.mark.parametrize("spelling", SAME_FILE)
def test_an_export_onto_its_input_is_refused(tmp_path, runner_bin, spelling, export):
    d = tmp_path / "in"
    book = make_book(d / "book.xlsx")
    before = book.read_bytes()
    out = SAME_FILE[spelling](d)
    names = {p.name: p.is_symlink() for p in d.iterdir()}
    runner, starts = install_counting_office(tmp_path, runner_bin)
    assert run_calls(runner, [script_for(export, book, out=out)], env={"TMPDIR": str(tmp_path)}) == [
        ("ValueError", f"Refusing to write {out} over its input {book}: both name the same file")]
    assert book.read_bytes() == before and {p.name: p.is_symlink() for p in d.iterdir()} == names
    assert starts.read_text() == ""


def test_an_export_to_another_file_replaces_it(tmp_path, runner_bin):
    d = tmp_path / "in"
    book = make_book(d / "book.xlsx")
    other = make_book(d / "other.xlsx")
    before = book.read_bytes()
    assert run_calls(runner_bin, [f"vexaConvertPdf({str(book)!r}, {str(other)!r})"]) == [("ok", str(other))]
    assert other.read_bytes().startswith(b"%PDF") and book.read_bytes() == before


# ---- inputs that are no regular file, or not the caller's to read ----

ALL_CALLS = [
    "vexaRecalc({p})", "vexaRecalcFormulas({p})", "vexaRecalcFormulas({p}, {out})", "vexaConvertPdf({p}, {out})",
    "vexaConvertSheetPdf({p}, 'Data', {out})", "vexaSetCellValue({p}, 'Data', 'A1', 1)",
    "vexaSetRangeValues({p}, 'Data', 'A1:A1', [[1]])",
]


def refusals(runner, path, out, env=None):
    return run_calls(runner, [script_for(e, path, out=out) for e in ALL_CALLS], env=env)


def test_a_folder_is_refused_as_one_by_every_operation(tmp_path, runner_bin):
    d = tmp_path / "book.xlsx"
    d.mkdir()
    runner, starts = install_counting_office(tmp_path, runner_bin)
    got = refusals(runner, d, tmp_path / "out.pdf", env={"TMPDIR": str(tmp_path)})
    assert got == [("IsADirectoryError", f"[Errno 21] Is a directory: '{d}'")] * len(ALL_CALLS)
    assert listing(d) == [] and starts.read_text() == "" and not (tmp_path / "out.pdf").exists()


def test_a_named_pipe_is_refused_before_anything_opens_it(tmp_path, runner_bin):
    # Nothing ever writes to the pipe: an open() of it would wait for ever, and no signal would end it.
    pipe = tmp_path / "book.xlsx"
    os.mkfifo(pipe)
    link = tmp_path / "link.xlsx"
    link.symlink_to(pipe.name)
    runner, starts = install_counting_office(tmp_path, runner_bin)
    for p in (pipe, link):
        got = refusals(runner, p, tmp_path / "out.pdf", env={"TMPDIR": str(tmp_path)})
        assert got == [("OSError", f"Input file is not a regular file: {p}")] * len(ALL_CALLS)
    # A patch's output that is no regular file is refused too, as the output it is.
    book = make_book(tmp_path / "in" / "book.xlsx")
    (tmp_path / "in" / "folder.xlsx").mkdir()
    got = run_calls(runner, [f"vexaRecalcFormulas({str(book)!r}, {str(pipe)!r})",
                             f"vexaRecalcFormulas({str(book)!r}, {str(tmp_path / 'in' / 'folder.xlsx')!r})"],
                    env={"TMPDIR": str(tmp_path)})
    assert got == [("OSError", f"Output file is not a regular file: {pipe}"),
                   ("IsADirectoryError", f"[Errno 21] Is a directory: '{tmp_path / 'in' / 'folder.xlsx'}'")]
    assert stat.S_ISFIFO(pipe.stat().st_mode) and starts.read_text() == ""
    assert listing(tmp_path) == sorted(["book.xlsx", "in", "link.xlsx", "office_starts", "resources"])
    assert listing(tmp_path / "in") == ["book.xlsx", "folder.xlsx"]


# ---- texts a UTF-8 part cannot hold ----

def host_encode_error(text):
    """What the host says when text is written to a UTF-8 file."""
    try:
        with open(os.devnull, "w", encoding="utf-8") as f:
            f.write(text)
    except UnicodeEncodeError as e:
        return ("UnicodeEncodeError", str(e))
    raise AssertionError("the host wrote it")


@pytest.mark.parametrize("expr, text", [
    ("vexaSetCellValue({p}, 'Data', 'A1', {t})", "a\udc80b"),
    ("vexaSetCellValue({p}, {t}, 'A1', 1)", "Da\udc80ta"),
    ("vexaSetCellValue({p}, 'Data', {t}, 1)", "A\udc801"),
    ("vexaSetRangeValues({p}, 'Data', 'A1:B1', [[1, {t}]])", "\udcff"),
    ("vexaSetRangeValues({p}, {t}, 'A1:A1', [[1]])", "Data\ud800"),
    ("vexaConvertSheetPdf({p}, {t}, {out})", "Da\udc80ta"),
], ids=["value", "sheet", "cell", "range value", "range sheet", "sheet export"])
def test_a_lone_surrogate_fails_as_the_host_fails_to_write_it(tmp_path, runner_bin, expr, text):
    book = make_book(tmp_path / "book.xlsx")
    before = book.read_bytes()
    assert run_calls(runner_bin, [script_for(expr, book, out=tmp_path / "o.pdf", t=text)]) == [host_encode_error(text)]
    assert book.read_bytes() == before and listing(tmp_path) == ["book.xlsx"]


def test_text_arguments_keep_the_kinds_they_took(tmp_path, runner_bin):
    book = make_book(tmp_path / "book.xlsx")
    got = run_calls(runner_bin, [f"vexaSetCellValue({str(book)!r}, b'Data', b'C1', 'bytes')",
                                 f"vexaSetCellValue({str(book)!r}, 3, 'C1', 'number')"])
    assert got[0] == ("ok", str(book)) and got[1][0] == "TypeError"
    assert cells(book)[0] == "bytes"


# ---- owners, groups and protection, through other users ----

EDITOR = (1234, 1234)  # the runner's user and primary group in these cases
SHARED_GROUP = 4321


def as_user(runner, uid, gid, groups=()):
    """The command that runs runner (a copy the user can reach) as that user."""
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--groups=" + ",".join(map(str, groups or [gid])),
            str(runner)]


def reachable_runner(runner_bin, base, counting):
    """A copy of the runner under base, which every user can run: with an office that counts its starts and fails
    (and the count file, which every user can write), or the system's office."""
    if counting:
        runner, starts = install_counting_office(base, runner_bin)
        starts.chmod(0o666)
        return runner, starts
    runner = base / "bin" / "runner"
    runner.parent.mkdir(parents=True)
    shutil.copy2(runner_bin, runner)
    return runner, None


def owned_folder(base, name, uid, gid, mode):
    d = base / name
    d.mkdir()
    os.chown(d, uid, gid)
    d.chmod(mode)
    return d


# (the file's owner, group and mode, its folder's owner, group and mode, the editor's groups beyond its own,
# what the file is afterwards: its owner, group, mode, or the error)
OWNERS = {
    "a read-only file of the editor's": ((1234, 1234, 0o444), (1234, 1234, 0o755), (), "refused"),
    "a group-shared file, edited by a member": ((1000, SHARED_GROUP, 0o664), (1000, SHARED_GROUP, 0o775),
                                                (SHARED_GROUP,), (1234, SHARED_GROUP, 0o664)),
    "another user's file, edited by root": ((1000, 1000, 0o640), (1000, 1000, 0o755), None, (1000, 1000, 0o640)),
}


@AS_ROOT
@pytest.mark.parametrize("op", ["cell", "range", "recalc", "patch"])
@pytest.mark.parametrize("case", OWNERS)
def test_a_rewrite_keeps_what_protects_the_workbook(runner_bin, open_folder, case, op):
    (fuid, fgid, fmode), (duid, dgid, dmode), groups, want = OWNERS[case]
    folder = owned_folder(open_folder, "reports", duid, dgid, dmode)
    temp = owned_folder(open_folder, "temp", *(EDITOR if groups is not None else (0, 0)), 0o700)
    book = make_book(folder / "book.xlsx")
    os.chown(book, fuid, fgid)
    book.chmod(fmode)
    before = book.read_bytes()
    runner, starts = reachable_runner(runner_bin, open_folder, counting=want == "refused")
    cmd = [str(runner)] if groups is None else as_user(runner, *EDITOR, groups=(EDITOR[1], *groups))
    expr, result = REWRITES[op]
    got = run_calls(cmd, [script_for(expr, book)], env={"TEMP": str(temp), "TMPDIR": str(temp), "HOME": str(temp)})
    st = book.stat()
    if want == "refused":
        assert got == [("PermissionError", f"[Errno 13] Permission denied: '{book}'")]
        assert book.read_bytes() == before and (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (fuid, fgid, fmode)
        assert starts.read_text() == ""
    else:
        assert got == [("ok", str(book))]
        assert cells(book) == result
        assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == want
    assert listing(folder) == ["book.xlsx"]


@AS_ROOT
def test_a_file_its_owner_may_not_read_is_refused_by_every_operation(runner_bin, open_folder):
    folder = owned_folder(open_folder, "work", *EDITOR, 0o755)
    book = make_book(folder / "book.xlsx")
    os.chown(book, *EDITOR)
    book.chmod(0)
    runner, starts = reachable_runner(runner_bin, open_folder, counting=True)
    env = {"TEMP": str(folder), "TMPDIR": str(folder), "HOME": str(folder)}
    got = run_calls(as_user(runner, *EDITOR), [script_for(e, book, out=folder / "out.pdf") for e in ALL_CALLS], env=env)
    assert got == [("PermissionError", f"[Errno 13] Permission denied: '{book}'")] * len(ALL_CALLS)
    assert listing(folder) == ["book.xlsx"] and starts.read_text() == ""


@AS_ROOT
def test_users_sharing_one_temp_folder_each_recalculate_in_a_folder_of_their_own(runner_bin, open_folder):
    """The first user's shared work folder is theirs alone; the next user and root work beside it."""
    temp = owned_folder(open_folder, "temp", 0, 0, 0o1777)
    runner, _ = reachable_runner(runner_bin, open_folder, counting=False)
    work = temp / "tallyhub_lo_recalc_py"
    users = {"first": (1234, 1234), "second": (1235, 1235), "root": (0, 0)}
    for name, (uid, gid) in users.items():
        home = owned_folder(open_folder, f"home-{name}", uid, gid, 0o700)
        book = make_book(home / "book.xlsx")
        os.chown(book, uid, gid)
        cmd = [str(runner)] if uid == 0 else as_user(runner, uid, gid)
        got = run_calls(cmd, [script_for("vexaRecalc({p})", book), script_for("vexaRecalcFormulas({p})", book)],
                        env={"TEMP": str(temp), "TMPDIR": str(home), "HOME": str(home)})
        assert got == [("ok", str(book))] * 2, name
        assert cells(book) == ("old", 6), name
    assert listing(temp) == [work.name, f"{work.name}-0", f"{work.name}-1235"]
    for d, uid in [(work, 1234), (temp / f"{work.name}-1235", 1235), (temp / f"{work.name}-0", 0)]:
        st = d.lstat()
        assert stat.S_ISDIR(st.st_mode) and (st.st_uid, stat.S_IMODE(st.st_mode)) == (uid, 0o700)
        assert listing(d) == []


COLLEAGUE = (1235, 1235)

# (the folder's owner and mode, the file's owner and mode, an access list given to the file, who edits it, the
# refusal: None, or its errno and the name it gives, "book" for the path as the script gave it)
FILE_RULES = {
    "the owner's own, a colleague on its access list": ((EDITOR, 0o755), (EDITOR, 0o640), "u:1235:rw,g:4321:r",
                                                        EDITOR, None),
    "the owner's own in a sticky folder everyone writes": (((0, 0), 0o1777), (EDITOR, 0o644), None, EDITOR, None),
    "a user's, edited by root, in another's sticky folder": (((1000, 1000), 0o1777), (EDITOR, 0o644), None, (0, 0),
                                                             None),
    "another user's that all may write, in a sticky folder": (((0, 0), 0o1777), (EDITOR, 0o666), None, COLLEAGUE,
                                                              (1, "book")),
    "the owner's own in a folder it may not write": (((0, 0), 0o755), (EDITOR, 0o644), None, EDITOR,
                                                     (13, "folder")),
}


@AS_ROOT
@pytest.mark.skipif(shutil.which("setfacl") is None, reason="setfacl (Debian's acl package) is not installed")
@pytest.mark.parametrize("op", ["cell", "recalc"])
@pytest.mark.parametrize("case", FILE_RULES)
def test_who_may_rewrite_a_workbook_in_a_shared_or_sticky_folder(runner_bin, open_folder, case, op):
    ((duid, dgid), dmode), ((fuid, fgid), fmode), acl, (uid, gid), refusal = FILE_RULES[case]
    folder = owned_folder(open_folder, "reports", duid, dgid, dmode)
    book = make_book(folder / "book.xlsx")
    os.chown(book, fuid, fgid)
    book.chmod(fmode)
    if acl:
        subprocess.run(["setfacl", "-m", acl, str(book)], check=True)
    before, protection = book.read_bytes(), access_list(book)
    # The script names the workbook through a link in the editor's own folder.
    home = owned_folder(open_folder, "home", uid, gid, 0o700)
    name = home / "current.xlsx"
    name.symlink_to(os.path.relpath(book, home))
    runner, starts = reachable_runner(runner_bin, open_folder, counting=refusal is not None)
    cmd = [str(runner)] if uid == 0 else as_user(runner, uid, gid)
    expr, result = REWRITES[op]
    got = run_calls(cmd, [script_for(expr, name)], env={"TEMP": str(home), "TMPDIR": str(home), "HOME": str(home)})
    if refusal is None:
        assert got == [("ok", str(name))]
        assert cells(book) == result
        st = book.stat()
        assert (st.st_uid, st.st_gid) == (fuid, fgid) and access_list(book) == protection
    else:
        errno_, shown = refusal
        assert got == [("PermissionError", f"[Errno {errno_}] {os.strerror(errno_)}: "
                                         f"'{name if shown == 'book' else folder}'")]
        # Refused before the office ran or anything was written.
        assert starts.read_text() == "" and book.read_bytes() == before
    assert listing(folder) == ["book.xlsx"]


# ---- two runners on one workbook ----

def big_book(path, rows=20000):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for r in range(1, rows + 1):
        ws.append([r, r * 0.5, f"t{r}"])
    path.parent.mkdir(parents=True, exist_ok=True)
    wb.save(path)
    return path


def defaults():
    # A test run started in the background may hand its children signals ignored.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def start(runner_bin, script, env=None, cwd=None):
    """runner_bin: the program's path, or a whole command that runs it."""
    full = {**os.environ, **(env or {})}
    cmd = [str(c) for c in runner_bin] if isinstance(runner_bin, (list, tuple)) else [str(runner_bin)]
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=full, cwd=cwd, preexec_fn=defaults)
    p.stdin.write(script.encode())
    p.stdin.close()
    p.stdin = None
    return p


def heads(path, refs):
    wb = openpyxl.load_workbook(path)
    ws = wb["Data"]
    return [ws[r].value for r in refs]


# Two runners, as two scripts of the application meet on one workbook; three, where one may come after the first
# has put its new file in place, while the second still waits on the old one's lock.
@pytest.mark.parametrize("count", [2, 3])
def test_runners_editing_one_workbook_at_once_lose_no_edit(runner_bin, tmp_path, count):
    book = big_book(tmp_path / "book.xlsx")
    # One through a link, the others by the workbook's own name: the lock is the file's, whatever names it.
    (tmp_path / "link.xlsx").symlink_to("book.xlsx")
    names = [tmp_path / "link.xlsx"] + [book] * (count - 1)
    for trial in range(6):
        values = [f"{trial}-{i}" for i in range(count)]
        procs = [start(runner_bin, f"print(vexaSetCellValue({str(name)!r}, 'Data', 'D{i + 1}', {value!r}))")
                 for i, (name, value) in enumerate(zip(names, values))]
        outs = [p.communicate(timeout=300) for p in procs]
        assert [p.returncode for p in procs] == [0] * count, outs
        assert heads(book, [f"D{i + 1}" for i in range(count)]) == values, trial
    assert listing(tmp_path) == ["book.xlsx", "link.xlsx"]


# An office that reads the workbook at once and hands it back unchanged three seconds later.
HOLDING_OFFICE = 'cp "$9" "$8/held"\nsleep 3\nmv "$8/held" "$8/$(basename "$9")"\n'


def gated_office(gate):
    """An office that reads the workbook at once, marks gate/started, and hands it back unchanged once gate/go is
    there."""
    return (f'cp "$9" "$8/held"\n: > "{gate}/started"\nwhile [ ! -e "{gate}/go" ]; do sleep 0.05; done\n'
            'mv "$8/held" "$8/$(basename "$9")"\n')


def wait_until(done, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.02)


def locked_by_another(path):
    """Whether another open file holds the file's lock (as a runner holds it while it rewrites the workbook)."""
    with open(path, "rb") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
    return False


def holds_open(proc, path):
    """Whether the running process proc has the file path names open (a runner opens a workbook before it waits
    for its lock, and after it asked whether it may rewrite it)."""
    want = os.stat(path)
    fds = f"/proc/{proc.pid}/fd"
    try:
        names = os.listdir(fds) if proc.poll() is None else []
    except FileNotFoundError:  # ended meanwhile
        return False
    for fd in names:
        try:
            st = os.stat(os.path.join(fds, fd))
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            return True
    return False


def watch_release(path):
    """Opens the file path names, which another holds locked, and waits on a thread of its own for its lock: the
    thread and a dict that says, once the lock is free, whether path still named that file at that moment."""
    f = open(path, "rb")
    seen = {}

    def wait():
        with f:
            fcntl.flock(f, fcntl.LOCK_EX)
            now, locked = os.stat(path), os.fstat(f.fileno())
            seen["still named"] = (now.st_dev, now.st_ino) == (locked.st_dev, locked.st_ino)

    watcher = threading.Thread(target=wait, daemon=True)
    watcher.start()
    return watcher, seen


# The rewrite a recalculation makes, of its input or of another file, and what that file's C1 then holds.
RECALCULATIONS = {
    "recalc": ("vexaRecalc({p})", "old"),
    "patch": ("vexaRecalcFormulas({p})", "old"),
    "patch-to-output": ("vexaRecalcFormulas({src}, {p})", "from src"),
}


@pytest.mark.parametrize("op", RECALCULATIONS)
def test_an_edit_beside_a_recalculation_is_kept(runner_bin, tmp_path, op):
    book = make_book(tmp_path / "in" / "book.xlsx")
    src = make_book(tmp_path / "src" / "src.xlsx", "from src")
    gate = tmp_path / "gate"
    gate.mkdir()
    runner = install_office(tmp_path / "tree", runner_bin, gated_office(gate))
    env = {"TEMP": str(tmp_path), "TMPDIR": str(tmp_path)}
    expr, c1 = RECALCULATIONS[op]
    recalc = start(runner, f"print({script_for(expr, book, src)})", env)
    try:
        wait_until(lambda: (gate / "started").exists() or recalc.poll() is not None, "the office")
        # The office holds what it read, and the recalculation the lock of the file its result will replace.
        assert recalc.poll() is None and locked_by_another(book)
        watcher, seen = watch_release(book)
        edit = start(runner_bin, f"print(vexaSetCellValue({str(book)!r}, 'Data', 'D1', 'edited'))", env)
        wait_until(lambda: holds_open(edit, book) or edit.poll() is not None, "the edit to open the workbook")
        assert edit.poll() is None
    finally:
        (gate / "go").touch()
    for p in (recalc, edit):
        out, err = p.communicate(timeout=300)
        assert p.returncode == 0, out + err
    # The lock went only once the result had taken the workbook's name; the edit waited for it, and was made to it.
    watcher.join(timeout=60)
    assert seen == {"still named": False}
    assert heads(book, ["C1", "D1"]) == [c1, "edited"]
    assert listing(book.parent) == ["book.xlsx"]


def holding(path):
    """The file's lock held as a runner holds it while it rewrites the workbook."""
    f = open(path, "rb")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
def test_a_runner_waits_for_the_lock_and_ends_promptly_when_terminated(runner_bin, tmp_path, sig):
    book = make_book(tmp_path / "book.xlsx")
    other = make_book(tmp_path / "other.xlsx")
    before = book.read_bytes()
    lock = holding(book)
    try:
        # Another workbook does not wait.
        assert run_calls(runner_bin, [f"vexaSetCellValue({str(other)!r}, 'Data', 'C1', 'x')"]) == [("ok", str(other))]
        waiting = start(runner_bin, f"print(vexaSetCellValue({str(book)!r}, 'Data', 'C1', 'edited'))")
        time.sleep(1.0)
        assert waiting.poll() is None and book.read_bytes() == before
        waiting.send_signal(sig)
        t0 = time.monotonic()
        waiting.communicate(timeout=30)
        assert time.monotonic() - t0 < 2.0 and waiting.returncode == -sig
        # Released, the next runner edits at once.
        waiting = start(runner_bin, f"print(vexaSetCellValue({str(book)!r}, 'Data', 'C1', 'edited'))")
        time.sleep(0.5)
        assert waiting.poll() is None
    finally:
        lock.close()
    out, err = waiting.communicate(timeout=60)
    assert waiting.returncode == 0, out + err
    assert cells(book)[0] == "edited" and listing(tmp_path) == ["book.xlsx", "other.xlsx"]


# What another program makes of the workbook while a runner waits for its lock, and the refusal that then meets
# the runner: asked again once it holds the lock, as it was asked before it waited.
MADE_MEANWHILE = {
    "made read-only": (lambda book: book.chmod(0o444),
                       lambda book: ("PermissionError", f"[Errno 13] Permission denied: '{book}'")),
    "given a second hard link": (lambda book: os.link(book, book.parent / "second.xlsx"),
                                 lambda book: ("OSError", f"Refusing to rewrite {book}: it has 2 hard links, and a "
                                               "rewrite would reach this name only, the others keeping the old "
                                               "content")),
}


@pytest.mark.parametrize("op", ["cell", "recalc"])
@pytest.mark.parametrize("change", MADE_MEANWHILE)
def test_what_changed_while_a_runner_waited_for_the_lock_is_refused(runner_bin, open_folder, change, op):
    # Root may write a read-only file: as root, the runner runs as another user, who owns the workbook.
    uid, gid = EDITOR if os.geteuid() == 0 else (os.geteuid(), os.getegid())
    folder = owned_folder(open_folder, "work", uid, gid, 0o755)
    book = make_book(folder / "book.xlsx")
    os.chown(book, uid, gid)
    runner, starts = reachable_runner(runner_bin, open_folder, counting=True)
    cmd = as_user(runner, uid, gid) if os.geteuid() == 0 else [str(runner)]
    make, refusal = MADE_MEANWHILE[change]
    expr, _ = REWRITES[op]
    script = (f"try:\n    {script_for(expr, book)}\nexcept Exception as e:\n"
              "    print(repr((type(e).__name__, str(e))))\n")
    lock = holding(book)
    try:
        waiting = start(cmd, script, {"TEMP": str(folder), "TMPDIR": str(folder), "HOME": str(folder)})
        # It found the workbook one it may rewrite, opened it, and waits.
        wait_until(lambda: holds_open(waiting, book) or waiting.poll() is not None, "the runner to open the workbook")
        assert waiting.poll() is None
        before = book.read_bytes()
        make(book)
    finally:
        lock.close()
    out, err = waiting.communicate(timeout=120)
    assert (waiting.returncode, err) == (0, b"")
    assert out.decode().split("]  ", 1)[1] == repr(refusal(book)) + "\n\n"
    assert book.read_bytes() == before and starts.read_text() == ""


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def test_the_lock_goes_with_a_runner_killed_outright(runner_bin, tmp_path):
    book = make_book(tmp_path / "book.xlsx")
    # A recalculation that holds the workbook while its office sleeps.
    runner = install_office(tmp_path / "tree", runner_bin, "sleep 300\n")
    holder = start(runner, f"print(vexaRecalc({str(book)!r}))", {"TEMP": str(tmp_path / 't')})
    office = None
    deadline = time.monotonic() + 60
    while office is None and time.monotonic() < deadline:
        assert holder.poll() is None
        office = next((pid for pid in map(int, filter(str.isdigit, os.listdir("/proc"))) if parent(pid) == holder.pid),
                      None)
        time.sleep(0.05)
    assert office is not None
    holder.kill()
    holder.communicate(timeout=30)
    try:
        # The office it left still runs, and holds nothing of the workbook's.
        assert parent(office) is not None
        edit = start(runner_bin, f"print(vexaSetCellValue({str(book)!r}, 'Data', 'C1', 'edited'))")
        out, err = edit.communicate(timeout=60)
    finally:
        os.killpg(office, signal.SIGKILL)  # it leads a group of its own, which the runner would have ended
    assert (edit.returncode, out, err) == (0, f"[  2 ]  {book}\n\n".encode(), b"")
    assert cells(book)[0] == "edited"


def test_an_operation_of_a_signal_handler_on_the_workbook_being_rewritten_is_refused(runner_bin, tmp_path):
    # The handler runs inside the recalculation's wait for its office, on the thread that holds the lock: waiting
    # for it would never end.
    book = make_book(tmp_path / "book.xlsx")
    runner = install_office(tmp_path / "tree", runner_bin, 'sleep 3\ncp "$9" "$8/"\n')
    script = ("import signal\n"
              "def handler(sig, frame):\n"
              f"    try:\n        vexaSetCellValue({str(book)!r}, 'Data', 'C1', 'nested')\n"
              "    except OSError as e:\n        print('refused:', e)\n"
              "signal.signal(signal.SIGUSR1, handler)\n"
              f"print(vexaRecalc({str(book)!r}))\n")
    p = start(runner, script, {"TEMP": str(tmp_path / "t")})
    time.sleep(1.5)
    p.send_signal(signal.SIGUSR1)
    out, err = p.communicate(timeout=60)
    assert (p.returncode, err) == (0, b"")
    printed = [line.split("]  ", 1)[1] for line in out.decode().splitlines() if "]  " in line]
    assert printed == [f"refused: Refusing to rewrite {book}: it is being rewritten by an operation of this runner "
                       "already", str(book)]
    assert cells(book)[0] == "old"


def access_list(path):
    return subprocess.run(["getfacl", "--omit-header", "--numeric", str(path)], capture_output=True, text=True,
                          check=True).stdout


@pytest.mark.skipif(shutil.which("setfacl") is None, reason="setfacl (Debian's acl package) is not installed")
@pytest.mark.parametrize("op", ["cell", "patch-to-output"])
def test_a_rewrite_keeps_the_workbooks_access_control_list(runner_bin, tmp_path, op):
    f = Folders(tmp_path)
    subprocess.run(["setfacl", "-m", "u:1234:rw,g:4321:r", str(f.real)], check=True)
    before = access_list(f.real)
    expr, want = REWRITES[op]
    assert run_calls(runner_bin, [script_for(expr, f.real, f.src)], env=f.env) == [("ok", str(f.real))]
    assert cells(f.real) == want
    assert access_list(f.real) == before and "user:1234:rw-" in before


def test_a_runner_that_waited_on_a_workbook_renamed_away_locks_the_new_one(runner_bin, tmp_path):
    book = make_book(tmp_path / "in" / "book.xlsx")
    runner = install_office(tmp_path / "tree", runner_bin, HOLDING_OFFICE)
    env = {"TEMP": str(tmp_path), "TMPDIR": str(tmp_path)}
    old = holding(book)
    try:
        waiting = start(runner_bin, f"print(vexaSetCellValue({str(book)!r}, 'Data', 'C1', 'waited'))", env)
        time.sleep(0.5)
        # The holder puts its new file in place, as a runner's rewrite ends; a recalculation takes the new file,
        # its office holding what it read, before the old file's lock goes.
        fresh = make_book(tmp_path / "fresh.xlsx", "renamed")
        os.rename(fresh, book)
        recalc = start(runner, f"print(vexaRecalc({str(book)!r}))", env)
        time.sleep(1.0)
    finally:
        old.close()
    for p in (waiting, recalc):
        out, err = p.communicate(timeout=120)
        assert p.returncode == 0, out + err
    # The waiting edit came after the recalculation's result, not under it.
    assert cells(book)[0] == "waited"
