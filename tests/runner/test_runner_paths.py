"""Path arguments of the package operations: names that are not UTF-8, bytes and path objects, through the built runner."""
import os
import re
import zipfile
from pathlib import Path

import openpyxl
import pytest

NAME = b"caf\xe9.xlsx"  # Latin-1 bytes: no UTF-8 text names this file

# How a script comes by the path of the file in folder: as os.listdir gives it, as bytes, as a path object.
KINDS = {
    "listdir": "os.path.join({d!r}, os.listdir({d!r})[0])",
    "bytes": "os.path.join(os.fsencode({d!r}), os.listdir(os.fsencode({d!r}))[0])",
    "pathlib": "__import__('pathlib').Path({d!r}, os.listdir({d!r})[0])",
}


def make_book(path_bytes):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"] = 2, "=A1*3"
    wb.save(os.fsdecode(path_bytes))
    return path_bytes


def lines(r):
    """The script's printed lines without their prefixes."""
    return [line.split("]  ", 1)[1] for line in r.stdout.decode().splitlines() if "]  " in line]


@pytest.fixture
def folder(tmp_path):
    d = tmp_path / "in"
    d.mkdir()
    return d


@pytest.mark.parametrize("kind", KINDS)
def test_cell_edits_take_every_path_form(run, folder, kind):
    book = make_book(os.fsencode(folder) + b"/" + NAME)
    p = KINDS[kind].format(d=str(folder))
    r = run(f"p = {p}\n"
            f"print(ascii(vexaSetCellValue(p, 'Data', 'C1', 'x')))\n"
            f"print(ascii(vexaSetRangeValues(p, 'Data', 'A2:B2', [[5, 'y']])))\n")
    want = ascii(os.fsdecode(book))
    assert lines(r) == [want, want], r.stdout + r.stderr
    ws = openpyxl.load_workbook(os.fsdecode(book))["Data"]
    assert (ws["C1"].value, ws["A2"].value, ws["B2"].value) == ("x", 5, "y")
    assert os.listdir(os.fsencode(folder)) == [NAME]


CALLS = [
    "vexaRecalc(p)", "vexaRecalcFormulas(p)", "vexaRecalcFormulas(p, p + {s})", "vexaConvertPdf(p, {s})",
    "vexaConvertSheetPdf(p, 'Data', {s})", "vexaSetCellValue(p, 'Data', 'A1', 1)",
    "vexaSetRangeValues(p, 'Data', 'A1:A1', [[1]])",
]


# The folder holds a file named with the byte; each call asks for that name with "x" in front.
MISSING = {
    "listdir": ("os.path.join({d!r}, 'x' + os.listdir({d!r})[0])", "'.pdf'"),
    "bytes": ("os.path.join(os.fsencode({d!r}), b'x' + os.listdir(os.fsencode({d!r}))[0])", "b'.pdf'"),
}


@pytest.mark.parametrize("kind", MISSING)
def test_missing_file_is_named_as_the_host_names_it(run, folder, kind):
    make_book(os.fsencode(folder) + b"/" + NAME)
    p, suffix = MISSING[kind]
    script = f"p = {p.format(d=str(folder))}\n" + "".join(
        f"try:\n    {c.format(s=suffix)}\nexcept Exception as e:\n    print(type(e).__name__, ascii(str(e)))\n"
        for c in CALLS)
    r = run(script)
    missing = ascii("Input file not found: " + os.fsdecode(os.fsencode(folder) + b"/x" + NAME))
    assert lines(r) == [f"FileNotFoundError {missing}"] * len(CALLS), r.stdout + r.stderr


# Records each input argument, writes the converted file under the byte name into --outdir.
RECORDING_CONVERTER = r'''printf "%s\n" "$9" >> "$CAPTURE"
if [ "$6" = pdf ]; then printf 'new pdf' > "$8/$(printf 'caf\351.pdf')"; else cp "$IN" "$8/$(printf 'caf\351.xlsx')"; fi
'''


def test_office_gets_a_file_url_for_a_name_that_is_not_utf8(install_tree, tmp_path, folder):
    tree = install_tree()
    tree.fake("resources/office_lin/program/soffice", RECORDING_CONVERTER)
    book = make_book(os.fsencode(folder) + b"/" + NAME)
    capture = tmp_path / "args"
    out = os.fsencode(tmp_path) + b"/out/" + b"caf\xe9.pdf"
    r = tree.run(f"p = {KINDS['bytes'].format(d=str(folder))}\n"
                 f"print(ascii(vexaRecalc(p)))\n"
                 f"print(ascii(vexaConvertPdf(p, {out!r})))\n",
                 env={"CAPTURE": str(capture), "IN": os.fsdecode(book), "TMPDIR": str(tmp_path),
                      "TEMP": str(tmp_path)})
    assert lines(r) == [ascii(os.fsdecode(book)), ascii(os.fsdecode(out))], r.stdout + r.stderr
    url = "file://" + re.sub(r"[^A-Za-z0-9/._~-]", lambda m: "%%%02X" % ord(m.group()), str(folder)) + "/caf%E9.xlsx"
    assert capture.read_text().splitlines() == [url, url]  # the recalculation, then the export
    assert Path(os.fsdecode(out)).read_bytes() == b"new pdf"


def test_real_office_recalculates_and_exports_names_that_are_not_utf8(run, tmp_path, folder):
    book = make_book(os.fsencode(folder) + b"/" + NAME)
    patched = os.fsencode(tmp_path) + b"/out/patched-\xe9.xlsx"
    pdf = os.fsencode(tmp_path) + b"/out/sheet-\xe9.pdf"
    r = run(f"p = {KINDS['listdir'].format(d=str(folder))}\n"
            f"print(ascii(vexaRecalcFormulas(os.fsencode(p), __import__('pathlib').Path(os.fsdecode({patched!r})))))\n"
            f"print(ascii(vexaConvertSheetPdf(p, 'Data', {pdf!r})))\n",
            env={"TMPDIR": str(tmp_path), "TEMP": str(tmp_path)})
    assert lines(r) == [ascii(os.fsdecode(patched)), ascii(os.fsdecode(pdf))], r.stdout + r.stderr
    with zipfile.ZipFile(os.fsdecode(patched)) as z:
        assert re.search(r'<c r="B1"[^>]*><f>A1\*3</f><v>6</v>', z.read("xl/worksheets/sheet1.xml").decode())
    assert Path(os.fsdecode(pdf)).read_bytes().startswith(b"%PDF")
