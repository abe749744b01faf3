"""Cell edits as whole runner processes: killed at any moment, or run side by side on other files."""
import os
import re
import signal
import subprocess
import time
import zipfile
import xml.etree.ElementTree as ET

from workbook_support import NS_MAIN, minimal_parts, write_parts

SHEET_PART = "xl/worksheets/sheet1.xml"
# The rewrite's temporary sibling, <file name>.XXXXXX.tmp.xlsx, and the one the ZIP writer closes it through
# (that name and .XXXXXX): a process killed outright cannot remove them.
SIBLING = re.compile(r"^book\.xlsx\.[A-Za-z0-9]{6}\.tmp\.xlsx(\.[A-Za-z0-9]{6})?$")


def number_sheet(rows, cols, base=0):
    letters = [chr(65 + c) for c in range(cols)]
    body = "".join(f'<row r="{r}">' + "".join(f'<c r="{L}{r}"><v>{base + r * cols + c}</v></c>'
                                               for c, L in enumerate(letters)) + "</row>"
                   for r in range(1, rows + 1))
    return f'<worksheet xmlns="{NS_MAIN}"><sheetData>{body}</sheetData></worksheet>'


def cell_values(path):
    """reference -> text of v or of the inline string, for every cell of the sheet."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        root = ET.fromstring(z.read(SHEET_PART))
    ns = {"x": NS_MAIN}
    out = {}
    for c in root.iterfind(".//x:c", ns):
        v = c.find("x:v", ns)
        t = c.find("x:is/x:t", ns)
        out[c.get("r")] = v.text if v is not None else t.text if t is not None else None
    return out


def start_runner(runner, env=None):
    return subprocess.Popen([str(runner)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})), start_new_session=True)


def test_kill_9_during_a_range_edit_leaves_old_or_new(runner_bin, tmp_path):
    """The package is replaced by one rename: killed at any moment, it is the old bytes or the whole edit.
    The kills land while the part is streamed (at shares of a whole run's time), as the rewrite's temporary
    sibling appears, and at delays after that. A killed process cannot remove that sibling (nor the ZIP
    writer's own), so they may stay beside the package; the spill and deflate files are unnamed and vanish with the process."""
    rows, cols = 6000, 10
    src = write_parts(tmp_path / "source.xlsx", minimal_parts(number_sheet(rows, cols)))
    old = src.read_bytes()
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    outcomes, new_part = [], None
    whole = None
    for when in ("whole", 0.4, 0.7, "sibling", 0.002, 0.004, 0.007, 0.01, 0.02, 0.3):
        folder = tmp_path / f"run-{when}"
        folder.mkdir()
        book = folder / "book.xlsx"
        book.write_bytes(old)
        script = (f"data = [['n%d-%d' % (r, c) for c in range({cols})] for r in range(1, {rows + 1})]\n"
                  f"vexaSetRangeValues({str(book)!r}, 'Data', 'A1:J{rows}', data)\n")
        t0 = time.monotonic()
        proc = start_runner(runner_bin, {"TMPDIR": str(tmp)})
        proc.stdin.write(script.encode())
        proc.stdin.close()
        if when == "whole":
            assert proc.wait(timeout=60) == 0, proc.stderr.read().decode()
            whole = time.monotonic() - t0
        elif when in (0.4, 0.7):
            time.sleep(whole * when)
        else:
            deadline = time.monotonic() + 60
            while not any(SIBLING.match(n) for n in os.listdir(folder)) and proc.poll() is None:
                assert time.monotonic() < deadline
            time.sleep(0 if when == "sibling" else when)
        if when != "whole":
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=30)
        proc.stdout.close()
        proc.stderr.close()
        if when == "whole":
            assert set(cell_values(book).values()) == {f"n{r}-{c}" for r in range(1, rows + 1) for c in range(cols)}
            new_part = zipfile.ZipFile(book).read(SHEET_PART)
        elif book.read_bytes() == old:
            outcomes.append("old")
        else:
            with zipfile.ZipFile(book) as z:
                assert z.testzip() is None and z.read(SHEET_PART) == new_part, f"killed at {when}: a mixed package"
            outcomes.append("new")
        left = [n for n in os.listdir(folder) if n != "book.xlsx"]
        assert all(SIBLING.match(n) for n in left), left
    assert os.listdir(tmp) == []
    # Both ends were reached: the first kill came before the rewrite, the last after the rename.
    assert outcomes[0] == "old" and outcomes[-1] == "new", outcomes


def test_concurrent_runners_never_touch_each_others_files(runner_bin, tmp_path):
    """Four runners at once, three rounds: same-named packages in different folders and two packages in one
    folder, of different sizes, each edited again and again with values of its own."""
    names = ["a/book.xlsx", "b/book.xlsx", "c/book.xlsx", "c/other.xlsx"]
    sizes = [3000, 600, 5000, 1500]
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    books = []
    for i, (name, rows) in enumerate(zip(names, sizes)):
        path = tmp_path / name
        path.parent.mkdir(exist_ok=True)
        write_parts(path, minimal_parts(number_sheet(rows, 4, base=i * 1000000)))
        books.append(path)
    originals = [cell_values(b) for b in books]
    for rnd in range(3):
        procs = []
        for i, book in enumerate(books):
            p = repr(str(book))
            tag = f"{i}-{rnd}"
            script = "".join(
                f"vexaSetRangeValues({p}, 'Data', 'B{k * 100 + 1}:C{k * 100 + 50}', "
                f"[['{tag}-{k}-' + str(r), r * {i + 2}] for r in range(50)])\n"
                f"vexaSetCellValue({p}, 'Data', 'E{k + 1}', '{tag}')\n" for k in range(5)) + "print('done')\n"
            proc = start_runner(runner_bin, {"TMPDIR": str(tmp)})
            proc.stdin.write(script.encode())
            proc.stdin.close()
            procs.append(proc)
        for proc in procs:
            assert proc.wait(timeout=300) == 0, proc.stderr.read().decode()
            assert b"done" in proc.stdout.read()
            proc.stdout.close()
            proc.stderr.close()
        for i, book in enumerate(books):
            want = dict(originals[i])
            for k in range(5):
                for r in range(50):
                    want[f"B{k * 100 + 1 + r}"] = f"{i}-{rnd}-{k}-{r}"
                    want[f"C{k * 100 + 1 + r}"] = str(r * (i + 2))
                want[f"E{k + 1}"] = f"{i}-{rnd}"
            assert cell_values(book) == want, names[i]
    for folder, files in (("a", ["book.xlsx"]), ("b", ["book.xlsx"]), ("c", ["book.xlsx", "other.xlsx"])):
        assert sorted(os.listdir(tmp_path / folder)) == files
    assert os.listdir(tmp) == []
