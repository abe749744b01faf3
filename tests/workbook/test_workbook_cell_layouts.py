"""Cell edits on sheets whose row and cell elements readers merge, move or hide: several row elements of one
number, several elements of one reference, cells placed by their own r inside a row of another number, r in
lower case. The edited cells show the new values in openpyxl and in the office, every other cell what it
showed before, on a part the splice takes as written and on one it leaves to the whole tree."""
import zipfile
from collections import Counter

import openpyxl
import pytest
from openpyxl.utils.cell import get_column_letter, range_boundaries
from openpyxl.worksheet._reader import WorkSheetParser

from workbook_support import NS_MAIN, calls, package  # noqa: F401

PART = "xl/worksheets/sheet1.xml"
SHEET = f'<worksheet xmlns="{NS_MAIN}"><sheetData>{{}}</sheetData></worksheet>'
# A declaration naming another encoding leaves the part to the whole tree, whose writer puts its own.
HEADS = {"as written": '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n',
         "whole tree": '<?xml version="1.0" encoding="US-ASCII"?>\n'}
TREE_WRITES = '<?xml version="1.0" encoding="utf-8"?>\n'


def c(ref, v=None, f=None, extra=""):
    inner = (f"<f{f[0]}>{f[1]}</f>" if f and f[1] else f"<f{f[0]}/>" if f else "") + (
        f"<v>{v}</v>" if v is not None else "")
    return f'<c r="{ref}"{extra}>{inner}</c>' if inner else f'<c r="{ref}"{extra}/>'


def row(r, *cells):
    return f'<row r="{r}">{"".join(cells)}</row>'


LAYOUTS = [
    # (id, rows, cell edit, range edit, whether the splice takes the part as written)
    ("ordinary sheet", row(1, c("A1", 1), c("B1", 2)) + row(2, c("A2", 3), c("B2", 4)),
     ("B1", "x"), ("A1:B2", [["p", "q"], ["r", 5]]), True),
    ("two row elements of one number", row(1, c("A1", 1)) + row(1, c("B1", 2)),
     ("B1", "x"), ("A1:B1", [["p", "q"]]), False),
    ("two elements of one reference", row(1, c("A1", 1), c("A1", 5), c("B1", 2)),
     ("A1", "x"), ("A1:B1", [["p", "q"]]), True),
    ("cell placed by its r in a row of another number", row(3, c("B3", 2)) + row(4, c("A3", 1), c("B4", 6)),
     ("A3", "x"), ("A3:B4", [["p", "q"], ["r", "s"]]), False),
    ("two row elements of each number", row(1, c("A1", 1)) + row(1, c("B1", 2)) + row(2, c("A2", 3)) +
     row(2, c("B2", 4)), ("B2", "x"), ("A1:B2", [["p", "q"], ["r", "s"]]), False),
    ("r in lower case", row(1, c("a1", 1), c("b1", 2)), ("A1", "x"), ("A1:B1", [["p", "q"]]), True),
    # A producer that writes each cell in a row element of its own, one cell twice.
    ("a row element per cell", row(2, c("A2", 1)) + row(2, c("B2", 2)) + row(2, c("C2", 3)) + row(2, c("C2", 4)),
     ("C2", "x"), ("A2:C2", [["p", "q", "r"]]), False),
    ("an empty element after a value", row(1, c("A1", 1), c("A1"), c("B1", 2)),
     ("A1", "x"), ("A1:B1", [["p", "q"]]), True),
    # The office shows the formula, openpyxl the later value.
    ("a formula before a value of one reference", row(1, c("A1", 5, ("", "2+3")), c("A1", 7), c("B1", 2)),
     ("A1", "x"), ("A1:B1", [["p", "q"]]), True),
    # The cell without r stands at B1 after the first A1.
    ("a cell without r after a hidden element", row(1, c("A1", 1), "<c><v>2</v></c>", c("A1", 5)) +
     row(2, c("A2", 3)), ("A1", "x"), ("A1:A2", [["p"], ["r"]]), True),
    # The anchor of A1:A2 is hidden behind a later A1; A2 keeps its formula when A1 is overwritten.
    ("a shared-formula anchor behind a later element",
     row(1, c("A1", 2, (' t="shared" ref="A1:A2" si="0"', "B1*2")), c("B1", 1), c("A1", 7)) +
     row(2, c("A2", 8, (' t="shared" si="0"', "")), c("B2", 4)), ("A1", "x"), ("A1:B1", [["p", 3]]), True),
    ("a cell without r after one placed in another row", row(1, c("A1", 1)) + row(2, c("B1", 2), "<c><v>3</v></c>"),
     ("C2", "x"), ("B1:C2", [["p", "q"], ["r", "s"]]), False),
    # Rows without r: the first holds B2 and C1; were it numbered as the edited row, A2 would move to A3.
    ("rows without r, the first holding a cell of the second",
     '<row><c r="B2"><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>',
     ("B2", "x"), ("B2:C2", [["p", "q"]]), False),
]
EDITS = ["cell", "range"]


def cells_of(book):
    """Every cell openpyxl shows: reference to value (formulas as their text)."""
    ws = openpyxl.load_workbook(book)["Data"]
    return {c.coordinate: c.value for r in ws.iter_rows() for c in r if c.value is not None}


def elements_per_reference(book):
    """How many cell elements of the part openpyxl's reader places at each reference."""
    with zipfile.ZipFile(book) as z, z.open(PART) as part:
        placed = [(cell["row"], cell["column"]) for _, cells in WorkSheetParser(part, []).parse() for cell in cells]
    return Counter(placed)


def targets(layout, edit):
    """The cells an edit sets: reference to value."""
    if edit == "cell":
        ref, value = layout[2]
        return {ref: value}
    rng, data = layout[3]
    c0, r0, _, _ = range_boundaries(rng)
    return {f"{get_column_letter(c0 + j)}{r0 + i}": v for i, vals in enumerate(data) for j, v in enumerate(vals)}


def edited_book(calls, package, tmp_path, layout, edit, path):
    book = tmp_path / path.replace(" ", "_") / "book.xlsx"
    book.parent.mkdir()
    package(book, HEADS[path] + SHEET.format(layout[1]))
    before = book.read_bytes()
    p = repr(str(book))
    if edit == "cell":
        ref, value = layout[2]
        call = f"vexaSetCellValue({p}, 'Data', {ref!r}, {value!r})"
    else:
        call = f"vexaSetRangeValues({p}, 'Data', {layout[3][0]!r}, {layout[3][1]!r})"
    assert calls(call) == [("ok", str(book))]
    return before, book


@pytest.mark.parametrize("path", HEADS)
@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("layout", LAYOUTS, ids=[la[0] for la in LAYOUTS])
def test_openpyxl_shows_the_edit(calls, package, tmp_path, layout, edit, path):
    before, book = edited_book(calls, package, tmp_path, layout, edit, path)
    original = tmp_path / "original.xlsx"
    original.write_bytes(before)
    assert cells_of(book) == {**cells_of(original), **targets(layout, edit)}
    assert set(elements_per_reference(book).values()) == {1}  # the elements readers hid are gone
    head = zipfile.ZipFile(book).read(PART).decode()
    spliced = path == "as written" and layout[4]
    assert head.startswith(HEADS["as written"] if spliced else TREE_WRITES)


def office_cells(office, path):
    """What the office shows in A1:E6: formula texts, numbers and texts as it shows them, "" for empty cells."""
    doc = office.load(path)
    try:
        return [list(r) for r in doc.Sheets.getByName("Data").getCellRangeByName("A1:E6").getFormulaArray()]
    finally:
        doc.close(True)
        office.docs.remove(doc)


@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("layout", LAYOUTS, ids=[la[0] for la in LAYOUTS])
def test_office_shows_the_edit(calls, package, office, tmp_path, layout, edit):
    for path in HEADS:
        before, book = edited_book(calls, package, tmp_path, layout, edit, path)
        original = tmp_path / "original.xlsx"
        original.write_bytes(before)
        want = office_cells(office, original)
        for ref, value in targets(layout, edit).items():
            c0, r0, _, _ = range_boundaries(ref)
            want[r0 - 1][c0 - 1] = str(value)
        assert office_cells(office, book) == want, path
