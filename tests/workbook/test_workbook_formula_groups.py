"""Cell edits over shared and array formulas and what-if data tables: a shared group keeps its formula when the
edit overwrites its anchor, an edit of part of an array formula or of a data table is refused and one of the whole
replaces it; the streamed splice and the whole-tree edit agree."""
import os
import re
import shutil
import xml.etree.ElementTree as ET
import zipfile

import openpyxl
from openpyxl.utils.cell import get_column_letter, range_boundaries
import pytest

from workbook_support import NS_MAIN, calls, package  # noqa: F401

PART = "xl/worksheets/sheet1.xml"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
# The splice leaves a part holding a comment to the whole-tree edit.
TREE = "<!-- whole tree -->"


def shared(si, ref, text):
    return f'<f t="shared" ref="{ref}" si="{si}">{text}</f>'


def member(si):
    return f'<f t="shared" si="{si}"/>'


def worksheet(cells, rows=6, path="splice"):
    """Column A holds 1..rows; cells maps a reference to the content of its c element."""
    body = []
    for r in range(1, rows + 1):
        row = [f'<c r="A{r}"><v>{r}</v></c>']
        row += [f'<c r="{ref}">{xml}</c>' for ref, xml in sorted(cells.items(), key=lambda kv: (len(kv[0]), kv[0]))
                if int(re.sub(r"\D", "", ref)) == r]
        body.append(f'<row r="{r}">{"".join(row)}</row>')
    return (HEAD + f'<worksheet xmlns="{NS_MAIN}"><sheetData>{"".join(body)}</sheetData>'
            + (TREE if path == "tree" else "") + "</worksheet>")


def formulas(book):
    """Every formula cell of the part: ref -> (t, ref, si, text) of its f element."""
    root = ET.fromstring(zipfile.ZipFile(book).read(PART))
    out = {}
    for c in root.iter(f"{{{NS_MAIN}}}c"):
        f = c.find(f"{{{NS_MAIN}}}f")
        if f is not None:
            out[c.get("r")] = (f.get("t"), f.get("ref"), f.get("si"), f.text)
    return out


def canonical(book):
    return ET.canonicalize(zipfile.ZipFile(book).read(PART).decode())


def run_both(calls, package, tmp_path, cells, exprs):
    """The same edits on a part the splice takes and on one it leaves to the tree: the two books."""
    books = {}
    for path in ("splice", "tree"):
        (tmp_path / path).mkdir()
        book = package(tmp_path / path / "book.xlsx", worksheet(cells, path=path))
        p = repr(str(book))
        got = calls(*[e.replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace(
            "Range(", f"vexaSetRangeValues({p}, 'Data', ") for e in exprs])
        books[path] = (book, got)
    # The splice kept the part's own declaration, the tree wrote its own.
    assert zipfile.ZipFile(books["splice"][0]).read(PART).decode().startswith(HEAD)
    assert not zipfile.ZipFile(books["tree"][0]).read(PART).decode().startswith(HEAD)
    return books


GROUP = {"B1": shared(0, "B1:B3", "A1*2"), "B2": member(0), "B3": member(0)}
BLOCK = {"B1": shared(0, "B1:C3", "A1+$A1+A$1"), **{r: member(0) for r in ("C1", "B2", "C2", "B3", "C3")}}
MOVES = [
    # (cells, edits, the part's formula cells after them, openpyxl's reading of the cells that matter)
    (GROUP, ['Set("B1", 100)'],
     {"B2": ("shared", "B2:B3", "0", "A2*2"), "B3": ("shared", None, "0", None)},
     {"B1": 100, "B2": "=A2*2", "B3": "=A3*2"}),
    # The next member lies below the edited rows, past a cell that left the group and a member of another.
    ({"B1": shared(0, "B1:B5", "A1*2"), "B2": member(0), "B3": "<v>7</v>", "B4": member(0), "B5": member(0),
      "C1": shared(1, "C1:C5", "A1+1"), **{f"C{r}": member(1) for r in range(2, 6)}},
     ['Range("B1:B2", [[100], [200]])'],
     {"B4": ("shared", "B4:B5", "0", "A4*2"), "B5": ("shared", None, "0", None),
      "C1": ("shared", "C1:C5", "1", "A1+1"), **{f"C{r}": ("shared", None, "1", None) for r in range(2, 6)}},
     {"B1": 100, "B2": 200, "B3": 7, "B4": "=A4*2", "B5": "=A5*2", "C3": "=A3+1"}),
    (BLOCK, ['Set("B1", 100)'],
     {"C1": ("shared", "B1:C3", "0", "B1+$A1+B$1"), **{r: ("shared", None, "0", None) for r in ("B2", "C2", "B3", "C3")}},
     {"B1": 100, "C1": "=B1+$A1+B$1", "B2": "=A2+$A2+A$1", "C2": "=B2+$A2+B$1", "C3": "=B3+$A3+B$1"}),
    (BLOCK, ['Range("B1:C1", [[1, 2]])'],
     {"B2": ("shared", "B2:C3", "0", "A2+$A2+A$1"), **{r: ("shared", None, "0", None) for r in ("C2", "B3", "C3")}},
     {"C1": 2, "B2": "=A2+$A2+A$1", "C2": "=B2+$A2+B$1", "B3": "=A3+$A3+A$1", "C3": "=B3+$A3+B$1"}),
    ({"B1": shared(0, "B1:B3", "$A$1+A1+Other!A1+'My Sheet'!$B1+Rate&amp;\"A1\""), "B2": member(0), "B3": member(0)},
     ['Set("B1", "x")'],
     {"B2": ("shared", "B2:B3", "0", "$A$1+A2+Other!A2+'My Sheet'!$B2+Rate&\"A1\""), "B3": ("shared", None, "0", None)},
     {"B3": "=$A$1+A3+Other!A3+'My Sheet'!$B3+Rate&\"A1\""}),
    ({"B1": shared(0, "B1:C2", "SUM(A:A)+SUM(1:1)+SUM($A:A)"), "C1": member(0), "B2": member(0), "C2": member(0)},
     ['Set("B1", 1)'],
     {"C1": ("shared", "B1:C2", "0", "SUM(B:B)+SUM(1:1)+SUM($A:B)"), **{r: ("shared", None, "0", None) for r in ("B2", "C2")}},
     {"B2": "=SUM(A:A)+SUM(2:2)+SUM($A:A)", "C2": "=SUM(B:B)+SUM(2:2)+SUM($A:B)"}),
    ({"B1": shared(0, "B1:B3", "SUM(A2:A1048576)+A1"), "B2": member(0), "B3": member(0)}, ['Set("B1", 1)'],
     {"B2": ("shared", "B2:B3", "0", "SUM(#REF!)+A2"), "B3": ("shared", None, "0", None)},
     {"B3": "=SUM(#REF!)+A3"}),
    (GROUP, ['Set("B2", 100)'],
     {"B1": ("shared", "B1:B3", "0", "A1*2"), "B3": ("shared", None, "0", None)},
     {"B1": "=A1*2", "B2": 100, "B3": "=A3*2"}),
    (GROUP, ['Range("B1:B3", [[1], [2], [3]])'], {}, {"B1": 1, "B2": 2, "B3": 3}),
    ({"B1": '<f t="array" ref="B1:B3">A1:A3*2</f><v>2</v>', "B2": "<v>4</v>", "B3": "<v>6</v>"},
     ['Range("B1:B3", [[7], [8], [9]])'], {}, {"B1": 7, "B2": 8, "B3": 9}),
    ({"B1": '<f t="array" ref="B1">SUM(A1:A3)</f><v>6</v>', "B2": "<v>4</v>"}, ['Set("B1", 5)'], {}, {"B1": 5, "B2": 4}),
    # Beside an array formula nothing is refused.
    ({"B1": '<f t="array" ref="B1:B3">A1:A3*2</f><v>2</v>', "B2": "<v>4</v>", "B3": "<v>6</v>"},
     ['Range("C1:C3", [[1], [2], [3]])'], {"B1": ("array", "B1:B3", None, "A1:A3*2")}, {"C2": 2}),
]
MOVE_IDS = ["anchor by a cell edit", "anchor by a range edit, next member below it",
            "anchor of a block: the next cell of its row", "anchor row of a block: the row below",
            "$, other sheets, names and quoted text", "whole columns and rows", "moved off the grid",
            "a member edit keeps the anchor", "no member left", "whole array replaced",
            "single-cell array replaced", "edit beside an array"]


@pytest.mark.parametrize("cells, edits, want_f, want_read", MOVES, ids=MOVE_IDS)
def test_anchor_moves_and_arrays_replaced(calls, package, tmp_path, cells, edits, want_f, want_read):
    books = run_both(calls, package, tmp_path, cells, edits)
    for path, (book, got) in books.items():
        assert got == [("ok", str(book))] * len(edits), path
        assert formulas(book) == want_f, path
        ws = openpyxl.load_workbook(book)["Data"]
        assert {ref: ws[ref].value for ref in want_read} == want_read, path
    assert canonical(books["splice"][0]) == canonical(books["tree"][0])


ARRAY = {"B1": '<f t="array" ref="B1:B3">A1:A3*2</f><v>2</v>', "B2": "<v>4</v>", "B3": "<v>6</v>",
         "C2": '<f t="array" ref="C2:D3">A2:A3*B2:B3</f>'}
REFUSED = [
    ('Set("B2", 100)', "B2 lies in B1:B3"),
    ('Set("B3", 100)', "B3 lies in B1:B3"),  # the anchor lies in a row before the edited one
    ('Set("B1", 100)', "B1 lies in B1:B3"),
    ('Range("A2:B2", [[1, 2]])', "B2 lies in B1:B3"),
    ('Range("B1:C3", [[1, 2]] * 3)', "C2 lies in C2:D3"),  # B1:B3 is covered whole; C2:D3 is not
]


@pytest.mark.parametrize("edit, where", REFUSED, ids=[c[0] for c in REFUSED])
def test_part_of_an_array_is_refused(calls, package, tmp_path, edit, where):
    for path in ("splice", "tree"):
        (tmp_path / path).mkdir()
        book = package(tmp_path / path / "book.xlsx", worksheet(ARRAY, path=path))
        before = book.read_bytes()
        p = repr(str(book))
        got = calls(edit.replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace(
            "Range(", f"vexaSetRangeValues({p}, 'Data', "))
        assert got == [("ValueError", "Cannot change part of an array formula: " + where)], path
        assert book.read_bytes() == before
        assert os.listdir(book.parent) == ["book.xlsx"]


def test_office_computes_the_moved_groups_as_before(calls, package, tmp_path):
    """Both books recalculated by the office: every cell that no edit touched computes as in the untouched one."""
    cells = {"B1": shared(0, "B1:B4", "A1*2"), **{f"B{r}": member(0) for r in range(2, 5)},
             "C1": shared(1, "C1:D3", "$A1*10+COLUMN(A1)"), **{r: member(1) for r in ("D1", "C2", "D2", "C3", "D3")},
             "E1": shared(2, "E1:E4", "SUM($A$1:A1)+SUM(A:A)"), **{f"E{r}": member(2) for r in range(2, 5)},
             "F1": '<f t="array" ref="F1:F3">A1:A3*3</f>'}
    untouched = package(tmp_path / "untouched.xlsx", worksheet(cells))
    book = tmp_path / "book.xlsx"
    shutil.copy(untouched, book)
    p = repr(str(book))
    edits = {"B1": 100, "C1": 200, "E1": 300, "E2": 400, "F1": 1, "F2": 2, "F3": 3}
    assert calls(f"vexaSetCellValue({p}, 'Data', 'B1', 100)", f"vexaSetCellValue({p}, 'Data', 'C1', 200)",
                 f"vexaSetRangeValues({p}, 'Data', 'E1:E2', [[300], [400]])",
                 f"vexaSetRangeValues({p}, 'Data', 'F1:F3', [[1], [2], [3]])") == [("ok", str(book))] * 4
    env = {"TEMP": str(tmp_path / "t")}
    assert calls(f"vexaRecalc({str(untouched)!r})", f"vexaRecalc({p})", env=env) == [
        ("ok", str(untouched)), ("ok", str(book))]

    def values(path):
        ws = openpyxl.load_workbook(path, data_only=True)["Data"]
        return {f"{c}{r}": ws[f"{c}{r}"].value for c in "BCDEF" for r in range(1, 5)}

    before, after = values(untouched), values(book)
    assert before["B2"] == 4 and before["D2"] == 22 and before["E3"] == 27  # the untouched book computes
    assert after == {**before, **edits}


def data_table(ref, cached, two=False):
    """The formula element Excel writes on a what-if data table's first cell, with that cell's cached value."""
    inputs = 'dt2D="1" dtr="1" r1="A1" r2="A2"' if two else 'dt2D="0" dtr="0" r1="A1"'
    return f'<f t="dataTable" ref="{ref}" {inputs}/><v>{cached}</v>'


# Column A holds 1..6. One variable: B2 = A1*10 over the inputs A3:A5 in place of A1. Two variables: B2 = A1*A2
# over C2:D2 in place of A1 and B3:B4 in place of A2. One cell: B2 over A3 alone. Each with its range and the
# values the office computes there.
TABLES = {
    "one variable": ({"B2": "<f>A1*10</f><v>10</v>", "B3": data_table("B3:B5", 30), "B4": "<v>40</v>",
                      "B5": "<v>50</v>"}, "B3:B5", [[30], [40], [50]]),
    "two variables": ({"B2": "<f>A1*A2</f><v>2</v>", "C2": "<v>10</v>", "D2": "<v>20</v>", "B3": "<v>3</v>",
                       "B4": "<v>4</v>", "C3": data_table("C3:D4", 30, two=True), "D3": "<v>60</v>",
                       "C4": "<v>40</v>", "D4": "<v>80</v>"}, "C3:D4", [[30, 60], [40, 80]]),
    "one cell": ({"B2": "<f>A1*10</f><v>10</v>", "B3": data_table("B3", 30)}, "B3", [[30]]),
}
# No producer puts a table's formula element below its first cell, but readers take it wherever it stands.
MISPLACED = {"formula on its second cell": ({"B2": "<f>A1*10</f><v>10</v>", "B3": "<v>30</v>",
                                            "B4": data_table("B3:B5", 40), "B5": "<v>50</v>"}, "B3:B5", None)}
CALC_CHAIN = {"xl/calcChain.xml": f'<calcChain xmlns="{NS_MAIN}"><c r="B2" i="1"/></calcChain>'}


def edit_expr(book, edit):
    p = repr(str(book))
    return edit.replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace("Range(", f"vexaSetRangeValues({p}, 'Data', ")


TABLE_REFUSED = [
    ("one variable", 'Set("B4", 100)', "B4"),
    ("one variable", 'Range("B4:B4", [[100]])', "B4"),
    ("one variable", 'Range("B4:B5", [[100], [200]])', "B4"),
    ("one variable", 'Set("B3", 100)', "B3"),
    ("one variable", 'Range("B3:B3", [[100]])', "B3"),
    ("one variable", 'Range("B3:B4", [[100], [200]])', "B3"),
    ("one variable", 'Range("A5:B5", [[1, 2]])', "B5"),  # the first cell lies in a row before the edited one
    ("two variables", 'Set("D4", 100)', "D4"),
    ("two variables", 'Range("C4:D4", [[1, 2]])', "C4"),
    ("two variables", 'Set("C3", 100)', "C3"),
    ("two variables", 'Range("C3:D3", [[1, 2]])', "C3"),
    ("two variables", 'Range("B2:C3", [[1, 2], [3, 4]])', "C3"),
    ("formula on its second cell", 'Set("B3", 100)', "B3"),  # the formula lies in a row after the edited one
    ("formula on its second cell", 'Set("B4", 100)', "B4"),
    ("formula on its second cell", 'Range("B4:B5", [[100], [200]])', "B4"),
    ("formula on its second cell", 'Set("B5", 100)', "B5"),
]


@pytest.mark.parametrize("table, edit, cell", TABLE_REFUSED, ids=[f"{c[0]}: {c[1]}" for c in TABLE_REFUSED])
def test_part_of_a_data_table_is_refused(calls, package, tmp_path, table, edit, cell):
    cells, ref, _ = {**TABLES, **MISPLACED}[table]
    for path in ("splice", "tree"):
        (tmp_path / path).mkdir()
        book = package(tmp_path / path / "book.xlsx", worksheet(cells, path=path), extra=CALC_CHAIN)
        before = book.read_bytes()
        assert calls(edit_expr(book, edit)) == [
            ("ValueError", f"Cannot change part of a data table: {cell} lies in {ref}")], path
        assert book.read_bytes() == before
        assert os.listdir(book.parent) == ["book.xlsx"]


TABLE_REPLACED = [
    # (table, edit, openpyxl's reading of the cells that matter after it)
    ("one variable", 'Range("B3:B5", [[100], [200], [300]])', {"B2": "=A1*10", "B3": 100, "B4": 200, "B5": 300}),
    ("one variable", 'Range("B2:B5", [["x"], [100], [200], [300]])', {"B2": "x", "B3": 100, "B4": 200, "B5": 300}),
    ("two variables", 'Range("C3:D4", [[1, 2], [3, 4]])', {"B2": "=A1*A2", "C3": 1, "D3": 2, "C4": 3, "D4": 4}),
    ("two variables", 'Range("B3:E4", [[5, 1, 2, 7], [6, 3, 4, 8]])',
     {"B3": 5, "C3": 1, "D3": 2, "E3": 7, "B4": 6, "C4": 3, "D4": 4, "E4": 8}),
    ("one cell", 'Set("B3", 100)', {"B2": "=A1*10", "B3": 100}),
    ("one cell", 'Range("B3:B3", [[100]])', {"B2": "=A1*10", "B3": 100}),
    ("formula on its second cell", 'Range("B3:B5", [[100], [200], [300]])', {"B2": "=A1*10", "B3": 100, "B5": 300}),
]


@pytest.mark.parametrize("table, edit, want", TABLE_REPLACED, ids=[f"{c[0]}: {c[1]}" for c in TABLE_REPLACED])
def test_a_data_table_covered_whole_is_replaced(calls, package, tmp_path, table, edit, want):
    cells, _, _ = {**TABLES, **MISPLACED}[table]
    books = {}
    for path in ("splice", "tree"):
        (tmp_path / path).mkdir()
        book = package(tmp_path / path / "book.xlsx", worksheet(cells, path=path), extra=CALC_CHAIN)
        assert calls(edit_expr(book, edit)) == [("ok", str(book))], path
        assert all(t != "dataTable" for t, _, _, _ in formulas(book).values()), path
        assert "xl/calcChain.xml" not in zipfile.ZipFile(book).namelist(), path
        ws = openpyxl.load_workbook(book)["Data"]
        assert {r: ws[r].value for r in want} == want, path
        books[path] = book
    assert zipfile.ZipFile(books["splice"]).read(PART).decode().startswith(HEAD)
    assert canonical(books["splice"]) == canonical(books["tree"])


def test_office_shows_the_replaced_data_tables(calls, package, office, tmp_path):
    """The office computes each table in the untouched book, and shows the new values where it stood."""
    for table, (cells, ref, computed) in TABLES.items():
        untouched = package(tmp_path / f"{table}.xlsx".replace(" ", "_"), worksheet(cells))
        book = tmp_path / f"edited_{untouched.name}"
        shutil.copy(untouched, book)
        c0, r0, c1, r1 = range_boundaries(ref)
        new = [[100 * (i + 1) + j for j in range(c1 - c0 + 1)] for i in range(r1 - r0 + 1)]
        whole = f"{get_column_letter(c0)}{r0}:{get_column_letter(c1)}{r1}"
        assert calls(f"vexaSetRangeValues({str(book)!r}, 'Data', {whole!r}, {new!r})") == [("ok", str(book))]
        shown = {}
        for path in (untouched, book):
            doc = office.load(path)
            try:
                sheet = doc.Sheets.getByName("Data")
                shown[path] = (sheet.getCellRangeByName("B2").Formula,
                               [[sheet.getCellByPosition(c - 1, r - 1).Value for c in range(c0, c1 + 1)]
                                for r in range(r0, r1 + 1)])
            finally:
                doc.close(True)
                office.docs.remove(doc)
        assert shown[untouched][1] == computed, table
        assert shown[book] == (shown[untouched][0], new), table  # the table's formula stays as it was
