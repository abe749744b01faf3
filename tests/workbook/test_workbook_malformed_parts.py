"""Parts that are not well-formed XML, or that the tree would read otherwise than readers do, refused by the cell
edits and the patch with the part named and the package left as it was; well-formed parts read as before."""
import os
import zipfile

import openpyxl
import pytest

from workbook_support import (NS_MAIN, calls, install_counting_office, install_office, minimal_parts,  # noqa: F401
                              run_calls, write_parts)

SHEET_PART = "xl/worksheets/sheet1.xml"
ROW = ('<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>{text}</t></is></c>'
       '<c r="C1"><f>A1*2</f><v>0</v></c></row>')


def sheet(text="x", head=""):
    """A1 = 1, B1 an inline text, C1 = A1*2 with a stale cached 0."""
    return f'{head}<worksheet xmlns="{NS_MAIN}"><sheetData>{ROW.format(text=text)}</sheetData></worksheet>'


WORKBOOK = minimal_parts("")["xl/workbook.xml"]
RELS = minimal_parts("")["xl/_rels/workbook.xml.rels"]
SHEET = sheet()

# id, part, its text, the start of the message after "<part>: ".
MALFORMED = [
    ("text before the root", SHEET_PART, "foo" + SHEET, "not well-formed XML (invalid token at line 1, column 4)"),
    ("a second root", SHEET_PART, SHEET + "<worksheet/>", "not well-formed XML (junk after document element at"),
    ("an undefined entity", SHEET_PART, sheet("a &foo; b"), "not well-formed XML (undefined entity at"),
    ("an attribute twice", SHEET_PART, SHEET.replace('<c r="A1">', '<c r="A1" s="0" s="0">'),
     "not well-formed XML (duplicate attribute at"),
    # Guards what was refused already (the reason now is expat's).
    ("a stray <", SHEET_PART, sheet("a < b"), "not well-formed XML ("),
    ("a character reference XML 1.0 cannot hold", SHEET_PART, sheet("a&#1;b"),
     "not well-formed XML (reference to invalid character number at"),
    # The tree read these bytes as UTF-8 and wrote them into a UTF-8 part unchanged.
    ("windows-1252 beyond ASCII", SHEET_PART,
     sheet("\u00e9", '<?xml version="1.0" encoding="windows-1252"?>').encode("cp1252"),
     "it holds a character outside ASCII at line 1, column"),
    # The tree kept &e; as text, which the writer saved as "&amp;e;".
    ("an entity declared in a DOCTYPE", SHEET_PART, sheet("a &e; b", '<!DOCTYPE worksheet [<!ENTITY e "E">]>'),
     "its DOCTYPE declares the entity e at"),
    ("an attribute default in a DOCTYPE", SHEET_PART, sheet(head='<!DOCTYPE worksheet [<!ATTLIST c t CDATA "str">]>'),
     "its DOCTYPE declares a default or a type for the attribute t of c at"),
    # Found only once the parser is told that the part has ended.
    ("cut off inside a row", SHEET_PART, SHEET[:SHEET.index('<c r="B1"')], "not well-formed XML (no element found at"),
    ("a root never closed", SHEET_PART, SHEET[:-len("</worksheet>")], "not well-formed XML (no element found at"),
    ("an empty sheet", SHEET_PART, "", "not well-formed XML (no element found at line 1, column 1)"),
    ("workbook: text before the root", "xl/workbook.xml", "foo" + WORKBOOK,
     "not well-formed XML (invalid token at line 1, column 4)"),
    ("workbook: an attribute twice", "xl/workbook.xml", WORKBOOK.replace('sheetId="1"', 'sheetId="1" sheetId="1"'),
     "not well-formed XML (duplicate attribute at"),
    ("relationships: a second root", "xl/_rels/workbook.xml.rels", RELS + "<Relationships/>",
     "not well-formed XML (junk after document element at"),
    ("relationships: an undefined entity", "xl/_rels/workbook.xml.rels", RELS.replace('Id="rId1"', 'Id="rId&x;"'),
     "not well-formed XML (undefined entity at"),
    ("workbook: a root never closed", "xl/workbook.xml", WORKBOOK[:-len("</workbook>")],
     "not well-formed XML (no element found at"),
    ("relationships: an empty part", "xl/_rels/workbook.xml.rels", "",
     "not well-formed XML (no element found at line 1, column 1)"),
]

OPERATIONS = {
    "cell edit": "vexaSetCellValue(P, 'Data', 'A1', 5)",
    "range edit": "vexaSetRangeValues(P, 'Data', 'A1:B1', [[5, 'y']])",
    "patch": "vexaRecalcFormulas(P, OUT)",
}


def refused(calls, tmp_path, parts, expr):
    """Runs expr on a package of parts; the error (kind, message) once the package proved unchanged, with no
    output, no patch directory and nothing else left behind."""
    book = write_parts(tmp_path / "book.xlsx", parts)
    before = book.read_bytes()
    out, tmpdir = tmp_path / "out" / "book.xlsx", tmp_path / "tmp"
    tmpdir.mkdir()
    got = calls(expr.replace("OUT", repr(str(out))).replace("P", repr(str(book))),
                env={"TEMP": str(tmp_path / "t"), "TMPDIR": str(tmpdir)})
    assert book.read_bytes() == before
    assert not out.parent.exists()
    assert os.listdir(tmpdir) == []
    assert set(os.listdir(tmp_path)) - {"t"} == {"book.xlsx", "tmp"}  # t: the office's work directory
    assert len(got) == 1
    return got[0]


@pytest.mark.parametrize("op", OPERATIONS, ids=list(OPERATIONS))
@pytest.mark.parametrize("part, xml, message", [c[1:] for c in MALFORMED], ids=[c[0] for c in MALFORMED])
def test_malformed_parts_are_refused_and_nothing_is_written(calls, tmp_path, op, part, xml, message):
    kind, text = refused(calls, tmp_path, minimal_parts(SHEET, extra={part: xml}), OPERATIONS[op])
    assert kind == "RuntimeError" and text.startswith(f"{part}: {message}"), text


def test_patch_refuses_a_sheet_with_an_unbound_prefix(calls, tmp_path):
    """The office reads none of such a sheet's cells: the patch wrote its output with C1 still stale."""
    xml = SHEET.replace('<c r="A1">', '<c r="A1" q:a="1">')
    kind, text = refused(calls, tmp_path, minimal_parts(xml), OPERATIONS["patch"])
    assert kind == "RuntimeError" and text.startswith(f"{SHEET_PART}: not well-formed XML (unbound prefix at"), text


def test_edits_keep_a_sheet_with_an_unbound_prefix(calls, tmp_path):
    """The edits read the part as XML, as their splice does, and write the prefix back as it stood."""
    book = write_parts(tmp_path / "book.xlsx", minimal_parts(SHEET.replace('<c r="B1" ', '<c r="B1" q:a="1" ')))
    assert calls(f"vexaSetCellValue({str(book)!r}, 'Data', 'A1', 5)",
                 f"vexaSetCellValue({str(book)!r}, 'Data', 'B1', 'a')") == [("ok", str(book))] * 2
    with zipfile.ZipFile(book) as z:
        assert '<c r="B1" q:a="1" t="inlineStr"><is><t>a</t></is></c>' in z.read(SHEET_PART).decode()


def _utf16(text):
    return text.encode("utf-16")


# Sheets the tree has always read, which a conforming parser reads the same.
WELL_FORMED = [
    ("UTF-16", _utf16(sheet("\u00e9\u041b", '<?xml version="1.0" encoding="UTF-16"?>')), "\u00e9\u041b"),
    ("ISO-8859-1", sheet("\u00e9", '<?xml version="1.0" encoding="ISO-8859-1"?>').encode("latin-1"), "\u00e9"),
    ("byte-order mark", b"\xef\xbb\xbf" + sheet("\u00e9", '<?xml version="1.0" encoding="UTF-8"?>').encode(), "\u00e9"),
    ("windows-1252 in ASCII", sheet("e", '<?xml version="1.0" encoding="windows-1252"?>').encode(), "e"),
    ("a DOCTYPE without declarations", sheet("x", "<!DOCTYPE worksheet>"), "x"),
]


@pytest.mark.parametrize("xml, text", [c[1:] for c in WELL_FORMED], ids=[c[0] for c in WELL_FORMED])
def test_well_formed_parts_are_edited_and_patched_as_before(calls, tmp_path, xml, text):
    """Guards what works: the edit and the patch of each, read back by openpyxl."""
    edited = write_parts(tmp_path / "edited.xlsx", minimal_parts(xml))
    patched = write_parts(tmp_path / "patched.xlsx", minimal_parts(xml))
    assert calls(f"vexaSetCellValue({str(edited)!r}, 'Data', 'A1', 5)",
                 f"vexaRecalcFormulas({str(patched)!r})", env={"TEMP": str(tmp_path / "t")}) == [
        ("ok", str(edited)), ("ok", str(patched))]
    ws = openpyxl.load_workbook(edited)["Data"]
    assert (ws["A1"].value, ws["B1"].value, ws["C1"].value) == (5, text, "=A1*2")
    ws = openpyxl.load_workbook(patched, data_only=True)["Data"]
    assert (ws["A1"].value, ws["B1"].value, ws["C1"].value) == (1, text, 2)


# Fake offices: the last argument is the file, the one after --outdir the directory.
FAILING_OFFICE = "echo crashed >&2\nexit 1\n"
OFFICE_LEAVING_THE_SHEET_OUT = f"""while [ $# -gt 1 ]; do [ "$1" = --outdir ] && out=$2; shift; done
exec /usr/bin/python3 -c '
import os, sys, zipfile
src, out = sys.argv[1:]
with zipfile.ZipFile(src) as a, zipfile.ZipFile(os.path.join(out, os.path.basename(src)), "w") as b:
    for i in a.infolist():
        if i.filename != "{SHEET_PART}":
            b.writestr(i, a.read(i))
' "$1" "$out"
"""


@pytest.mark.parametrize("office", [FAILING_OFFICE, OFFICE_LEAVING_THE_SHEET_OUT],
                         ids=["fails", "leaves the sheet out"])
def test_patch_reports_the_malformed_sheet_whatever_the_office_makes_of_it(runner_bin, tmp_path, office):
    """The sheet is found malformed while the office runs: its error comes in place of the office's failure,
    and even when the office's copy holds no such sheet to pair it with."""
    runner = install_office(tmp_path, runner_bin, office)
    work = tmp_path / "work"
    work.mkdir()
    kind, text = refused(lambda *e, **kw: run_calls(runner, list(e), **kw), work,
                         minimal_parts("foo" + SHEET), OPERATIONS["patch"])
    assert (kind, text) == ("RuntimeError", f"{SHEET_PART}: not well-formed XML (invalid token at line 1, column 4)")


@pytest.mark.parametrize("rels, starts", [(RELS + "<Relationships/>", ""), (RELS, "start\n")],
                         ids=["not well-formed", "sound"])
def test_patch_reads_the_relationships_before_any_office_starts(runner_bin, tmp_path, rels, starts):
    """A sound package shows that the office's starts are counted."""
    runner, count = install_counting_office(tmp_path, runner_bin)
    work = tmp_path / "work"
    work.mkdir()
    kind, text = refused(lambda *e, **kw: run_calls(runner, list(e), **kw), work,
                         minimal_parts(SHEET, extra={"xl/_rels/workbook.xml.rels": rels}), OPERATIONS["patch"])
    assert kind == "RuntimeError", text
    if not starts:
        assert text.startswith("xl/_rels/workbook.xml.rels: not well-formed XML (junk after document element at"), text
    assert count.read_text() == starts


# id, part, its text, the start of the message after "<part>: ". The office read none or only the first cells
# of each and vexaRecalc saved that over the input.
LOST_BY_THE_OFFICE = [c for c in MALFORMED if c[0] in {
    "text before the root", "an undefined entity", "an attribute twice", "a stray <",
    "a character reference XML 1.0 cannot hold", "cut off inside a row", "a root never closed", "an empty sheet",
    "workbook: a root never closed", "relationships: an empty part"}] + [
    ("an unbound prefix", SHEET_PART, SHEET.replace('<c r="A1">', '<c r="A1" q:a="1">'),
     "not well-formed XML (unbound prefix at"),
    ("an entity declared in a DOCTYPE", SHEET_PART, sheet("a &e; b", '<!DOCTYPE worksheet [<!ENTITY e "E">]>'),
     "its DOCTYPE declares the entity e at line 1, column 33, at whose references the office stops reading"),
    ("workbook: an attribute twice", "xl/workbook.xml", WORKBOOK.replace('sheetId="1"', 'sheetId="1" sheetId="1"'),
     "not well-formed XML (duplicate attribute at"),
]


@pytest.mark.parametrize("part, xml, message", [c[1:] for c in LOST_BY_THE_OFFICE],
                         ids=[c[0] for c in LOST_BY_THE_OFFICE])
def test_recalc_refuses_a_part_the_office_would_lose(calls, tmp_path, part, xml, message):
    kind, text = refused(calls, tmp_path, minimal_parts(SHEET, extra={part: xml}), "vexaRecalc(P)")
    assert kind == "RuntimeError" and text.startswith(f"{part}: {message}"), text


# Guards what works: parts the office reads whole although the edits' tree does not take them.
OFFICE_READS = [
    ("windows-1252 beyond ASCII", sheet("\u00e9\u20ac", '<?xml version="1.0" encoding="windows-1252"?>')
     .encode("cp1252"), "\u00e9\u20ac"),
    ("an attribute list in a DOCTYPE", sheet(head='<!DOCTYPE worksheet [<!ATTLIST c t CDATA "str">]>'), "x"),
]


@pytest.mark.parametrize("xml, text", [c[1:] for c in OFFICE_READS], ids=[c[0] for c in OFFICE_READS])
def test_recalc_takes_what_the_office_reads(calls, tmp_path, xml, text):
    book = write_parts(tmp_path / "book.xlsx", minimal_parts(xml))
    assert calls(f"vexaRecalc({str(book)!r})", env={"TEMP": str(tmp_path / "t")}) == [("ok", str(book))]
    ws = openpyxl.load_workbook(book, data_only=True)["Data"]
    assert (ws["B1"].value, ws["C1"].value) == (text, 2)  # C1 computed from A1 as a number
