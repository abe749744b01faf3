"""Edits keep the sheet's used range: the dimension a sheet records grows over the edited cells, by the splice
and by the whole-tree edit alike, so that openpyxl's read-only reader, which reads no cell outside it, sees them."""
import re
import zipfile

import openpyxl
import pytest

from workbook_support import calls, convert, write_parts  # noqa: F401

PART = "xl/worksheets/sheet1.xml"
# A comment leaves the part to the whole-tree edit, which writes its own declaration; openpyxl and the office
# write none the splice would keep.
TREE = "<!-- whole tree -->"


def edit_part(book, change):
    with zipfile.ZipFile(book) as z:
        parts = {i.filename: z.read(i) for i in z.infolist()}
    parts[PART] = change(parts[PART].decode()).encode()
    write_parts(book, parts)


def make_book(tmp_path, rows, path, convert=None):
    """Sheet Data as openpyxl writes it, holding rows from A1 (saved again by the office for path "office");
    for path "tree" its part also holds a comment."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in rows:
        ws.append(r)
    book = tmp_path / "book.xlsx"
    wb.save(book)
    if path == "office":
        saved = convert(book, "xlsx")
        book.write_bytes(saved.read_bytes())
    if path == "tree":
        edit_part(book, lambda xml: xml.replace("</worksheet>", TREE + "</worksheet>"))
    return book


def part_text(book):
    return zipfile.ZipFile(book).read(PART).decode()


def dimension(book):
    found = re.findall(r"<dimension\b[^>]*>", part_text(book))
    return found[0] if found else None


def rows_read(book, read_only):
    wb = openpyxl.load_workbook(book, read_only=read_only)
    try:
        return [list(r) for r in wb["Data"].iter_rows(values_only=True)]
    finally:
        wb.close()


def run_edit(calls, book, edit):
    p = repr(str(book))
    expr = edit.replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace("Range(", f"vexaSetRangeValues({p}, 'Data', ")
    assert calls(expr) == [("ok", str(book))]


def assert_path(before, book, path):
    """The tree writes its own declaration; the splice keeps every byte before the rows but the dimension's ref."""
    after = part_text(book)
    if path == "tree":
        assert after.startswith('<?xml version="1.0" encoding="utf-8"?>\n<worksheet')
        return
    ref = re.compile(r'(<dimension ref=")[^"]*"')
    head = ref.sub(r"\1", before[:before.index("<sheetData>")])
    assert ref.sub(r"\1", after).startswith(head + "<sheetData>")


SMALL = [[1, 2], [2, 4], [3, 6]]
LARGE = [[r, 2 * r] for r in range(1, 30001)]
GROWN = [
    # (rows, path, edit, the dimension after it, the last rows read after it)
    (SMALL, "splice", 'Set("E9", "x")', "A1:E9", [[None] * 5] * 5 + [[None] * 4 + ["x"]]),
    (SMALL, "splice", 'Range("A5:B5", [[7, 8]])', "A1:B5", [[3, 6], [None, None], [7, 8]]),
    (SMALL, "tree", 'Set("E9", "x")', "A1:E9", [[None] * 5] * 5 + [[None] * 4 + ["x"]]),
    (SMALL, "tree", 'Range("A5:B5", [[7, 8]])', "A1:B5", [[3, 6], [None, None], [7, 8]]),
    (SMALL, "office", 'Set("E9", "x")', "A1:E9", [[None] * 5] * 5 + [[None] * 4 + ["x"]]),
    # A column beside the rows, which already cover the edit's.
    (SMALL, "splice", 'Set("D2", "x")', "A1:D3", [[1, 2, None, None], [2, 4, None, "x"], [3, 6, None, None]]),
    (SMALL, "tree", 'Range("C1:D1", [[5, 6]])', "A1:D3", [[1, 2, 5, 6], [2, 4, None, None], [3, 6, None, None]]),
    (SMALL, "office", 'Set("D2", "x")', "A1:D3", [[1, 2, None, None], [2, 4, None, "x"], [3, 6, None, None]]),
    (LARGE, "splice", 'Set("E30006", "x")', "A1:E30006", [[None] * 5] * 5 + [[None] * 4 + ["x"]]),
    (LARGE, "splice", 'Range("A30002:B30002", [[7, 8]])', "A1:B30002", [[30000, 60000], [None, None], [7, 8]]),
    (LARGE, "tree", 'Range("A30002:B30002", [[7, 8]])', "A1:B30002", [[30000, 60000], [None, None], [7, 8]]),
]
GROWN_IDS = [f"{'large' if rows is LARGE else 'small'} {path}: {edit.split(',')[0]})"
             for rows, path, edit, _, _ in GROWN]


@pytest.mark.filterwarnings("ignore:Unknown extension")
@pytest.mark.parametrize("rows, path, edit, ref, last_rows", GROWN, ids=GROWN_IDS)
def test_the_used_range_grows_over_the_edit(calls, tmp_path, convert, rows, path, edit, ref, last_rows):
    book = make_book(tmp_path, rows, path, convert)
    before = part_text(book)
    run_edit(calls, book, edit)
    assert_path(before, book, path)
    assert dimension(book) == f'<dimension ref="{ref}"/>'
    read_only = rows_read(book, read_only=True)
    assert read_only[-len(last_rows):] == last_rows
    assert read_only == rows_read(book, read_only=False)


KEPT = [
    # (path, how the part's dimension is changed first, edit, the dimension after it)
    ("splice", None, 'Set("B2", 5)', '<dimension ref="A1:B3"/>'),
    ("tree", None, 'Range("A2:B3", [[7, 8], [9, 10]])', '<dimension ref="A1:B3"/>'),
    ("splice", '<dimension ref="$A$1:$B$3" />', 'Set("B3", 5)', '<dimension ref="$A$1:$B$3" />'),
    ("splice", "", 'Set("E9", "x")', None),
    ("tree", "", 'Set("E9", "x")', None),
]
KEPT_IDS = ["covered, spliced", "covered, tree", "covered, written otherwise", "none, spliced", "none, tree"]


@pytest.mark.parametrize("path, dim, edit, want", KEPT, ids=KEPT_IDS)
def test_a_used_range_that_covers_the_edit_or_none_stays(calls, tmp_path, path, dim, edit, want):
    book = make_book(tmp_path, SMALL, path)
    if dim is not None:
        edit_part(book, lambda xml: xml.replace('<dimension ref="A1:B3"/>', dim))
    before = part_text(book)
    run_edit(calls, book, edit)
    assert_path(before, book, path)
    assert dimension(book) == want
    # Without a dimension the read-only reader gives each row as far as its last cell.
    trimmed = [[v for i, v in enumerate(r) if any(w is not None for w in r[i:])]
               for r in rows_read(book, read_only=False)]
    assert rows_read(book, read_only=True) == (trimmed if want is None else rows_read(book, read_only=False))
