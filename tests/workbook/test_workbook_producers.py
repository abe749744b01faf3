"""Workbooks as other producers write them: rows and cells without numbers, Strict packages, a sheet the office
renames. Edits are read back by both of openpyxl's readers and by the office, the cached-result patch is judged
by the office's own results, and each case runs on a part the streamed splice takes and on one it leaves to the
tree, which must agree."""
import os
import re
import shutil
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
import pytest
from openpyxl.utils import column_index_from_string

from workbook_support import NS_MAIN, calls  # noqa: F401

PART = "xl/worksheets/sheet1.xml"
# The splice keeps a part's own declaration; one that names another encoding leaves the part to the tree,
# whose writer puts its own.
HEADS = {"splice": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n',
         "tree": '<?xml version="1.0" encoding="US-ASCII"?>\n'}
TREE_WRITES = '<?xml version="1.0" encoding="utf-8"?>\n'
ALL = range(1, 100)
# Which r are taken out of openpyxl's output: rows (their numbers) and cells. Only an r that readers would
# infer goes: row 7 follows row 4 and cell C7 follows A7, so those keep theirs. The exporters built on the
# Open XML SDK also put the main namespace under the prefix x.
VARIANTS = {"rows": (ALL, False, False), "cells": ((), True, False), "both": (ALL, True, False),
            "some rows": ({2, 4}, False, False), "prefixed rows": (ALL, False, True)}


def fill(ws):
    """Rows 1-4 over A:D, then row 7 with A, C and D; column D holds formulas."""
    for r in range(1, 5):
        for c, letter in enumerate("ABC", 1):
            ws[f"{letter}{r}"] = r * 10 + c
        ws[f"D{r}"] = f"=A{r}+B{r}"
    ws["A7"], ws["C7"], ws["D7"] = 71, "seven", '=C7&"!"'


def strip(xml, rows, cells):
    last = 0

    def row(m):
        nonlocal last
        n, body = int(m.group(2)), m.group(3)
        tag = "<row" if n in rows and n == last + 1 else m.group(1)
        last = n
        col = 0

        def cell(c):
            nonlocal col
            k = column_index_from_string(c.group(1))
            keep = k != col + 1 or not cells
            col = k
            return c.group(0) if keep else "<c"

        return tag + re.sub(r'<c r="([A-Z]+)\d+"', cell, body)

    out = re.sub(r'(<row r="(\d+)")(.*?</row>)', row, xml, flags=re.S)
    assert out != xml
    return out


def rewrite(path, parts):
    with zipfile.ZipFile(path) as z:
        items = [(i, parts.get(i.filename, z.read(i))) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in items:
            z.writestr(info, data)


def part(path, name=PART):
    return zipfile.ZipFile(path).read(name).decode()


def unnumbered(path, variant, head, name=PART):
    rows, cells, prefixed = VARIANTS[variant]
    xml = strip(part(path, name), rows, cells)
    if prefixed:
        xml = re.sub(r"<(/?)(\w+[ >/])", r"<\1x:\2", xml.replace(f'xmlns="{NS_MAIN}"', f'xmlns:x="{NS_MAIN}"'))
    rewrite(path, {name: (head + xml).encode()})


def values(path, read_only=False, data_only=False, sheet="Data"):
    ws = openpyxl.load_workbook(path, read_only=read_only, data_only=data_only)[sheet]
    if read_only:
        ws.reset_dimensions()  # the edits leave the part's dimension element as it was
    return {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}


def row_numbers(path, name=PART):
    """The rows of the part, numbered as readers number them."""
    data = ET.fromstring(zipfile.ZipFile(path).read(name)).find(f"{{{NS_MAIN}}}sheetData")
    numbers, last = [], 0
    for row in data:
        last = int(row.get("r")) if row.get("r") else last + 1
        numbers.append(last)
    return numbers


def untouched_rows(xml, edited):
    """The row elements of a part, as text, whose numbers (as readers give them) are not in edited."""
    out, last = [], 0
    for row in re.findall(r"<row\b.*?</row>", xml, re.S):
        m = re.match(r'<row r="(\d+)"', row)
        last = int(m.group(1)) if m else last + 1
        if last not in edited:
            out.append(row)
    return out


def canonical(path, name=PART):
    return ET.canonicalize(part(path, name))


EDITS = [
    ('Set("A2", 70)', {"A2": 70}),
    ('Set("C3", "x")', {"C3": "x"}),
    ('Set("D2", 9)', {"D2": 9}),
    ('Set("F2", 5)', {"F2": 5}),
    ('Set("B7", 1)', {"B7": 1}),
    ('Set("E7", 2)', {"E7": 2}),
    ('Set("A5", 1)', {"A5": 1}),
    ('Set("B9", 1)', {"B9": 1}),
    ('Range("B3:C5", [[1, 2], [3, 4], [5, 6]])', {"B3": 1, "C3": 2, "B4": 3, "C4": 4, "B5": 5, "C5": 6}),
]
EDIT_IDS = ["cell of an unnumbered row", "text", "formula cell", "new last cell", "new cell before a numbered one",
            "new cell after an unnumbered one", "new row before a numbered one", "new last row",
            "range over present and missing rows"]


def office_cells(office, path):
    """What the office reads in A1:G10: formula texts, numbers and texts as it shows them, "" for empty cells."""
    doc = office.load(path)
    try:
        return doc.Sheets.getByName("Data").getCellRangeByName("A1:G10").getFormulaArray()
    finally:
        doc.close(True)
        office.docs.remove(doc)


def as_office_shows(cells):
    grid = [[""] * 7 for _ in range(10)]
    for ref, v in cells.items():
        m = re.fullmatch(r"([A-G])(\d+)", ref)
        grid[int(m.group(2)) - 1][ord(m.group(1)) - 65] = str(v)
    return tuple(tuple(r) for r in grid)


@pytest.mark.parametrize("edit, changes", EDITS, ids=EDIT_IDS)
@pytest.mark.parametrize("variant", VARIANTS)
def test_edits_land_where_readers_see_the_cells(calls, office, tmp_path, variant, edit, changes):
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    fill(wb.active)
    original = {c.coordinate: c.value for row in wb.active.iter_rows() for c in row if c.value is not None}
    want = {**original, **changes}
    books, inputs = {}, {}
    for path, head in HEADS.items():
        book = tmp_path / path / "book.xlsx"
        book.parent.mkdir()
        wb.save(book)
        unnumbered(book, variant, head)
        # Readers see the cells where openpyxl wrote them.
        assert values(book) == original and values(book, read_only=True) == original
        inputs[path] = part(book)
        p = repr(str(book))
        call = edit.replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace("Range(", f"vexaSetRangeValues({p}, 'Data', ")
        assert calls(call) == [("ok", str(book))], path
        assert values(book) == want, path
        assert values(book, read_only=True) == want, path
        numbers = row_numbers(book)
        assert numbers == sorted(set(numbers)), path
        books[path] = book
    assert part(books["splice"]).startswith(HEADS["splice"]) and part(books["tree"]).startswith(TREE_WRITES)
    # The splice keeps the bytes of every row it did not edit.
    spliced = part(books["splice"])
    assert all(row in spliced for row in untouched_rows(inputs["splice"], {int(ref[1:]) for ref in changes}))
    assert canonical(books["splice"]) == canonical(books["tree"])
    assert office_cells(office, books["splice"]) == as_office_shows(want)


def test_patch_fills_the_results_of_cells_without_numbers(calls, tmp_path):
    """One book with a sheet per variant and path, patched once; the office's own recalculation of the same book
    is the judge."""
    wb = openpyxl.Workbook()
    names = [f"{variant} {path}" for variant in VARIANTS for path in HEADS]
    for i, name in enumerate(names):
        ws = wb.active if i == 0 else wb.create_sheet()
        ws.title = name
        fill(ws)
    book = tmp_path / "book.xlsx"
    wb.save(book)
    for i, name in enumerate(names):
        variant, path = name.rsplit(" ", 1)
        unnumbered(book, variant, HEADS[path], f"xl/worksheets/sheet{i + 1}.xml")
    recalculated = tmp_path / "recalculated.xlsx"
    shutil.copy(book, recalculated)
    env = {"TEMP": str(tmp_path / "t")}
    assert calls(f"vexaRecalc({str(recalculated)!r})", f"vexaRecalcFormulas({str(book)!r})", env=env) == [
        ("ok", str(recalculated)), ("ok", str(book))]
    for i, name in enumerate(names):
        fresh = values(recalculated, data_only=True, sheet=name)
        assert fresh["D2"] == 43 and fresh["D7"] == "seven!"  # the office computed them
        assert values(book, data_only=True, sheet=name) == fresh, name
    for i, variant in enumerate(VARIANTS):
        splice, tree = f"xl/worksheets/sheet{2 * i + 1}.xml", f"xl/worksheets/sheet{2 * i + 2}.xml"
        assert part(book, splice).startswith(HEADS["splice"]) and part(book, tree).startswith(TREE_WRITES)
        assert canonical(book, splice) == canonical(book, tree), variant


def two_sheets(path, first, second):
    """Sheets first and second, each with a formula of its own."""
    wb = openpyxl.Workbook()
    a = wb.active
    a.title = first
    a["A1"], a["B1"] = 2, "=A1*3"
    b = wb.create_sheet(second)
    b["A1"], b["B1"] = 5, "=A1*10"
    wb.save(path)
    return path


def test_patch_pairs_a_sheet_the_office_renames_with_the_sheet_at_its_place(calls, tmp_path):
    book = two_sheets(tmp_path / "book.xlsx", "sheet1", "Data")
    unnumbered(book, "both", HEADS["tree"])  # one part for each path
    recalculated = tmp_path / "recalculated.xlsx"
    shutil.copy(book, recalculated)
    env = {"TEMP": str(tmp_path / "t")}
    assert calls(f"vexaRecalc({str(recalculated)!r})", f"vexaRecalcFormulas({str(book)!r})", env=env) == [
        ("ok", str(recalculated)), ("ok", str(book))]
    theirs = openpyxl.load_workbook(recalculated, data_only=True)
    assert theirs.sheetnames == ["sheet1 -1", "Data"]
    ours = openpyxl.load_workbook(book, data_only=True)
    assert ours.sheetnames == ["sheet1", "Data"]
    for mine, office in zip(ours.worksheets, theirs.worksheets):
        assert mine["B1"].value == office["B1"].value
    assert [ws["B1"].value for ws in ours.worksheets] == [6, 50]


def test_patch_refuses_a_renamed_sheet_whose_place_holds_another_of_its_names(calls, tmp_path):
    """The office renames sheet1 to "sheet1 -1" and "sheet1 -1" to "sheet1 -1 -1": paired by name, the second
    sheet would take the first one's results."""
    book = two_sheets(tmp_path / "book.xlsx", "sheet1", "sheet1 -1")
    before = book.read_bytes()
    got = calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path / "t")})
    assert got == [("RuntimeError", "Sheet not found in the office's recalculated copy: sheet1")]
    assert book.read_bytes() == before


STRICT = [("http://schemas.openxmlformats.org/spreadsheetml/2006/main", "http://purl.oclc.org/ooxml/spreadsheetml/main"),
          ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
           "http://purl.oclc.org/ooxml/officeDocument/relationships"),
          ("http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"),
          ("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
           "http://purl.oclc.org/ooxml/officeDocument/extendedProperties")]
PRE_RELEASE = "http://schemas.microsoft.com/office/excel/2006/2"
# What other producers put in every part in place of the transitional main namespace: Strict Open XML as Excel
# saves it, Excel 2007's pre-release namespace, or no namespace at all.
FOREIGN = {"strict": STRICT, "pre-release": [(NS_MAIN, PRE_RELEASE)], "no namespace": [(f' xmlns="{NS_MAIN}"', "")]}
TAKES = "; cell edits and vexaRecalcFormulas take transitional workbooks only"
# The office reads Strict workbooks and saves them as transitional ones; of the others it reads no sheet.
NOT_TRANSITIONAL = " is not a transitional Open XML workbook (its workbook part is in {})" + TAKES
REFUSALS = {"strict": " is a Strict Open XML workbook" + TAKES + " (vexaRecalc saves it as one)",
            "pre-release": NOT_TRANSITIONAL.format(f"the namespace {PRE_RELEASE}"),
            "no namespace": NOT_TRANSITIONAL.format("no namespace")}


def openpyxl_book(path, change):
    """openpyxl's book of one sheet Data (A1 2, B1 =A1*3) with every part rewritten by change(name, text), which
    gives the parts to write in its place, name -> text."""
    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.active["A1"], wb.active["B1"] = 2, "=A1*3"
    wb.save(path)
    parts = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            parts.update(change(name, z.read(name).decode()))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text.encode())
    return path


def foreign_book(path, head, kind="strict"):
    """openpyxl's output with the namespaces another producer writes in every part."""
    def change(name, text):
        for old, new in FOREIGN[kind]:
            text = text.replace(old, new)
        if name == "xl/workbook.xml" and kind == "strict":
            text = text.replace("<workbook ", '<workbook conformance="strict" ', 1)
        return {name: head + text if name == PART else text}
    return openpyxl_book(path, change)


STRICT_CALLS = ["vexaSetCellValue(P, 'Data', 'A1', 1)", "vexaSetRangeValues(P, 'Data', 'A1:B1', [[1, 2]])",
                "vexaRecalcFormulas(P)", "vexaRecalcFormulas(P, P + '.out.xlsx')"]


def refused(calls, tmp_path, book, expr):
    """Runs expr on book (in a folder of its own under tmp_path) and checks that nothing was written: the book is
    byte-identical, no output or office work directory appeared, the patch directory was never made."""
    before = book.read_bytes()
    tmpdir = tmp_path / "tmp"
    tmpdir.mkdir()
    got = calls(expr.replace("P", repr(str(book))), env={"TEMP": str(tmp_path / "t"), "TMPDIR": str(tmpdir)})
    assert book.read_bytes() == before
    assert os.listdir(book.parent) == [book.name]
    assert sorted(os.listdir(tmp_path)) == sorted([book.parent.name, "tmp"]) and os.listdir(tmpdir) == []
    return got


@pytest.mark.parametrize("kind", FOREIGN)
@pytest.mark.parametrize("path", HEADS)
@pytest.mark.parametrize("expr", STRICT_CALLS)
def test_workbooks_that_are_not_transitional_are_refused_and_left_as_they_were(calls, tmp_path, expr, path, kind):
    (tmp_path / "in").mkdir()
    book = foreign_book(tmp_path / "in" / "book.xlsx", HEADS[path], kind)
    assert refused(calls, tmp_path, book, expr) == [("ValueError", f"{book}{REFUSALS[kind]}")]


def moved_book(path, stale=False):
    """openpyxl's output with the parts of xl/ moved to wtf/, where the root relationships name the workbook part;
    stale: a workbook of a sheet named Old left in xl/."""
    def change(name, text):
        if name == "_rels/.rels":
            text = text.replace('Target="xl/workbook.xml"', 'Target="wtf/workbook.xml"')
        elif name == "[Content_Types].xml":
            text = text.replace('PartName="/xl/', 'PartName="/wtf/')
        if not name.startswith("xl/"):
            return {name: text}
        return {"wtf/" + name[3:]: text, **({name: text.replace('name="Data"', 'name="Old"')} if stale else {})}
    return openpyxl_book(path, change)


PATCH_CALLS = [e for e in STRICT_CALLS if e.startswith("vexaRecalcFormulas")]
# The edits already raise the reader's error for a workbook part alone elsewhere: the patch raises it too. Beside
# a stale xl/workbook.xml the edits changed a sheet the office does not read, and the patch gave that sheet the
# results of the one it reads.
MOVED = [pytest.param(expr, False, "RuntimeError", "There is no item named 'xl/workbook.xml' in the archive {}",
                      id=f"{expr}-alone") for expr in PATCH_CALLS] + [
    pytest.param(expr, True, "ValueError",
                 "{} keeps its workbook in wtf/workbook.xml, not in xl/workbook.xml; cell edits and vexaRecalcFormulas "
                 "take workbooks kept in xl/workbook.xml only", id=f"{expr}-beside a stale xl/workbook.xml")
    for expr in STRICT_CALLS + ["vexaSetCellValue(P, 'Old', 'A1', 1)"]]


@pytest.mark.parametrize("expr, stale, kind, message", MOVED)
def test_workbooks_kept_outside_xl_workbook_xml_are_refused(calls, tmp_path, expr, stale, kind, message):
    """The office reads the workbook part the root relationships name; the edits would read xl/workbook.xml."""
    (tmp_path / "in").mkdir()
    book = moved_book(tmp_path / "in" / "book.xlsx", stale)
    assert refused(calls, tmp_path, book, expr) == [(kind, message.format(book))]


@pytest.mark.parametrize("kind", ["pre-release", "no namespace"])
def test_recalc_refuses_a_workbook_whose_sheets_the_office_cannot_read(calls, tmp_path, kind):
    """The office opens such a book, reads no sheet of it and saves one empty Sheet1 in its place."""
    (tmp_path / "in").mkdir()
    book = foreign_book(tmp_path / "in" / "book.xlsx", "", kind)
    message = REFUSALS[kind][:-len(TAKES)] + ("; the office reads none of its sheets, and vexaRecalc would save an "
                                              "empty workbook over it")
    assert refused(calls, tmp_path, book, "vexaRecalc(P)") == [("ValueError", f"{book}{message}")]


def test_recalc_saves_a_strict_workbook_as_a_transitional_one(calls, tmp_path):
    book = foreign_book(tmp_path / "book.xlsx", "")
    assert calls(f"vexaRecalc({str(book)!r})", env={"TEMP": str(tmp_path / "t")}) == [("ok", str(book))]
    assert ET.fromstring(part(book, "xl/workbook.xml")).tag == f"{{{NS_MAIN}}}workbook"
    assert values(book, data_only=True) == {"A1": 2, "B1": 6}
