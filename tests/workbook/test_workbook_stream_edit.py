"""Cell edits that splice only the touched rows into the worksheet part: every other byte stays as written,
and layouts a splice cannot be sure of go through the whole-tree edit instead."""
import os
import zipfile

import openpyxl
import pytest

from workbook_support import NS_MAIN, calls, package  # noqa: F401

PART = "xl/worksheets/sheet1.xml"
# Written as other applications write them; the whole-tree edit would rewrite all three.
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
TAIL = '<extLst><ext uri="urn:x"><![CDATA[<&P>]]>&amp;&#38;</ext></extLst>'
KEEP = '<row r="20"><c r="A20" t="inlineStr"><is><t><![CDATA[a<b]]>&#65;&apos;</t></is></c></row>'
PLAIN = f'<worksheet xmlns="{NS_MAIN}" xmlns:r="urn:r"><sheetData>{{}}</sheetData>{TAIL}</worksheet>'
PREFIXED = f'<x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData>{{}}</x:sheetData>{TAIL}</x:worksheet>'


def part_text(path):
    return zipfile.ZipFile(path).read(PART).decode()


def run(calls, book, call):
    p = repr(str(book))
    exprs = [e.strip().replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace(
        "Range(", f"vexaSetRangeValues({p}, 'Data', ") for e in call.split(";")]
    assert calls(*exprs) == [("ok", str(book))] * len(exprs)


SPLICES = [
    # (doc, rows, call, old, new): the part comes back with old replaced by new and nothing else changed.
    (PLAIN, '<row r="2"><c r="A2"/></row><row r="9"><c r="A9"/></row>' + KEEP, 'Set("C5", 1)',
     '<row r="9">', '<row r="5"><c r="C5"><v>1</v></c></row><row r="9">'),
    (PLAIN, '<row r="2"/>' + KEEP, 'Set("B27", "x")', "</sheetData>",
     '<row r="27"><c r="B27" t="inlineStr"><is><t>x</t></is></c></row></sheetData>'),
    (PLAIN, "", 'Set("A1", 1)', "<sheetData></sheetData>",
     '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'),
    (PLAIN.replace("<sheetData>{}</sheetData>", "<sheetData/>{}"), "", 'Set("A1", 1)', "<sheetData/>",
     '<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'),
    (PLAIN.replace("<sheetData>{}</sheetData>", '<sheetData r:id="x" />{}'), "", 'Range("A1:B1", [[1, 2]])',
     '<sheetData r:id="x" />', '<sheetData r:id="x" ><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>'
     '</sheetData>'),
    (PREFIXED, '<x:row r="3"><x:c r="B3"/></x:row><x:row r="20"><x:c r="A20"><x:v>&#49;</x:v></x:c></x:row>',
     'Set("A3", 2); Set("A4", "y")',
     '<x:row r="3"><x:c r="B3"/></x:row>',
     '<x:row r="3"><x:c r="A3"><x:v>2</x:v></x:c><x:c r="B3"/></x:row>'
     '<x:row r="4"><x:c r="A4" t="inlineStr"><x:is><x:t>y</x:t></x:is></x:c></x:row>'),
    (PLAIN, '<row r="1" spans="1:2"><c r="A1" s="0"><v>1</v></c></row><row r="2"/>' + KEEP, 'Set("B1", 5)',
     '<c r="A1" s="0"><v>1</v></c></row>', '<c r="A1" s="0"><v>1</v></c><c r="B1"><v>5</v></c></row>'),
    (PLAIN, '<row r="2"/>' + KEEP, 'Set("A20", 7)', KEEP, '<row r="20"><c r="A20"><v>7</v></c></row>'),
    (PLAIN, '\n  <row r="2"><c r="A2"/></row>\n  <row r="4"><c r="A4"/></row>\n  ' + KEEP + "\n",
     'Range("A2:A5", [[1], [2], [3], [4]])',
     '<row r="2"><c r="A2"/></row>\n  <row r="4"><c r="A4"/></row>\n  ',
     '<row r="2"><c r="A2"><v>1</v></c></row>\n  <row r="3"><c r="A3"><v>2</v></c></row>'
     '<row r="4"><c r="A4"><v>3</v></c></row>\n  <row r="5"><c r="A5"><v>4</v></c></row>'),
    (PLAIN, '<row r="3"><c r="A3" t="inlineStr"><is><t>&#65;&amp;</t></is></c><c r="B3"/></row>' + KEEP,
     'Set("B3", 1)', '<t>&#65;&amp;</t></is></c><c r="B3"/>', '<t>A&amp;</t></is></c><c r="B3"><v>1</v></c>'),
    # A row without r is row 1 as readers number it.
    (PLAIN, '<row><c r="B1"/></row>' + KEEP, 'Set("A2", 1)', '<row><c r="B1"/></row>',
     '<row><c r="B1"/></row><row r="2"><c r="A2"><v>1</v></c></row>'),
    # The used range grows over the edit: the value of its ref alone changes.
    (PLAIN.replace("<sheetData>", "<dimension  ref='a1:B2' /><sheetData>"), "", 'Set("C5", 1)',
     "<dimension  ref='a1:B2' /><sheetData></sheetData>",
     "<dimension  ref='A1:C5' /><sheetData><row r=\"5\"><c r=\"C5\"><v>1</v></c></row></sheetData>"),
]
SPLICE_IDS = ["new row between rows", "new row at the end of sheetData", "empty sheetData", "<sheetData/>",
              "<sheetData /> with an attribute", "main namespace under a prefix", "first row", "last row",
              "range over present and missing rows keeps the blanks' places", "edited row is rewritten whole",
              "row without r", "used range grown"]


@pytest.mark.filterwarnings("ignore:Unknown extension")
@pytest.mark.parametrize("doc, rows, call, old, new", SPLICES, ids=SPLICE_IDS)
def test_splice_keeps_every_other_byte(calls, package, tmp_path, doc, rows, call, old, new):
    xml = HEAD + doc.format(rows)
    assert xml.count(old) == 1
    book = package(tmp_path / "book.xlsx", xml)
    run(calls, book, call)
    assert part_text(book) == xml.replace(old, new)
    openpyxl.load_workbook(book)  # reads back


FALLBACKS = [
    ("rows out of order", PLAIN.format('<row r="3"/><row r="1"/>'),
     '<row r="2"><c r="A2"><v>1</v></c></row><row r="3"/><row r="1"/>'),
    ("row r with a sign", PLAIN.format('<row r="+2"/>'), '<row r="+2"><c r="A2"><v>1</v></c></row>'),
    ("repeated row", PLAIN.format('<row r="2"/><row r="2"/>'), '<row r="2"><c r="A2"><v>1</v></c></row><row r="2"/>'),
    ("comment", PLAIN.format("<!-- note --><row r=\"5\"/>"), '<row r="2"><c r="A2"><v>1</v></c></row><row r="5"/>'),
    ("namespace declared on a row", PLAIN.format(f'<row xmlns:q="urn:q" r="2"/>'),
     '<row xmlns:q="urn:q" r="2"><c r="A2"><v>1</v></c></row>'),
    ("text in sheetData", PLAIN.format("x"), 'x<row r="2"><c r="A2"><v>1</v></c></row>'),
    ("DOCTYPE", "<!DOCTYPE worksheet>" + PLAIN.format(""), '<row r="2"><c r="A2"><v>1</v></c></row>'),
    # Readers show B2 in row 2: the rows the splice would hold miss it.
    ("cell whose r names another row", PLAIN.format('<row><c r="B2"/></row>'),
     '<row><c r="B2"/></row><row r="2"><c r="A2"><v>1</v></c></row>'),
]


@pytest.mark.parametrize("xml, rows", [c[1:] for c in FALLBACKS], ids=[c[0] for c in FALLBACKS])
def test_unusual_layouts_take_the_whole_tree_edit(calls, package, tmp_path, xml, rows):
    book = package(tmp_path / "book.xlsx", HEAD + xml)
    run(calls, book, 'Set("A2", 1)')
    # The whole-tree writer: its own declaration, CDATA as escaped text.
    tail = '<extLst><ext uri="urn:x">&lt;&amp;P&gt;&amp;&amp;</ext></extLst>'
    assert part_text(book) == (f'<?xml version="1.0" encoding="utf-8"?>\n<worksheet xmlns="{NS_MAIN}" '
                               f'xmlns:r="urn:r"><sheetData>{rows}</sheetData>{tail}</worksheet>')


def test_edit_error_waits_for_the_rest_of_the_part(calls, package, tmp_path):
    """The whole-tree edit reports a malformed part before any cell: so does the splice, whose rows come first."""
    xml = f'<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="junk"/></row></sheetData><a></worksheet>'
    book = package(tmp_path / "book.xlsx", xml)
    before = book.read_bytes()
    got = calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 1)")
    assert got[0][0] == "RuntimeError" and "xl/worksheets/sheet1.xml: not well-formed XML" in got[0][1], got
    assert book.read_bytes() == before
    assert os.listdir(tmp_path) == ["book.xlsx"]


def test_rows_across_read_pieces(calls, package, tmp_path):
    """A part of several read pieces: edited runs that straddle the piece boundaries and span many pieces."""
    rows = [f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 40001)]
    xml = f'<worksheet xmlns="{NS_MAIN}"><sheetData>{"".join(rows)}</sheetData></worksheet>'
    offsets, at = [], len(xml.split("<sheetData>")[0]) + len("<sheetData>")
    for r in rows:
        offsets.append(at)
        at += len(r)
    piece = 1 << 18
    # Rows are read in pieces of 256 KiB: the row at index i - 1, number i, holds the first boundary.
    straddle = next(i for i, o in enumerate(offsets) if o > piece)
    edits = [(straddle - 1, straddle + 1), (100, 30000)]
    book = package(tmp_path / "book.xlsx", xml)
    p = repr(str(book))
    calls(*[f"vexaSetRangeValues({p}, 'Data', 'B{a}:B{b}', [[r * 2] for r in range({a}, {b} + 1)])" for a, b in edits])
    want = list(rows)
    for a, b in edits:
        for r in range(a, b + 1):
            want[r - 1] = f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}"><v>{r * 2}</v></c></row>'
    assert part_text(book) == f'<worksheet xmlns="{NS_MAIN}"><sheetData>{"".join(want)}</sheetData></worksheet>'
