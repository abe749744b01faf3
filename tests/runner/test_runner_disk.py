"""Files the runner puts in place: links at the output, the new file's mode, and full disks on a small tmpfs."""
import os
import re
import stat
import subprocess
import zipfile
from pathlib import Path

import openpyxl
import pytest

# Writes "<stem>.pdf" of $PDF_BYTES random bytes (or a short text) into --outdir.
PDF_CONVERTER = r'''name=$(basename "$9")
if [ -n "$PDF_BYTES" ]; then head -c "$PDF_BYTES" /dev/urandom > "$8/${name%.*}.pdf"
else printf 'new pdf' > "$8/${name%.*}.pdf"; fi
'''
# An xlsx "recalculation" that hands the input back unchanged.
XLSX_CONVERTER = 'cp "$9" "$8/"\n'

ENOSPC_LINE = "OSError: [Errno 28] No space left on device: '{}'"


def listing(d):
    return sorted(p.name for p in Path(d).iterdir())


def make_book(path, padding=0):
    """A workbook with a formula, and a stored entry of random bytes that makes the package padding bytes larger."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"] = 2, "=A1*3"
    wb.save(path)
    if padding:
        with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as z:
            z.writestr("xl/media/padding.bin", os.urandom(padding))
    return path


class Runs:
    """The runner copied into an install tree whose office is a fake soffice script."""

    def __init__(self, tree, tmp_path, body):
        tree.fake("resources/office_lin/program/soffice", body)
        self.tree = tree
        self.work = tmp_path / "work"
        self.tmp = tmp_path / "tmp"
        self.temp = tmp_path / "temp"
        for d in (self.work, self.tmp, self.temp):
            d.mkdir()

    def run(self, script, umask=None, **env):
        full = {"TMPDIR": str(self.tmp), "TEMP": str(self.temp), **env}
        if umask is None:
            return self.tree.run(script, env=full, cwd=self.work)
        # The umask is the shell's, handed on to the runner it execs.
        return subprocess.run(["sh", "-c", f'umask {umask:03o}; exec "$0"', str(self.tree.runner)],
                              input=script.encode(), capture_output=True, env={**os.environ, **full},
                              cwd=self.work, timeout=120)


@pytest.fixture
def runs(install_tree, tmp_path):
    return lambda body: Runs(install_tree(), tmp_path, body)


def last_line(r):
    return r.stdout.decode().rstrip("\n").rsplit("\n", 1)[-1]


# ---- a small disk of its own ----

class Disk:
    def __init__(self, path):
        self.path = path

    def fill(self, leave):
        """Takes all but about leave bytes of the free space with a filler file."""
        st = os.statvfs(self.path)
        free = st.f_bavail * st.f_frsize
        with open(self.path / "filler", "wb") as f:
            f.write(b"\0" * max(0, free - leave))
        return self


@pytest.fixture
def small_disk(small_tmpfs):
    return Disk(small_tmpfs)


@pytest.fixture(params=["same-file-system", "across-file-systems"])
def conversion_dir(request):
    """TMPDIR for the conversion: beside the output, or on a tmpfs of its own, where a rename cannot reach."""
    if request.param == "same-file-system":
        return None
    return str(request.getfixturevalue("small_disk").path)


# ---- placement of the PDF ----

@pytest.mark.parametrize("link", ["dangling", "to-a-file"])
def test_link_at_the_pdf_output_is_replaced_never_followed(runs, tmp_path, conversion_dir, link):
    r = runs(PDF_CONVERTER)
    (r.work / "book.xlsx").write_bytes(b"any bytes")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    target = elsewhere / "victim.pdf"
    if link == "to-a-file":
        target.write_bytes(b"victim")
    (r.work / "final.pdf").symlink_to(target)
    res = r.run("print(vexaConvertPdf('book.xlsx', 'final.pdf'))", TMPDIR=conversion_dir or str(r.tmp))
    assert res.stdout == b"[  2 ]  final.pdf\n\n", res.stdout
    out = r.work / "final.pdf"
    assert not out.is_symlink() and out.read_bytes() == b"new pdf"
    assert listing(elsewhere) == ([] if link == "dangling" else ["victim.pdf"])
    if link == "to-a-file":
        assert target.read_bytes() == b"victim"
    assert listing(r.work) == ["book.xlsx", "final.pdf"]


@pytest.mark.parametrize("umask", [0o022, 0o077])
def test_replaced_pdf_gets_the_mode_of_a_new_file(runs, conversion_dir, umask):
    r = runs(PDF_CONVERTER)
    (r.work / "book.xlsx").write_bytes(b"any bytes")
    old = r.work / "final.pdf"
    old.write_bytes(b"old")
    old.chmod(0o640)
    res = r.run("print(vexaConvertPdf('book.xlsx', 'final.pdf'))", umask=umask, TMPDIR=conversion_dir or str(r.tmp))
    assert res.returncode == 0 and res.stdout == b"[  2 ]  final.pdf\n\n", res.stdout + res.stderr
    assert stat.S_IMODE(old.stat().st_mode) == 0o666 & ~umask
    assert old.read_bytes() == b"new pdf"


def test_pdf_that_cannot_replace_the_output_leaves_it_and_no_sibling(runs, conversion_dir):
    r = runs(PDF_CONVERTER)
    (r.work / "book.xlsx").write_bytes(b"any bytes")
    (r.work / "final.pdf").mkdir()
    (r.work / "final.pdf" / "inside").write_bytes(b"kept")
    res = r.run("print(vexaConvertPdf('book.xlsx', 'final.pdf'))", TMPDIR=conversion_dir or str(r.tmp))
    assert last_line(res) == "IsADirectoryError: [Errno 21] Is a directory: 'final.pdf'", res.stdout
    assert listing(r.work) == ["book.xlsx", "final.pdf"]
    assert listing(r.work / "final.pdf") == ["inside"]
    assert listing(conversion_dir or r.tmp) == []


# ---- full disks ----

def test_pdf_onto_a_full_disk_keeps_the_old_output(runs, small_disk):
    r = runs(PDF_CONVERTER)
    (r.work / "book.xlsx").write_bytes(b"any bytes")
    out = small_disk.path / "final.pdf"
    out.write_bytes(b"old pdf")
    small_disk.fill(leave=64 * 1024)
    res = r.run(f"print(vexaConvertPdf('book.xlsx', {str(out)!r}))", PDF_BYTES=str(512 * 1024))
    assert last_line(res) == ENOSPC_LINE.format(out), res.stdout
    assert out.read_bytes() == b"old pdf"
    assert listing(small_disk.path) == ["filler", "final.pdf"]
    assert listing(r.tmp) == []


def test_recalc_copy_back_onto_a_full_disk_keeps_the_input(runs, small_disk):
    r = runs(XLSX_CONVERTER)
    book = make_book(small_disk.path / "book.xlsx", padding=600 * 1024)
    before = book.read_bytes()
    small_disk.fill(leave=64 * 1024)
    res = r.run(f"print(vexaRecalc({str(book)!r}))")
    assert last_line(res) == ENOSPC_LINE.format(book), res.stdout
    assert book.read_bytes() == before
    assert listing(small_disk.path) == ["book.xlsx", "filler"]


def test_recalc_copies_into_a_full_temporary_directory(runs, small_disk):
    r = runs(XLSX_CONVERTER)
    book = make_book(r.work / "book.xlsx", padding=600 * 1024)
    before = book.read_bytes()
    small_disk.fill(leave=64 * 1024)
    res = r.run("print(vexaRecalcFormulas('book.xlsx', 'out.xlsx'))", TMPDIR=str(small_disk.path))
    m = re.fullmatch(r"OSError: \[Errno 28\] No space left on device: '(.*)'", last_line(res))
    assert m, res.stdout
    assert re.fullmatch(re.escape(str(small_disk.path)) + r"/tallyhub_recalc_patch_\w+/book\.xlsx", m.group(1))
    assert book.read_bytes() == before
    assert listing(r.work) == ["book.xlsx"]
    assert listing(small_disk.path) == ["filler"]


def test_patched_output_onto_a_full_disk_keeps_the_old_output(runs, small_disk):
    r = runs(XLSX_CONVERTER)
    book = make_book(r.work / "book.xlsx", padding=600 * 1024)
    out = small_disk.path / "out.xlsx"
    out.write_bytes(b"old output")
    small_disk.fill(leave=64 * 1024)
    res = r.run(f"print(vexaRecalcFormulas('book.xlsx', {str(out)!r}))")
    assert last_line(res) == ENOSPC_LINE.format(out), res.stdout
    assert out.read_bytes() == b"old output"
    assert listing(small_disk.path) == ["filler", "out.xlsx"]
    assert listing(r.tmp) == []


# The rewrite first copies the package beside itself, then libzip writes the new package beside that copy:
# a disk with less room than one copy fails in the first step, one with room for one copy in the second.
@pytest.mark.parametrize("leave", [64 * 1024, 900 * 1024], ids=["no-room-for-the-copy", "no-room-for-the-rewrite"])
@pytest.mark.parametrize("call", ["vexaSetCellValue({p!r}, 'Data', 'C1', 'text')",
                                  "vexaSetRangeValues({p!r}, 'Data', 'A2:B2', [[1, 'x']])"],
                         ids=["cell", "range"])
def test_cell_edit_on_a_full_disk_leaves_the_package(runs, small_disk, leave, call):
    r = runs(XLSX_CONVERTER)
    book = make_book(small_disk.path / "book.xlsx", padding=600 * 1024)
    before = book.read_bytes()
    small_disk.fill(leave=leave)
    res = r.run("print(" + call.format(p=str(book)) + ")")
    assert last_line(res) == ENOSPC_LINE.format(book), res.stdout
    assert book.read_bytes() == before
    assert listing(small_disk.path) == ["book.xlsx", "filler"]


def test_streamed_cell_edit_with_a_full_temporary_directory_leaves_the_package(runs, small_disk):
    # A sheet of some megabytes is edited as a stream, its new part deflated into the temporary directory.
    r = runs(XLSX_CONVERTER)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in range(1, 40001):
        ws.cell(row, 1, row * 0.37)
        ws.cell(row, 2, f"text {row}")
    book = r.work / "book.xlsx"
    wb.save(book)
    before = book.read_bytes()
    small_disk.fill(leave=64 * 1024)
    res = r.run("print(vexaSetCellValue('book.xlsx', 'Data', 'C5', 'x'))", TMPDIR=str(small_disk.path))
    assert last_line(res).startswith("OSError: [Errno 28] No space left on device"), res.stdout
    assert book.read_bytes() == before
    assert listing(r.work) == ["book.xlsx"]
    assert listing(small_disk.path) == ["filler"]


def test_result_onto_a_full_disk_fails_with_the_flush_status(runner_bin, small_disk):
    small_disk.fill(leave=0)
    with open(small_disk.path / "result.txt", "wb") as out:
        p = subprocess.run([str(runner_bin)], input=b"print('x' * 100000)", stdout=out, stderr=subprocess.PIPE,
                           timeout=60)
    assert p.returncode == 120
    assert p.stderr.decode() == "runner: the result could not be written to standard output: [Errno 28] No space left on device\n"
