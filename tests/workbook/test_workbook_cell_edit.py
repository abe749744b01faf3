"""vexaSetCellValue and vexaSetRangeValues on real packages, read back by openpyxl and by the office."""
import csv
import os
import re
import stat
import zipfile

import openpyxl
import pytest

from workbook_support import NS_MAIN, NS_REL, calls, convert, minimal_parts, package, write_parts, zip_entries  # noqa: F401

SHEET = f'<worksheet xmlns="{NS_MAIN}"><sheetData>{{}}</sheetData></worksheet>'


def sheet_data(path, part="xl/worksheets/sheet1.xml"):
    xml = zipfile.ZipFile(path).read(part).decode()
    return re.search(r"<(\w+:)?sheetData.*</(\w+:)?sheetData>|<sheetData/>", xml, re.S).group(0)


@pytest.mark.parametrize("rows, call, want", [
    ('<row r="2"><c r="A2"/></row><row r="9"><c r="A9"/></row>', 'Set("C5", 1)',
     '<row r="2"><c r="A2"/></row><row r="5"><c r="C5"><v>1</v></c></row><row r="9"><c r="A9"/></row>'),
    ('<row r="5"><c r="B5"/><c r="E5"/></row>', 'Set("C5", 1)',
     '<row r="5"><c r="B5"/><c r="C5"><v>1</v></c><c r="E5"/></row>'),
    ("", 'Set("A1", 1)', '<row r="1"><c r="A1"><v>1</v></c></row>'),
    ('<row r="1"><c r="A1"/><extLst/></row>', 'Set("B1", 1)',
     '<row r="1"><c r="A1"/><c r="B1"><v>1</v></c><extLst/></row>'),
    ('<row r="1"><c r="D1"/><c r="B1"/></row>', 'Set("C1", 1)',
     '<row r="1"><c r="C1"><v>1</v></c><c r="D1"/><c r="B1"/></row>'),
    ('<row r="1"><c r="B1"/><c r="junk"/></row>', 'Set("A1", 1)',
     '<row r="1"><c r="A1"><v>1</v></c><c r="B1"/><c r="junk"/></row>'),
    ('<row r="7"><c r="B7"><v>1</v></c></row>', 'Set("b7", 2); Set("B7X", 3)', '<row r="7"><c r="B7"><v>3</v></c></row>'),
    ('<row r="3"/><row r="1"/>', 'Set("A2", 1)', '<row r="2"><c r="A2"><v>1</v></c></row><row r="3"/><row r="1"/>'),
    ("", 'Range("A1:B2", [[1, 2], [3, 4]])',
     '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>'
     '<row r="2"><c r="A2"><v>3</v></c><c r="B2"><v>4</v></c></row>'),
], ids=["new row between rows", "new cell between cells", "empty sheetData", "before the row's extLst",
        "out-of-order cells: before the first greater", "unreadable r past the place is not reached",
        "b7, B7 and B7X are one cell", "out-of-order rows: before the first greater", "range in row order"])
def test_placement(calls, package, tmp_path, rows, call, want):
    book = package(tmp_path / "book.xlsx", SHEET.format(rows))
    p = repr(str(book))
    exprs = [e.strip().replace("Set(", f"vexaSetCellValue({p}, 'Data', ").replace(
        "Range(", f"vexaSetRangeValues({p}, 'Data', ") for e in call.split(";")]
    assert all(r == ("ok", str(book)) for r in calls(*exprs))
    assert sheet_data(book) == f"<sheetData>{want}</sheetData>"


def test_prefixed_main_namespace_gets_its_prefix(calls, package, tmp_path):
    xml = f'<x:worksheet xmlns:x="{NS_MAIN}"><x:sheetData><x:row r="1"/></x:sheetData></x:worksheet>'
    book = package(tmp_path / "book.xlsx", xml)
    calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 'hi')", f"vexaSetCellValue({str(book)!r}, 'Data', 'A2', 1)")
    assert sheet_data(book) == (
        '<x:sheetData><x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>hi</x:t></x:is></x:c></x:row>'
        '<x:row r="2"><x:c r="A2"><x:v>1</x:v></x:c></x:row></x:sheetData>')


VALUE_CASES = [
    ("10", '<c r="A1" s="0"><v>10</v></c>', 10),
    ("12.5", '<c r="A1" s="0"><v>12.5</v></c>', 12.5),
    ("'12.5'", '<c r="A1" s="0"><v>12.5</v></c>', 12.5),
    ("1e20", '<c r="A1" s="0"><v>1e+20</v></c>', 1e20),
    ("-3", '<c r="A1" s="0"><v>-3</v></c>', -3),
    ("'hello'", '<c r="A1" s="0" t="inlineStr"><is><t>hello</t></is></c>', "hello"),
    ("' padded '", '<c r="A1" s="0" t="inlineStr"><is><t xml:space="preserve"> padded </t></is></c>', " padded "),
    ("'\\u0664\\u0662'", '<c r="A1" s="0" t="inlineStr"><is><t>\u0664\u0662</t></is></c>', "\u0664\u0662"),
    ("True", '<c r="A1" s="0" t="inlineStr"><is><t>True</t></is></c>', "True"),
    ("None", '<c r="A1" s="0" t="inlineStr"><is><t>None</t></is></c>', "None"),
    ("float('nan')", '<c r="A1" s="0" t="inlineStr"><is><t>nan</t></is></c>', "nan"),
    ("'a<&>b'", '<c r="A1" s="0" t="inlineStr"><is><t>a&lt;&amp;&gt;b</t></is></c>', "a<&>b"),
    # Texts that only start like a number: a number cell with such a v would be unreadable.
    ("'1e'", '<c r="A1" s="0" t="inlineStr"><is><t>1e</t></is></c>', "1e"),
    ("'3E'", '<c r="A1" s="0" t="inlineStr"><is><t>3E</t></is></c>', "3E"),
    ("'2e+'", '<c r="A1" s="0" t="inlineStr"><is><t>2e+</t></is></c>', "2e+"),
    ("'+'", '<c r="A1" s="0" t="inlineStr"><is><t>+</t></is></c>', "+"),
    ("'-'", '<c r="A1" s="0" t="inlineStr"><is><t>-</t></is></c>', "-"),
    ("'.'", '<c r="A1" s="0" t="inlineStr"><is><t>.</t></is></c>', "."),
    # Numbers a double cannot hold stay text, as the script's str() gives them: readers would show infinity.
    ("10**400", f'<c r="A1" s="0" t="inlineStr"><is><t>1{"0" * 400}</t></is></c>', "1" + "0" * 400),
    ("'1E400'", '<c r="A1" s="0" t="inlineStr"><is><t>1E400</t></is></c>', "1E400"),
    ("'-0.5e309'", '<c r="A1" s="0" t="inlineStr"><is><t>-0.5e309</t></is></c>', "-0.5e309"),
    ("__import__('decimal').Decimal('1E+400')", '<c r="A1" s="0" t="inlineStr"><is><t>1E+400</t></is></c>', "1E+400"),
    ("'1.7976931348623159e308'", '<c r="A1" s="0" t="inlineStr"><is><t>1.7976931348623159e308</t></is></c>',
     "1.7976931348623159e308"),
    ("float('inf')", '<c r="A1" s="0" t="inlineStr"><is><t>inf</t></is></c>', "inf"),
    # The largest double, and numbers too small for one: readers take them as the double nearest.
    ("'1.7976931348623157e308'", '<c r="A1" s="0"><v>1.7976931348623157e308</v></c>', 1.7976931348623157e308),
    ("'1E-400'", '<c r="A1" s="0"><v>1E-400</v></c>', 0.0),
    ("'+1E-400'", '<c r="A1" s="0"><v>+1E-400</v></c>', 0.0),
    ("'cr\\rlf\\n'", '<c r="A1" s="0" t="inlineStr"><is><t xml:space="preserve">cr&#13;lf\n</t></is></c>',
     "cr\rlf\n"),
]


@pytest.mark.parametrize("value, cell, read_back", VALUE_CASES, ids=[c[0] for c in VALUE_CASES])
def test_value_kinds_over_a_formula_cell(calls, package, tmp_path, value, cell, read_back):
    book = package(tmp_path / "book.xlsx", SHEET.format(
        '<row r="1"><c r="A1" s="0" t="str"><f>B1&amp;"x"</f><v>old</v><is><t>x</t></is></c></row>'))
    assert calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', {value})") == [("ok", str(book))]
    assert sheet_data(book) == f'<sheetData><row r="1">{cell}</row></sheetData>'
    assert openpyxl.load_workbook(book)["Data"]["A1"].value == read_back


def test_openpyxl_workbook_edits_read_back(calls, tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"], ws["A3"] = 1, "=A1*2", "keep"
    wb.create_sheet("Other")
    path = tmp_path / "book.xlsx"
    wb.save(path)
    p = repr(str(path))
    calls(f"vexaSetCellValue({p}, 'Data', 'B1', 10)", f"vexaSetCellValue({p}, 'Data', 'C5', 'hello')",
          f"vexaSetRangeValues({p}, 'Other', 'B2:C3', [[1, 'x'], [2.5, None]])")
    wb = openpyxl.load_workbook(path)
    assert [[c.value for c in r] for r in wb["Data"].iter_rows()] == [
        [1, 10, None], [None, None, None], ["keep", None, None], [None, None, None], [None, None, "hello"]]
    assert [[c.value for c in r] for r in wb["Other"].iter_rows(min_row=2)] == [[None, 1, "x"], [None, 2.5, "None"]]


ERROR_CASES = [
    ("vexaSetCellValue(P, 'Data', 'A0', 1)", "ValueError", "Bad cell ref: A0"),
    ("vexaSetCellValue(P, 'Data', 'a1048577', 1)", "ValueError", "Bad cell ref: a1048577"),
    ("vexaSetCellValue(P, 'Data', 'XFE1', 1)", "ValueError", "Bad cell ref: XFE1"),
    ("vexaSetCellValue(P, 'Data', '$B$7', 1)", "ValueError", "Bad cell ref: $B$7"),
    ("vexaSetCellValue(P, 'Data', '7B', 1)", "ValueError", "Bad cell ref: 7B"),
    ("vexaSetCellValue(P, 'data', 'A1', 1)", "ValueError", "Sheet not found: data"),
    ("vexaSetCellValue(P, 'Data', 'C1', 1)", "ValueError", "Bad cell ref: junk"),
    ("vexaSetRangeValues(P, 'Data', 'A1:XFE2', [[1] * 16384] * 2)", "ValueError", "Bad range ref: A1:XFE2"),
    ("vexaSetRangeValues(P, 'Data', 'A0:B1', [[1, 2]] * 2)", "ValueError", "Bad range ref: A0:B1"),
    ("vexaSetRangeValues(P, 'Data', 'A1:B2 ', [[1, 2], [3, 4]])", "ValueError", "Bad range ref: A1:B2 "),
    ("vexaSetRangeValues(P, 'Data', 'B2:A1', [[1, 2], [3, 4]])", "ValueError", "Invalid range order: B2:A1"),
    ("vexaSetRangeValues(P, 'Data', 'A1:B2', [[1, 2], [3, 4], [5, 6]])", "ValueError",
     "Row count mismatch: range A1:B2 expects 2 rows, got 3"),
    ("vexaSetRangeValues(P, 'Data', 'A1:B2', [[1, 2], [3]])", "ValueError",
     "Column count mismatch: range A1:B2 expects 2 columns per row"),
    ("vexaSetRangeValues(P, 'Nope', 'A1:B2', [[1, 2], [3]])", "ValueError",
     "Column count mismatch: range A1:B2 expects 2 columns per row"),
    # One failing cell of the range fails the whole edit.
    ("vexaSetRangeValues(P, 'Data', 'A1:C1', [[1, 2, 3]])", "ValueError", "Bad cell ref: junk"),
    ("vexaSetCellValue(P + '.missing', 'Data', 'A1', 1)", "FileNotFoundError", "Input file not found: {P}.missing"),
]


@pytest.mark.parametrize("expr, kind, message", ERROR_CASES, ids=[c[2] for c in ERROR_CASES])
def test_errors_leave_the_package_unchanged(calls, package, tmp_path, expr, kind, message):
    book = package(tmp_path / "book.xlsx", SHEET.format('<row r="1"><c r="B1"/><c r="junk"/></row>'))
    before = book.read_bytes()
    assert calls(expr.replace("P", repr(str(book)))) == [(kind, message.replace("{P}", str(book)))]
    assert book.read_bytes() == before
    assert os.listdir(tmp_path) == ["book.xlsx"]


BAD_PACKAGES = [
    ("not a zip", lambda p: p.write_bytes(b"plain text"), "RuntimeError", "File is not a zip file"),
    ("truncated archive", "truncated", "RuntimeError", "File is not a zip file"),
    ("no workbook part", {"xl/workbook.xml": None}, "RuntimeError", "There is no item named 'xl/workbook.xml'"),
    ("malformed sheet", {"xl/worksheets/sheet1.xml": "<worksheet><sheetData>"}, "RuntimeError",
     "xl/worksheets/sheet1.xml: not well-formed XML"),
    ("no sheetData", {"xl/worksheets/sheet1.xml": f'<worksheet xmlns="{NS_MAIN}"/>'}, "ValueError",
     "sheetData not found"),
    ("row r not an integer", {"xl/worksheets/sheet1.xml": SHEET.format('<row r="x"/>')}, "ValueError",
     "invalid literal for int() with base 10: 'x'"),
    ("chart sheet target", {"target": "chartsheets/sheet1.xml"}, "ValueError",
     "Unexpected sheet target: chartsheets/sheet1.xml"),
    ("target climbing out of worksheets", {"target": "worksheets/../sheet1.xml"}, "ValueError",
     "Unexpected sheet target: worksheets/../sheet1.xml"),
]


@pytest.mark.parametrize("spec, kind, message", [c[1:] for c in BAD_PACKAGES], ids=[c[0] for c in BAD_PACKAGES])
def test_bad_packages_raise_and_stay_byte_identical(calls, tmp_path, spec, kind, message):
    book = tmp_path / "book.xlsx"
    if callable(spec):
        spec(book)
    else:
        spec = {} if spec == "truncated" else dict(spec)
        target = spec.pop("target", "worksheets/sheet1.xml")
        parts = minimal_parts(SHEET.format(""), target=target)
        parts.update(spec)
        write_parts(book, {k: v for k, v in parts.items() if v is not None})
        if not spec and target == "worksheets/sheet1.xml":
            book.write_bytes(book.read_bytes()[:-40])
    before = book.read_bytes()
    got = calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 1)")
    assert got[0][0] == kind and message in got[0][1], got
    assert book.read_bytes() == before
    assert os.listdir(tmp_path) == ["book.xlsx"]


def test_absolute_target_of_openpyxl_is_found(calls, package, tmp_path):
    book = package(tmp_path / "book.xlsx", SHEET.format(""), target="/xl/worksheets/sheet1.xml")
    assert calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 5)") == [("ok", str(book))]
    assert openpyxl.load_workbook(book)["Data"]["A1"].value == 5


def test_package_level_rules(calls, package, tmp_path, zip_entries):
    """Other parts byte-identical, permission bits kept, an unrelated .tmp.xlsx untouched, .xlsm keeps its
    macros; overwriting a formula drops the calculation chain with its relationship and content type."""
    parts = minimal_parts(SHEET.format('<row r="1"><c r="A1"><f>1+1</f><v>2</v></c><c r="B1"><v>1</v></c></row>'))
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "</Types>", '<Override PartName="/xl/calcChain.xml" ContentType="application/x-chain"/></Types>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId9" Type="{NS_REL}/calcChain" Target="calcChain.xml"/></Relationships>')
    parts["xl/calcChain.xml"] = f'<calcChain xmlns="{NS_MAIN}"><c r="A1" i="1"/></calcChain>'
    parts["xl/vbaProject.bin"] = bytes(range(256))
    book = write_parts(tmp_path / "book.xlsm", parts)
    book.chmod(0o640)
    (tmp_path / "book.tmp.xlsx").write_text("unrelated")
    before = zip_entries(book)

    assert calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'B1', 7)") == [("ok", str(book))]
    after = zip_entries(book)
    assert list(after) == list(before)  # a value edit keeps the chain: no formula went
    assert {k for k in after if after[k] != before[k]} == {"xl/worksheets/sheet1.xml"}

    assert calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 'text')") == [("ok", str(book))]
    after = zip_entries(book)
    assert list(after) == [k for k in before if k != "xl/calcChain.xml"]
    assert {k for k in after if after[k] != before[k]} == {
        "xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml"}
    with zipfile.ZipFile(book) as z:
        assert "calcChain" not in z.read("xl/_rels/workbook.xml.rels").decode()
        assert "calcChain" not in z.read("[Content_Types].xml").decode()
        assert 'Target="worksheets/sheet1.xml"' in z.read("xl/_rels/workbook.xml.rels").decode()
        assert z.read("xl/vbaProject.bin") == bytes(range(256))
    assert stat.S_IMODE(book.stat().st_mode) == 0o640
    assert (tmp_path / "book.tmp.xlsx").read_text() == "unrelated"
    assert sorted(os.listdir(tmp_path)) == ["book.tmp.xlsx", "book.xlsm"]


def test_office_reads_the_edits(calls, package, tmp_path, convert):
    book = package(tmp_path / "book.xlsx", SHEET.format(
        '<row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row><row r="9"><c r="A9"><v>9</v></c></row>'))
    p = repr(str(book))
    calls(f"vexaSetCellValue({p}, 'Data', 'A1', 10)", f"vexaSetCellValue({p}, 'Data', 'C5', ' padded ')",
          f"vexaSetRangeValues({p}, 'Data', 'A2:C3', [[2.5, 'x', '\\x01ctl'], ['_x0041_', '12.5', True]])")
    out = convert(book, "csv")
    rows = list(csv.reader(out.read_text().splitlines()))
    assert rows[:5] == [["10", "", ""], ["2.5", "x", "\x01ctl"], ["_x0041_", "12.5", "True"], ["", "", ""],
                        ["", "", " padded "]]
    assert rows[8] == ["9", "", ""]
