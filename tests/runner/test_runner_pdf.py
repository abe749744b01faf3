"""PDF export of a workbook and of one sheet: fake converters for the exact paths, the real suite for the PDFs."""
import datetime
import os
import re
import shutil
import socket
import subprocess
import time
import zipfile
from pathlib import Path

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Font, PatternFill
from openpyxl.packaging.relationship import Relationship
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.workbook.external_link.external import ExternalLink
from openpyxl.workbook.properties import CalcProperties
from openpyxl.worksheet.table import Table, TableColumn, TableFormula, TableStyleInfo
from openpyxl.xml.functions import fromstring, tostring

# Records its arguments, keeps a copy of the input, writes "<stem>.pdf" into --outdir.
CONVERTER = r'''printf "%s\n" "$@" > "$CAPTURE/args"
cp "$9" "$CAPTURE/"
name=$(basename "$9")
printf '%%PDF-fake %s' "$name" > "$8/${name%.*}.pdf"
'''

WHOLE = "print(vexaConvertPdf({src!r}, {out!r}))"
SHEET = "print(vexaConvertSheetPdf({src!r}, {sheet!r}, {out!r}))"


def make_book(path):
    wb = openpyxl.Workbook()
    other = wb.active
    other.title = "Other"
    other["A1"] = "omega"
    other["A2"] = 7
    data = wb.create_sheet("Data")
    data["A1"] = "alpha"
    data["A1"].font = Font(bold=True)
    data["B2"] = 42
    data["C3"] = "=B2*2"
    data["D4"] = "=Other!A2*3"
    data.merge_cells("A5:B5")
    data["A5"] = "merged"
    data.column_dimensions["B"].width = 30
    data.column_dimensions.group("E", "G", hidden=False)
    data.column_dimensions["E"].width = 20
    data.row_dimensions[2].height = 40
    data.row_dimensions[9].hidden = True
    wb.save(path)
    return path


# A value of each kind the library reads from a sheet: (cell, value written).
KINDS = [("A1", "alpha"), ("B1", 42), ("C1", 1.5), ("D1", True), ("E1", False), ("A2", "=B1*2"),
         ("B2", "=Other!A1*3"), ("A3", datetime.datetime(2024, 5, 6, 7, 8, 9)), ("B3", datetime.date(2024, 1, 2)),
         ("C3", datetime.time(10, 11)), ("A4", "#N/A"), ("B5", "="), ("F9", "far"), ("Y40", "last")]


def make_styled_to_the_end(path):
    """A sheet as some producers (WPS Office among them) write one formatted to its end: a few values of
    each kind, a merged range, a text beginning with "=" stored as text, and styled empty cells down to row
    1,048,576 across 25 columns."""
    wb = openpyxl.Workbook()
    wb.active.title = "Other"
    wb.active["A1"] = 5
    ws = wb.create_sheet("Data")
    for ref, value in KINDS:
        ws[ref] = value
    ws.merge_cells("A6:C7")
    ws["A6"] = "merged"
    ws["A5"] = "=not a formula"
    ws["A5"].data_type = "s"
    fill = PatternFill("solid", fgColor="FFFF00")
    for row in (41, 1048576):
        for column in range(1, 26):
            ws.cell(row, column).fill = fill
    ws.column_dimensions["B"].width = 30
    ws.row_dimensions[2].height = 40
    wb.save(path)
    return path


def held_values(ws):
    """{(row, column): value} of the cells a loaded sheet holds that have a value."""
    return {at: cell.value for at, cell in ws._cells.items() if cell.value is not None}


class Fake:
    def __init__(self, tree, tmp_path, body=CONVERTER):
        self.tree = tree
        tree.fake("resources/office_lin/program/soffice", body)
        self.capture = tmp_path / "capture"
        self.tmp = tmp_path / "tmp"
        self.work = tmp_path / "work"
        for d in (self.capture, self.tmp, self.work):
            d.mkdir()

    def run(self, script, timeout=120):
        return self.tree.run(script, env={"CAPTURE": str(self.capture), "TMPDIR": str(self.tmp)},
                             cwd=self.work, timeout=timeout)

    def args(self):
        p = self.capture / "args"
        return p.read_text().splitlines() if p.exists() else None


@pytest.fixture
def fake(install_tree, tmp_path):
    return lambda body=CONVERTER: Fake(install_tree(), tmp_path, body)


def test_export_runs_soffice_on_the_absolute_input_in_a_private_directory(fake):
    f = fake()
    (f.work / "-dash.xlsx").write_bytes(b"any bytes")
    r = f.run(WHOLE.format(src="-dash.xlsx", out="out/new/final.pdf"))
    assert r.stdout == b"[  2 ]  out/new/final.pdf\n\n"
    args = f.args()
    assert args[:7] == ["--headless", "--nologo", "--nolockcheck", "--nodefault", "--convert-to", "pdf", "--outdir"]
    assert Path(args[7]).parent == f.tmp and Path(args[7]).name.startswith("vexa_pdf_")
    assert args[8:] == [str(f.work / "-dash.xlsx")]
    assert (f.work / "out/new/final.pdf").read_bytes() == b"%PDF-fake -dash.xlsx"
    assert list(f.tmp.iterdir()) == []


def test_export_replaces_the_output_and_leaves_the_inputs_own_pdf(fake):
    f = fake()
    (f.work / "report.v2.xlsx").write_bytes(b"any bytes")
    (f.work / "report.v2.pdf").write_bytes(b"keep")
    (f.work / "final.pdf").write_bytes(b"old")
    r = f.run(WHOLE.format(src="report.v2.xlsx", out="final.pdf"))
    assert r.stdout == b"[  2 ]  final.pdf\n\n"
    assert (f.work / "final.pdf").read_bytes() == b"%PDF-fake report.v2.xlsx"
    assert (f.work / "report.v2.pdf").read_bytes() == b"keep"


FAILURES = [
    ("echo bad thing >&2; exit 5\n", re.escape("RuntimeError: bad thing\n\n")),
    ("exit 5\n", re.escape("RuntimeError: LibreOffice PDF conversion failed\n")),
    ("echo converted; echo warn >&2\n",
     r"RuntimeError: PDF not found: {tmp}/vexa_pdf_\w+/book\.pdf\nstdout:\nconverted\n\nstderr:\nwarn\n\n"),
]


@pytest.mark.parametrize("op", ["whole", "sheet"])
@pytest.mark.parametrize("body,message", FAILURES, ids=["failed-with-stderr", "failed-silently", "no-pdf"])
def test_failed_conversion_leaves_the_output_and_no_directories(fake, op, body, message):
    f = fake(body)
    make_book(f.work / "book.xlsx")
    (f.work / "final.pdf").write_bytes(b"old")
    script = (WHOLE if op == "whole" else SHEET).format(src="book.xlsx", sheet="Data", out="final.pdf")
    r = f.run(script)
    assert r.returncode == 0
    text = r.stdout.decode()
    assert text.startswith("Traceback (most recent call last):\n")
    assert re.search(message.replace("{tmp}", re.escape(str(f.tmp))) + "$", text), text
    assert (f.work / "final.pdf").read_bytes() == b"old"
    assert list(f.tmp.iterdir()) == []


# The save of the sheet's copy fails right after tempfile made its temporary file, before openpyxl listed it.
# Meanwhile another thread of the script saves a workbook of its own: its temporary file is made and opened
# after the copy's save began, and still being written when that save fails.
SAVE_FAILS_BESIDE_A_THREAD = """import threading
import openpyxl.worksheet._writer as writer
script_thread = threading.get_ident()
writing, failed = threading.Event(), threading.Event()
top = writer.WorksheetWriter.write_top
def write_top(self):
    if threading.get_ident() != script_thread:
        writing.set()
        failed.wait(60)
    top(self)
writer.WorksheetWriter.write_top = write_top
def own_save():
    wb = openpyxl.Workbook()
    wb.active["A1"] = "kept"
    wb.save("own.xlsx")
other = threading.Thread(target=own_save)
make = writer.NamedTemporaryFile
def held(*args, **kwargs):
    made = make(*args, **kwargs)
    if threading.get_ident() == script_thread:
        other.start()
        writing.wait(60)
        raise RuntimeError("the copy's save stopped")
    return made
writer.NamedTemporaryFile = held
try:
    vexaConvertSheetPdf("book.xlsx", "Data", "one.pdf")
except RuntimeError as e:
    print(e)
failed.set()
other.join()
print(openpyxl.load_workbook("own.xlsx").active["A1"].value)
"""


def test_a_failed_sheet_save_removes_its_own_temporary_file_and_no_other_threads(fake):
    f = fake()
    make_book(f.work / "book.xlsx")
    r = f.run(SAVE_FAILS_BESIDE_A_THREAD)
    assert (r.returncode, r.stdout, r.stderr) == (0, b"[ 30 ]  the copy's save stopped\n[ 33 ]  kept\n\n", b"")
    assert list(f.tmp.iterdir()) == []
    assert f.args() is None and not (f.work / "one.pdf").exists()


@pytest.mark.parametrize("script,last_line", [
    (WHOLE.format(src="nothere.xlsx", out="o.pdf"), "FileNotFoundError: Input file not found: nothere.xlsx"),
    (SHEET.format(src="nothere.xlsx", sheet="Data", out="o.pdf"),
     "FileNotFoundError: Input file not found: nothere.xlsx"),
    (SHEET.format(src="book.xlsx", sheet="data", out="o.pdf"), "ValueError: Sheet not found: data"),
    (SHEET.format(src="junk.xlsx", sheet="Data", out="o.pdf"), "zipfile.BadZipFile: File is not a zip file"),
    # A chart sheet holds no values to copy.
    (SHEET.format(src="charts.xlsx", sheet="Chart", out="o.pdf"), "ValueError: Sheet not found: Chart"),
], ids=["whole-missing-input", "sheet-missing-input", "sheet-name-case-differs", "sheet-unreadable-workbook",
        "sheet-is-a-chart-sheet"])
def test_refused_before_any_directory_or_soffice_run(fake, script, last_line):
    f = fake()
    make_book(f.work / "book.xlsx")
    charts = openpyxl.load_workbook(f.work / "book.xlsx")
    chart_sheet_before_report(charts)
    charts.save(f.work / "charts.xlsx")
    (f.work / "junk.xlsx").write_bytes(b"not a zip")
    r = f.run(script)
    assert r.stdout.decode().endswith(last_line + "\n\n"), r.stdout
    assert f.args() is None
    assert list(f.tmp.iterdir()) == []
    assert not (f.work / "o.pdf").exists()


def test_sheet_export_from_a_finaliser_at_the_end_fails_where_and_as_the_library_does(fake):
    # openpyxl imports inside load_workbook (its modules, the codec of the package's names), which fails once
    # the interpreter is finalising: the export holds the library from the start, so the failure is the
    # library's own, frame for frame, as under the host.
    late = ("class Late:\n"
            "    def __del__(self):\n"
            "        {call}\n"
            "late = Late()")
    f = fake()
    make_book(f.work / "book.xlsx")
    host = subprocess.run(["/usr/bin/python3", "-c", "import openpyxl\n" +
                           late.format(call="openpyxl.load_workbook('book.xlsx')")],
                          capture_output=True, cwd=f.work, timeout=60)
    ours = f.run(late.format(call="vexaConvertSheetPdf('book.xlsx', 'Data', 'late.pdf')"))

    def library_frames_and_error(stderr):
        lines = stderr.decode().splitlines()
        return [line for line in lines if "/openpyxl/" in line], lines[-1]

    frames, error = library_frames_and_error(host.stderr)
    assert frames and error.startswith(("ImportError: ", "LookupError: "))  # an import or a codec not loaded yet
    assert library_frames_and_error(ours.stderr) == (frames, error)
    assert (ours.returncode, ours.stdout) == (host.returncode, b"OK\n") == (0, b"OK\n")
    assert f.args() is None and list(f.tmp.iterdir()) == []


def test_sheet_copy_holds_values_formulas_and_sizes_only(fake):
    f = fake()
    make_book(f.work / "book.xlsx")
    r = f.run(SHEET.format(src="book.xlsx", sheet="Data", out="sheet.pdf"))
    assert r.stdout == b"[  2 ]  sheet.pdf\n\n"
    copied_from = Path(f.args()[-1])
    assert copied_from.name == "book.xlsx"
    assert copied_from.parent.name.startswith("tallyhub_sheet_pdf_") and copied_from.parent.parent == f.tmp
    assert list(f.tmp.iterdir()) == []

    copy = openpyxl.load_workbook(f.capture / "book.xlsx")
    # The other sheet goes along, hidden, with its values alone, for the formulas that read it.
    assert copy.sheetnames == ["Other", "Data"]
    assert [s.sheet_state for s in copy.worksheets] == ["hidden", "visible"] and copy.active.title == "Data"
    other = copy["Other"]
    assert held_values(other) == {(1, 1): "omega", (2, 1): 7}
    assert not other.column_dimensions and not other.row_dimensions
    ws = copy["Data"]
    source = openpyxl.load_workbook(f.work / "book.xlsx")["Data"]
    assert list(ws.iter_rows(values_only=True)) == list(source.iter_rows(values_only=True))
    assert ws["C3"].value == "=B2*2" and ws["D4"].value == "=Other!A2*3"
    assert ws.column_dimensions["B"].width == 30
    # A width recorded for the span E:G lands on E alone.
    assert ws.column_dimensions["E"].width == 20
    assert (ws.column_dimensions["E"].min, ws.column_dimensions["E"].max) == (5, 5)
    assert "F" not in ws.column_dimensions
    assert ws.row_dimensions[2].height == 40
    assert not ws.merged_cells.ranges
    assert not ws["A1"].font.b
    assert not ws.row_dimensions[9].hidden


def test_sheet_copy_holds_the_cells_with_values_not_the_grid_to_the_last_styled_row(fake):
    f = fake()
    make_styled_to_the_end(f.work / "wide.xlsx")
    r = f.run(SHEET.format(src="wide.xlsx", sheet="Data", out="wide.pdf"), timeout=60)
    assert r.stdout == b"[  2 ]  wide.pdf\n\n", r.stdout
    copy = openpyxl.load_workbook(f.capture / "wide.xlsx")["Data"]
    source = openpyxl.load_workbook(f.work / "wide.xlsx")["Data"]
    assert held_values(copy) == held_values(source)
    # Each kind as the source holds it: the text beginning with "=" stays a text.
    assert [copy[ref].data_type for ref in ("A1", "B1", "D1", "A2", "A3", "A4", "A5", "B5")] == \
        ["s", "n", "b", "f", "d", "e", "s", "s"]
    assert copy.max_row == 40 and copy.max_column == 25
    assert copy.column_dimensions["B"].width == 30 and copy.row_dimensions[2].height == 40
    assert not copy.merged_cells.ranges and not copy["A41"].has_style


def pdf_text(path):
    return subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True, text=True).stdout


def test_real_exports_of_a_workbook_and_of_one_sheet(run, tmp_path):
    make_book(tmp_path / "book.xlsx")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    script = (WHOLE.format(src="book.xlsx", out="all/book-all.pdf") + "\n" +
              SHEET.format(src="book.xlsx", sheet="Data", out="one.pdf"))
    r = run(script, cwd=tmp_path, env={"TMPDIR": str(tmp)})
    assert r.stdout == b"[  2 ]  all/book-all.pdf\n[  3 ]  one.pdf\n\n", r.stdout
    whole = pdf_text(tmp_path / "all/book-all.pdf")
    assert "omega" in whole and "alpha" in whole and "84" in whole and "21" in whole
    one = pdf_text(tmp_path / "one.pdf")
    # =Other!A2*3 computes as in the workbook, from the other sheet that the PDF does not show.
    assert "alpha" in one and "42" in one and "84" in one and "merged" in one and "21" in one
    assert "omega" not in one
    assert list(tmp.iterdir()) == []


def test_real_export_of_a_sheet_styled_to_its_last_row(run, tmp_path):
    make_styled_to_the_end(tmp_path / "wide.xlsx")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    r = run(SHEET.format(src="wide.xlsx", sheet="Data", out="wide.pdf"), cwd=tmp_path, env={"TMPDIR": str(tmp)},
            timeout=60)
    assert r.stdout == b"[  2 ]  wide.pdf\n\n", r.stdout
    words = pdf_text(tmp_path / "wide.pdf").split()
    for word in ("alpha", "42", "1.5", "TRUE", "FALSE", "84", "2024-01-02", "10:11:00", "#N/A", "merged", "far",
                 "last"):
        assert word in words, (word, words)
    assert list(tmp.iterdir()) == []


# Passes the conversion on to the system's office, keeping a copy of the file it converts.
PASS_ON = 'cp "$9" "$CAPTURE/"\nexec {soffice} "$@"\n'


def chart_sheet_before_report(wb):
    chart = BarChart()
    chart.add_data(Reference(wb["Data"], min_col=1, min_row=1, max_row=1))
    wb.create_chartsheet("Chart").add_chart(chart)


class Text(str):
    """A text that the sheet holds as a text, whatever it begins with."""


class Array(tuple):
    """An array formula (formula text, the range it spans)."""


def put(ws, cells):
    for ref, value in cells.items():
        if isinstance(value, Array):
            ws[ref], over = value
            ws.formula_attributes[ref] = {"t": "array", "ref": over}
            continue
        ws[ref] = str(value) if isinstance(value, Text) else value
        if isinstance(value, Text):
            ws[ref].data_type = "s"


# The book: a sheet "Data" (A1 5, B1 7, C1 11, D1 a text the PDF must not show) with the case's "data", a
# chart sheet after it where the case says "chart", then the sheet exported ("Report" unless the case gives
# a "title") with 1, 2, 3 in A1:A3, 10, 20, 30 in B1:B3 and the case's "cells"; the case's "names" are
# (name, the title of the sheet it is scoped to or None, value), and its "later" sheets (title: cells) follow
# the one exported. The texts that the PDF shows.
COPY_KINDS = [
    pytest.param(dict(cells={"D1": Text("=== Totals ==="), "E1": "=ISTEXT(D1)"}), ["=== Totals ===", "TRUE"],
                 id="text-beginning-with-equals"),
    pytest.param(dict(cells={"D1": Text("=A2 plus tax")}), ["=A2 plus tax"], id="text-reading-as-a-formula"),
    pytest.param(dict(cells={"D1": Text("#N/A"), "E1": '=IF(ISTEXT(D1),"a text","no text")'}), ["a text"],
                 id="text-reading-as-an-error"),
    pytest.param(dict(cells={"D1": Array(("=SUM(A1:A3*B1:B3)", "D1"))}), ["140"], id="array-formula"),
    pytest.param(dict(cells={"D1": Array(("=A1:A3*B1:B3+0.5", "D1:D3"))}), ["10.5", "40.5", "90.5"],
                 id="array-formula-over-a-range"),
    pytest.param(dict(cells={"D1": "=Data!A1*3"}), ["15"], id="cross-sheet-formula"),
    pytest.param(dict(data={"E1": Text("=x on Data")}, cells={"D1": "=Data!E1"}), ["=x on Data"],
                 id="text-read-from-another-sheet"),
    pytest.param(dict(names=[("Rate", None, "Data!$A$1")], cells={"D1": "=Rate*2+0.25"}), ["10.25"],
                 id="defined-name"),
    # The same name scoped to two sheets past a chart sheet: each keeps its own sheet, and the exported one
    # its position.
    pytest.param(dict(chart=True, names=[("Scale", "Data", "Data!$B$1"), ("Scale", "Report", "Data!$C$1")],
                      data={"F1": "=Scale*1000"},
                      cells={"D1": "=Scale*100", "D2": "=_xlfn.SHEET()*100", "D3": "=_xlfn.SHEETS()+0.125"}),
                 ["1100", "300", "3.125"], id="sheet-scoped-names-and-positions-past-a-chart-sheet"),
    # The sheet exported between others: the later ones read it and have the names scoped to them, and it has
    # one of its own, so that the exported sheet moved from its place shows otherwise.
    pytest.param(dict(later={"Later": {"A1": "=Report!A3*Scale+_xlfn.SHEET()"},
                             "Last": {"A1": "=Report!A2*Scale+_xlfn.SHEET()"}},
                      names=[("Scale", "Later", "Data!$B$1"), ("Scale", "Last", "Data!$C$1"),
                             ("Scale", "Report", "Data!$A$1")],
                      cells={"D1": "=Later!A1", "D2": "=Last!A1", "D3": "=Scale*100+_xlfn.SHEET()"}),
                 ["24", "26", "502"], id="sheet-before-later-ones-with-names-scoped-to-them"),
    # A new book's own first sheet is "Sheet": a sheet titled so in another case keeps its title.
    pytest.param(dict(title="sheet", cells={"D1": "=sheet!A3*1000"}), ["3000"], id="sheet-titled-as-a-new-books-own"),
    # Guards: the print area stays out, as the rest of the page set-up does.
    pytest.param(dict(print_area="A1:B2", cells={"D3": "beyond the area"}), ["beyond the area"],
                 id="print-area-left-out"),
]


def make_kind_book(path, case):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    put(data, {"A1": 5, "B1": 7, "C1": 11, "D1": "not shown", **case.get("data", {})})
    if case.get("chart"):
        chart_sheet_before_report(wb)
    title = case.get("title", "Report")
    ws = wb.create_sheet(title)
    put(ws, {"A1": 1, "A2": 2, "A3": 3, "B1": 10, "B2": 20, "B3": 30, **case["cells"]})
    ws.column_dimensions["D"].width = 30
    if "print_area" in case:
        ws.print_area = case["print_area"]
    for later, cells in case.get("later", {}).items():
        put(wb.create_sheet(later), cells)
    for name, scope, value in case.get("names", []):
        local = None if scope is None else wb.sheetnames.index(scope)
        wb.defined_names.append(DefinedName(name, localSheetId=local, attr_text=value))
    wb.save(path)
    return title


def typed_cells(ws):
    return {at: (cell.value, cell.data_type) for at, cell in ws._cells.items() if cell.value is not None}


def scoped_names(wb):
    """{(name, title of the sheet it is scoped to or None): value} of a loaded workbook."""
    return {(d.name, None if d.localSheetId is None else wb._sheets[d.localSheetId].title): d.value
            for d in wb.defined_names.definedName}


@pytest.mark.parametrize("case,shown", COPY_KINDS)
def test_sheet_copy_keeps_each_kind_and_the_pdf_shows_what_the_workbook_computes(fake, case, shown):
    f = fake(PASS_ON.format(soffice=shutil.which("soffice")))
    title = make_kind_book(f.work / "kinds.xlsx", case)
    r = f.run(SHEET.format(src="kinds.xlsx", sheet=title, out="kinds.pdf"), timeout=180)
    assert r.stdout == b"[  2 ]  kinds.pdf\n\n", r.stdout

    source = openpyxl.load_workbook(f.work / "kinds.xlsx")
    copy = openpyxl.load_workbook(f.capture / "kinds.xlsx")
    # Every worksheet with its cells of their own kinds and its array formulas, the others hidden; an empty
    # hidden worksheet for a chart sheet, and the names scoped to the sheets of the same titles.
    assert copy.sheetnames == source.sheetnames
    assert copy.worksheets == copy._sheets
    for ws in source.worksheets:
        assert typed_cells(copy[ws.title]) == typed_cells(ws), ws.title
        assert copy[ws.title].formula_attributes == ws.formula_attributes, ws.title
        assert copy[ws.title].sheet_state == ("visible" if ws.title == title else "hidden")
    for chart in source.chartsheets:
        assert not copy[chart.title]._cells and copy[chart.title].sheet_state == "hidden"
    assert copy.active.title == title
    assert scoped_names(copy) == scoped_names(source)
    assert copy[title].print_area is None

    text = pdf_text(f.work / "kinds.pdf")
    for part in shown:
        assert part in text, (part, text)
    assert "not shown" not in text
    assert list(f.tmp.iterdir()) == []


def sales_table(ws, twice=False, headerless=False):
    """The table Sales at A1 of ws: Item and Amount (pen 10, ink 20, pad 40), a totals row, and with twice a
    calculated column Twice; with headerless, the three rows alone, with neither header nor totals row."""
    if headerless:
        for r, row in enumerate([("pen", 10), ("ink", 20), ("pad", 40)], 1):
            for c, value in enumerate(row, 1):
                ws.cell(r, c, value)
        ws.add_table(Table(displayName="Sales", ref="A1:B3", headerRowCount=0,
                           tableColumns=[TableColumn(id=1, name="Item"), TableColumn(id=2, name="Amount", dataDxfId=0)],
                           tableStyleInfo=TableStyleInfo(name="TableStyleMedium9")))
        return
    rows = [("Item", "Amount", "Twice"), ("pen", 10), ("ink", 20), ("pad", 40),
            ("Total", "=SUBTOTAL(109,Sales[Amount])")]
    columns = [TableColumn(id=1, name="Item", totalsRowLabel="Total"),
               TableColumn(id=2, name="Amount", totalsRowFunction="sum", dataDxfId=0)]
    if twice:
        twice_of_row = "Sales[[#This Row],[Amount]]*2"
        rows[1:4] = [row + ("=" + twice_of_row,) for row in rows[1:4]]
        columns.append(TableColumn(id=3, name="Twice", calculatedColumnFormula=TableFormula(attr_text=twice_of_row)))
    else:
        rows[0] = rows[0][:2]
    for r, row in enumerate(rows, 1):
        for c, value in enumerate(row, 1):
            ws.cell(r, c, value)
    ws.add_table(Table(displayName="Sales", ref="A1:%s5" % "ABC"[len(columns) - 1], totalsRowCount=1,
                       tableColumns=columns, tableStyleInfo=TableStyleInfo(name="TableStyleMedium9")))


# A link to another workbook as a workbook that holds one saves it: its sheet names and its cached values of
# A1 and A2.
EXTERNAL_LINK = (
    '<externalLink xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<externalBook r:id="rId1"><sheetNames><sheetName val="Sheet1"/></sheetNames><sheetDataSet>'
    '<sheetData sheetId="0"><row r="1"><cell r="A1"><v>{a1}</v></cell></row>'
    '<row r="2"><cell r="A2"><v>{a2}</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>')
# (the linked workbook, its cached A1 and A2), as the case's "link" lists them: [1] first.
ONE_LINK = [("other.xlsx", 0.5, 1.75)]


# The book: a sheet "Data" (A1 a text the PDF must not show) with the case's "data", then the sheet exported,
# "Report", with the case's "cells"; the case's "table" puts Sales on one of them ("Report", "Report+twice",
# "Data", "Report+headerless"); "calc" is the workbook's calculation settings, "date1904" its date system,
# "link" its links to other workbooks, "office_saved" has the office save it before it is exported. The texts
# that the PDF shows.
CARRIED = [
    pytest.param(dict(calc=CalcProperties(iterate=True, iterateCount=100, iterateDelta=0.0001, fullPrecision=False),
                      cells={"A1": 100, "B1": "=A1+C1*0.5", "C1": "=B1*0.1"}),
                 ["105.263", "10.526"], id="iterative-calculation"),
    # A date and time, which the copy formats as the source does (a date alone gets a time in the copy).
    pytest.param(dict(date1904=True, cells={"A1": datetime.datetime(2020, 1, 1, 12), "C1": "=A1*1",
                                            "D1": "=DATE(2020,1,2)-DATE(1904,1,1)"}),
                 ["2020-01-01 12:00:00", "42369.5", "42370"], id="1904-date-system"),
    pytest.param(dict(table="Report", cells={"E1": "=SUM(Sales[Amount])"}), ["70"], id="table-column"),
    pytest.param(dict(table="Report", cells={"E3": "=Sales[[#This Row],[Amount]]*3"}), ["60"], id="table-this-row"),
    pytest.param(dict(table="Report", cells={"E1": "=Sales[[#Totals],[Amount]]+0.5"}), ["70.5"], id="table-totals"),
    pytest.param(dict(table="Report", cells={"E1": "=COUNT(Sales[[#Data],[Amount]])*100"}), ["300"],
                 id="table-data"),
    pytest.param(dict(table="Report", cells={"E1": '=Sales[[#Headers],[Amount]]&" head"'}), ["Amount head"],
                 id="table-headers"),
    pytest.param(dict(table="Report", cells={"E1": "=SUM(Sales[[Item]:[Amount]])+COUNTA(Sales[[Item]:[Amount]])*1000"}),
                 ["6070"], id="table-column-range"),
    # The office reads a table's name alone as the whole table, its header and totals rows included.
    pytest.param(dict(table="Report", cells={"E1": "=ROWS(Sales)*100+COLUMNS(Sales)"}), ["502"],
                 id="table-name-alone"),
    pytest.param(dict(table="Report+twice", cells={"E1": "=SUM(Sales[Twice])+0.25"}), ["20", "40", "80", "140.25"],
                 id="table-calculated-column"),
    pytest.param(dict(table="Data", cells={"A1": "=SUM(Sales[Amount])+0.25", "A2": "=Data!B3*2"}), ["70.25", "40"],
                 id="table-on-a-hidden-sheet"),
    # Without a header row the first row is data, which a header row would leave out of the
    # column: 60.5, not 70.5.
    pytest.param(dict(table="Report+headerless", cells={"E1": "=SUM(Sales[Amount])+0.5"}), ["70.5"],
                 id="table-without-a-header-row"),
    pytest.param(dict(link=ONE_LINK, cells={"A1": "=SUM([1]Sheet1!$A$1:$A$2)"}), ["2.25"],
                 id="link-to-another-workbook"),
    # External references number the links from 1 in their order: 12, where the links swapped give 21.
    pytest.param(dict(link=[("first.xlsx", 1, 0), ("second.xlsx", 2, 0)],
                      cells={"A1": "=[1]Sheet1!$A$1*10+[2]Sheet1!$A$1"}), ["12"], id="links-to-two-workbooks"),
    # As the office writes them, with the results it saved.
    pytest.param(dict(office_saved=True, table="Report+twice",
                      cells={"E1": "=SUM(Sales[Twice])+Sales[[#Totals],[Amount]]"}),
                 ["20", "40", "80", "210"], id="table-saved-by-the-office"),
    pytest.param(dict(office_saved=True, date1904=True, link=ONE_LINK,
                      cells={"A1": datetime.datetime(2020, 1, 1, 12), "C1": "=A1*1+SUM([1]Sheet1!$A$1:$A$2)"}),
                 ["2020-01-01 12:00:00", "42371.75"], id="1904-date-system-and-link-saved-by-the-office"),
]


def make_carried_book(path, case):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    ws = wb.create_sheet("Report")
    if "table" in case:
        sales_table(data if case["table"] == "Data" else ws, twice=case["table"] == "Report+twice",
                    headerless=case["table"] == "Report+headerless")
    data["D1"] = "not shown"
    ws.column_dimensions["A"].width = 20
    for ref, value in case["cells"].items():
        ws[ref] = value
    if "calc" in case:
        wb.calculation = case["calc"]
    if case.get("date1904"):
        wb.epoch = CALENDAR_MAC_1904
    for target, a1, a2 in case.get("link", []):
        link = ExternalLink.from_tree(fromstring(EXTERNAL_LINK.format(a1=a1, a2=a2)))
        link.file_link = Relationship(type="externalLinkPath", Target=target, TargetMode="External")
        wb._external_links.append(link)
    wb.save(path)


def carried(wb):
    """What a loaded workbook holds beside its cells that its formulas read."""
    calc = wb.calculation
    tables = {ws.title: [(t.name, t.ref, t.headerRowCount, t.totalsRowCount,
                          [(c.name, c.calculatedColumnFormula and c.calculatedColumnFormula.attr_text,
                            c.totalsRowFunction, c.totalsRowLabel) for c in t.tableColumns])
                         for t in ws.tables.values()]
              for ws in wb.worksheets}
    links = [(tostring(link.to_tree()), link.file_link.Target) for link in wb._external_links]
    return dict(calc=(calc.iterate, calc.iterateCount, calc.iterateDelta, calc.fullPrecision), epoch=wb.epoch,
                tables=tables, links=links)


def last_page_text(path):
    pages = subprocess.run(["pdfinfo", str(path)], capture_output=True, check=True, text=True).stdout
    last = re.search(r"^Pages:\s+(\d+)$", pages, re.M).group(1)
    return subprocess.run(["pdftotext", "-f", last, "-l", last, str(path), "-"], capture_output=True, check=True,
                          text=True).stdout


@pytest.mark.parametrize("case,shown", CARRIED)
def test_sheet_copy_carries_what_the_formulas_read_and_the_pdf_shows_the_workbooks_page(fake, run, case, shown):
    f = fake(PASS_ON.format(soffice=shutil.which("soffice")))
    make_carried_book(f.work / "book.xlsx", case)
    if case.get("office_saved"):
        r = run("print(vexaRecalc('book.xlsx'))", cwd=f.work, timeout=120)
        assert r.stdout == b"[  2 ]  book.xlsx\n\n", r.stdout
    shutil.copy(f.work / "book.xlsx", f.work / "whole.xlsx")
    r = f.run(WHOLE.format(src="whole.xlsx", out="whole.pdf") + "\n" +
              SHEET.format(src="book.xlsx", sheet="Report", out="one.pdf"), timeout=300)
    assert r.stdout == b"[  2 ]  whole.pdf\n[  3 ]  one.pdf\n\n", r.stdout

    source = openpyxl.load_workbook(f.work / "book.xlsx")
    copy = openpyxl.load_workbook(f.capture / "book.xlsx")
    assert carried(copy) == carried(source)
    for ws in source.worksheets:
        # The table's header cells among them, as texts.
        assert typed_cells(copy[ws.title]) == typed_cells(ws), ws.title
        # Styles stay out, the tables' too.
        assert all(t.tableStyleInfo is None and t.tableColumns[1].dataDxfId is None
                   for t in copy[ws.title].tables.values())
    assert [s.sheet_state for s in copy.worksheets] == ["hidden", "visible"]

    # The sheet's page as the workbook's PDF shows it: the last one.
    one = pdf_text(f.work / "one.pdf")
    assert one.split() == last_page_text(f.work / "whole.pdf").split()
    for part in shown:
        assert part in one, (part, one)
    assert "not shown" not in one
    assert list(f.tmp.iterdir()) == []


def test_real_export_recalculates_stale_cached_results(run, tmp_path):
    # A stale cached result in a workbook saved by another application: the office keeps it on load
    # unless its profile says to recalculate always.
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.active["B1"] = "=A1*2"
    wb.save(tmp_path / "fresh.xlsx")
    with zipfile.ZipFile(tmp_path / "fresh.xlsx") as src, zipfile.ZipFile(tmp_path / "stale.xlsx", "w") as dst:
        for item in src.infolist():
            data = src.read(item)
            if item.filename == "xl/worksheets/sheet1.xml":
                data, n = re.subn(rb"<f>A1\*2</f><v\s*/>|<f>A1\*2</f><v></v>", b"<f>A1*2</f><v>99</v>", data)
                assert n == 1, data
            dst.writestr(item, data)
    r = run(WHOLE.format(src="stale.xlsx", out="stale.pdf"), cwd=tmp_path)
    assert r.stdout == b"[  2 ]  stale.pdf\n\n", r.stdout
    words = pdf_text(tmp_path / "stale.pdf").split()
    assert "2" in words and "99" not in words


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_export_neither_uses_nor_stops_an_office_on_the_default_profile(runner_bin, tmp_path):
    import uno

    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "UserInstallation"}
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    port = _free_port()
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
         f"--accept=socket,host=127.0.0.1,port={port};urp;"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    url = f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext"
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)

    def answers():
        try:
            resolver.resolve(url)
            return True
        except Exception:
            return False

    try:
        deadline = time.monotonic() + 90
        while not answers():
            assert office.poll() is None and time.monotonic() < deadline, "office did not start"
            time.sleep(0.5)
        make_book(tmp_path / "book.xlsx")
        r = subprocess.run([str(runner_bin)],
                           input=WHOLE.format(src=str(tmp_path / "book.xlsx"), out=str(tmp_path / "b.pdf")).encode(),
                           capture_output=True, env=env, timeout=300)
        assert r.stdout == f"[  2 ]  {tmp_path / 'b.pdf'}\n\n".encode(), r.stdout
        assert "alpha" in pdf_text(tmp_path / "b.pdf")
        time.sleep(1)
        assert office.poll() is None, "the running office was stopped"
        assert answers()
    finally:
        try:
            ctx = resolver.resolve(url)
            ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx).terminate()
        except Exception:
            pass
        try:
            office.wait(timeout=30)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()
