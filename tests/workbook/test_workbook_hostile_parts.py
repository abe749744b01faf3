"""Packages of a few MB whose parts inflate to hundreds of MiB: a cell edit streams past the blanks with
bounded memory, and every part that must be read whole is refused by name, the package left as it was."""
import os
import subprocess
import sys
import zipfile

import pytest

from workbook_support import NS_MAIN, calls, minimal_parts  # noqa: F401

MiB = 1 << 20
SHEET_PART = "xl/worksheets/sheet1.xml"
FORMULA_SHEET = f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>'
CALC_CHAIN = f'<calcChain xmlns="{NS_MAIN}"><c r="A1" i="1"/></calcChain>'


def write_hostile(path, parts, part, head, tail, blanks):
    """Writes parts, then part as head + blanks spaces + tail, deflated as it is written (never held)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in parts.items():
            if name != part:
                z.writestr(name, data)
        with z.open(part, "w", force_zip64=True) as f:
            f.write(head.encode())
            chunk = b" " * MiB
            for _ in range(blanks // MiB):
                f.write(chunk)
            f.write(b" " * (blanks % MiB))
            f.write(tail.encode())
    return path


def peak_run(runner, script, env=None):
    """Runs the runner in a fresh child process, whose own peak is small: Linux carries the high-water mark
    across exec, so the runner's figure would otherwise start at this test process's. (stdout, peak KiB)."""
    probe = ("import resource, subprocess, sys\n"
             "p = subprocess.run([sys.argv[1]], input=sys.stdin.buffer.read(), capture_output=True)\n"
             "sys.stdout.write(p.stdout.decode() + p.stderr.decode())\n"
             "print('peak', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    out = subprocess.run(["/usr/bin/python3", "-c", probe, str(runner)], input=script.encode(), capture_output=True,
                         env=env, timeout=600, check=True).stdout.decode()
    return out, int(out.rsplit("peak ", 1)[1])


def test_edit_streams_past_a_gib_of_blanks_with_bounded_memory(runner_bin, tmp_path):
    """A 1 GiB run of blanks between rows 1 and 3 used to be held (and copied) several times over; the
    range edit takes rows 1 to 3 with the run between them, the cell edit the row after it."""
    head = f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
    tail = '<row r="3"><c r="A3"><v>3</v></c></row></sheetData></worksheet>'
    blanks = 1 << 30
    book = write_hostile(tmp_path / "book.xlsx", minimal_parts(""), SHEET_PART, head, tail, blanks)
    assert book.stat().st_size < 8 * MiB
    p = repr(str(book))
    env = dict(os.environ, TMPDIR=str(tmp_path))
    out, peak = peak_run(runner_bin, f"print(vexaSetRangeValues({p}, 'Data', 'A1:B3', [[1, 2], [3, 4], [5, 6]]))\n"
                                     f"print(vexaSetCellValue({p}, 'Data', 'C3', 'x'))\n", env)
    assert out.count(str(book)) == 2, out
    assert peak < 400 * 1024, f"peak resident set {peak} KiB"
    want_head = (f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>'
                 '</row>').encode()
    want_tail = ('<row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>4</v></c></row><row r="3"><c r="A3"><v>5</v></c>'
                 '<c r="B3"><v>6</v></c><c r="C3" t="inlineStr"><is><t>x</t></is></c></row></sheetData>'
                 '</worksheet>').encode()
    with zipfile.ZipFile(book) as z:
        assert z.getinfo(SHEET_PART).file_size == len(want_head) + blanks + len(want_tail)
        with z.open(SHEET_PART) as f:
            assert f.read(len(want_head)) == want_head
            left = blanks
            while left:
                piece = f.read(min(left, 16 * MiB))
                assert piece.strip(b" ") == b"", "the blank run changed"
                left -= len(piece)
            assert f.read() == want_tail
    assert sorted(os.listdir(tmp_path)) == ["book.xlsx"]  # no spill or temporary file left


def _after_root_tag(text):
    cut = text.index(">") + 1
    return text[:cut], text[cut:]


# (part, sheet XML): the part gets 257 MiB of blanks after its root's start tag. Setting A1 removes a
# formula, so the calculation chain goes and the workbook's relationships and content types are read.
REFUSED = [
    ("xl/workbook.xml", FORMULA_SHEET),
    ("xl/_rels/workbook.xml.rels", FORMULA_SHEET),
    ("[Content_Types].xml", FORMULA_SHEET),
    # A comment sends the edit to the whole tree, which must hold the sheet's part.
    (SHEET_PART, FORMULA_SHEET.replace("<sheetData>", "<!-- note --><sheetData>")),
]


@pytest.mark.parametrize("part, sheet", REFUSED, ids=[c[0] for c in REFUSED])
def test_parts_read_whole_are_refused_by_name(calls, tmp_path, part, sheet):
    parts = minimal_parts(sheet, extra={"xl/calcChain.xml": CALC_CHAIN})
    head, tail = _after_root_tag(parts[part])
    book = write_hostile(tmp_path / "book.xlsx", parts, part, head, tail, 257 * MiB)
    before = book.read_bytes()
    got = calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 5)", env={"TMPDIR": str(tmp_path)})
    assert got == [("RuntimeError", f"Refusing part {part} of {book}: it inflates to more than 256 MiB")]
    assert book.read_bytes() == before
    assert os.listdir(tmp_path) == ["book.xlsx"]


def test_recalc_formulas_refuses_a_hostile_input_part(calls, tmp_path):
    """The office reads the part (slowly, but it does); the patch then refuses to hold it, naming the
    caller's package rather than its private copy, and the patch directory goes."""
    head, tail = _after_root_tag(FORMULA_SHEET)
    book = write_hostile(tmp_path / "book.xlsx", minimal_parts(FORMULA_SHEET), SHEET_PART, head, tail, 257 * MiB)
    before = book.read_bytes()
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    got = calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path / "t"), "TMPDIR": str(tmpdir)})
    assert got == [("RuntimeError", f"Refusing part {SHEET_PART} of {book}: it inflates to more than 256 MiB")]
    assert book.read_bytes() == before
    assert os.listdir(tmpdir) == []


def test_full_disk_under_the_spill_file_is_raised(calls, tmp_path, small_tmpfs):
    """An 8 MiB blank run inside the edited rows goes to the spill file in the temporary directory: when that
    is full, the edit fails with the system's error, not with a fallback that holds the part."""
    head = f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row>'
    tail = '<row r="3"><c r="A3"><v>3</v></c></row></sheetData></worksheet>'
    book = write_hostile(tmp_path / "book.xlsx", minimal_parts(""), SHEET_PART, head, tail, 8 * MiB)
    before = book.read_bytes()
    got = calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 5)", env={"TMPDIR": str(small_tmpfs)})
    assert got[0][0] == "OSError" and got[0][1].startswith("[Errno 28] No space left on device"), got
    assert book.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["book.xlsx", "small"] and os.listdir(small_tmpfs) == []
