"""The drawing pass: which two-cell anchor shows each chart part, its anchor points, shape and
sheet names, relationship rules and the drawing-level log line."""
import pytest

from ooxml_pkg import chart_space, drawing, frame, marker, rels, two_cell, workbook, write_package

DRAWING_PREFIX = "[OOXML DRAWING INSPECT] "
CHARTS = {f"xl/charts/chart{i}.xml": chart_space() for i in (1, 2, 3)}


def package(tmp_path, parts, charts=CHARTS):
    return write_package(tmp_path / "book.xlsx", {**parts, **charts})


def one_drawing(anchors, relationships, name="xl/drawings/drawing1.xml"):
    folder, base = name.rsplit("/", 1)
    return {name: drawing(*anchors), f"{folder}/_rels/{base}.rels": rels(*relationships)}


def drawings_by_file(plotlens, path, log_fn=None):
    return {r["file"]: r["drawing"] for r in plotlens.inspect_ooxml_charts(path, log_fn=log_fn)}


def test_drawing_info_keys_and_values(plotlens, tmp_path, log):
    parts = one_drawing([two_cell(frame("rId7", "Sales"), frm=(4, 180000, 1, 36000), to=(11, 5, 16, 7))],
                        [("rId7", "../charts/chart2.xml")])
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    info = got["xl/charts/chart2.xml"]
    assert list(info) == ["drawingFile", "relationshipId", "shapeName", "from", "to", "sheetName"]
    assert info == {
        "drawingFile": "xl/drawings/drawing1.xml",
        "relationshipId": "rId7",
        "shapeName": "Sales",
        "from": {"column": 4, "columnOffset": 180000, "row": 1, "rowOffset": 36000},
        "to": {"column": 11, "columnOffset": 5, "row": 16, "rowOffset": 7},
        "sheetName": None,
    }
    assert list(info["from"]) == ["column", "columnOffset", "row", "rowOffset"]
    assert got["xl/charts/chart1.xml"] is None and got["xl/charts/chart3.xml"] is None
    assert log == []


ONE_CELL = ('<xdr:oneCellAnchor>' + marker("from", 1, 0, 1, 0) + '<xdr:ext cx="1" cy="1"/>'
            + frame("rId1") + "<xdr:clientData/></xdr:oneCellAnchor>")
ABSOLUTE = ('<xdr:absoluteAnchor><xdr:pos x="0" y="0"/><xdr:ext cx="1" cy="1"/>' + frame("rId1")
            + "<xdr:clientData/></xdr:absoluteAnchor>")
GROUP = two_cell('<xdr:grpSp><xdr:nvGrpSpPr><xdr:cNvPr id="9" name="Group 1"/></xdr:nvGrpSpPr>'
                 + frame("rId1", "Inner chart") + "</xdr:grpSp>")
FIRST_FRAME_EMPTY = two_cell('<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="3" name="Pic"/>'
                             "</xdr:nvGraphicFramePr></xdr:graphicFrame>", frame("rId1"))
NESTED_ANCHOR = ('<xdr:grpSp>' + two_cell(frame("rId1")) + "</xdr:grpSp>")


@pytest.mark.parametrize("anchor, shape_name", [
    (ONE_CELL, None),
    (ABSOLUTE, None),
    (NESTED_ANCHOR, None),  # only direct children of the drawing root are anchors
    (GROUP, "Inner chart"),  # a frame at any depth; the frame's own name
    (FIRST_FRAME_EMPTY, None),  # the first frame shows no chart: the anchor is skipped
    (two_cell(frame(None)), None),  # chart element without r:id
    (two_cell(frame("rId9")), None),  # id that the relationships lack
    (two_cell("<xdr:sp/>"), None),  # no graphic frame
    (two_cell(frame("rId1").replace("<c:chart", "<c:other")), None),  # no chart element
    (two_cell(frame("rId1", name=None)), "<null>"),  # no cNvPr: shape name null
    (two_cell(frame("rId1").replace(' name="Chart 1"', "")), "<null>"),  # cNvPr without name
], ids=["one-cell", "absolute", "nested-anchor", "group", "first-frame-empty", "no-rid",
        "unknown-rid", "no-frame", "no-chart-element", "no-cNvPr", "no-name"])
def test_which_anchors_count(plotlens, tmp_path, log, anchor, shape_name):
    parts = one_drawing([anchor], [("rId1", "../charts/chart1.xml")])
    info = drawings_by_file(plotlens, package(tmp_path, parts), log)["xl/charts/chart1.xml"]
    if shape_name is None:
        assert info is None
    else:
        assert info["shapeName"] == (None if shape_name == "<null>" else shape_name)
    assert log == []


@pytest.mark.parametrize("target, reached", [
    ("../charts/chart1.xml", "xl/charts/chart1.xml"),
    ("/xl/charts/chart1.xml", "xl/charts/chart1.xml"),  # a rooted target names the part from the root
    ("../charts/../charts/./chart2.xml", "xl/charts/chart2.xml"),
    ("..//charts//chart3.xml", "xl/charts/chart3.xml"),
    ("chart1.xml", None),  # xl/drawings/chart1.xml: no chart part
    ("../../../charts/chart1.xml", None),  # charts/chart1.xml
    ("../Charts/chart1.xml", None),
], ids=["relative", "rooted", "dots", "double-slash", "same-folder", "above-root", "case"])
def test_relationship_targets(plotlens, tmp_path, target, reached):
    parts = one_drawing([two_cell(frame("rId1"))], [("rId1", target)])
    got = drawings_by_file(plotlens, package(tmp_path, parts))
    assert [f for f, d in got.items() if d is not None] == ([reached] if reached else [])


@pytest.mark.parametrize("relationships, reached", [
    ([{"Id": "rId1", "Target": ""}], None),
    ([{"Target": "../charts/chart1.xml"}], None),
    ([{"Id": "", "Target": "../charts/chart1.xml"}], None),
    ([("rId1", "../charts/chart1.xml"), ("rId1", "../charts/chart2.xml")], "xl/charts/chart2.xml"),
    ([("rId1", "../charts/chart2.xml"), {"Id": "rId1", "Target": ""}], "xl/charts/chart2.xml"),
    ([{"Id": "rId1", "Target": "../charts/chart3.xml", "TargetMode": "External",
       "Type": "urn:anything"}], "xl/charts/chart3.xml"),
], ids=["empty-target", "no-id", "empty-id", "later-id-wins", "empty-later-ignored",
        "type-and-mode-unread"])
def test_relationship_part_rules(plotlens, tmp_path, log, relationships, reached):
    parts = one_drawing([two_cell(frame("rId1"))], relationships)
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    assert [f for f, d in got.items() if d is not None] == ([reached] if reached else [])
    assert log == []


def test_relationship_part_lies_in_the_drawings_own_folder(plotlens, tmp_path, log):
    parts = {
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../../charts/chart1.xml")],
                      name="xl/drawings/drawings/drawing1.xml"),
        # Where a folder-blind rule would look: must not be read for the nested drawing.
        "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", "../charts/chart2.xml")),
    }
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    assert got["xl/charts/chart1.xml"]["drawingFile"] == "xl/drawings/drawings/drawing1.xml"
    assert got["xl/charts/chart2.xml"] is None
    assert log == []


def test_a_drawing_without_relationship_part_contributes_nothing(plotlens, tmp_path, log):
    parts = {"xl/drawings/drawing1.xml": drawing(two_cell(frame("rId1")))}
    assert set(drawings_by_file(plotlens, package(tmp_path, parts), log).values()) == {None}
    assert log == []


def test_drawing_parts_are_selected_by_name(plotlens, tmp_path, log):
    bad = "<not closed"
    parts = {
        "xl/drawings/vmlDrawing1.vml": bad,
        "xl/drawings/_rels/drawing1.xml.rels": bad,  # read only for drawing1.xml, absent here
        "xl/drawings/Drawing2.xml": bad,
        "xl/drawings/drawing3.xml.rels": bad,
        "xl/drawingsX.xml": bad,
    }
    assert set(drawings_by_file(plotlens, package(tmp_path, parts), log).values()) == {None}
    assert log == []


def test_the_last_anchor_of_a_chart_wins_in_name_order(plotlens, tmp_path):
    parts = {
        # drawing10 sorts before drawing2, so drawing2's anchor is read last.
        **one_drawing([two_cell(frame("rId1", "In 10"))], [("rId1", "../charts/chart1.xml")],
                      name="xl/drawings/drawing10.xml"),
        **one_drawing([two_cell(frame("rId1", "First")), two_cell(frame("rId2", "Second"))],
                      [("rId1", "../charts/chart1.xml"), ("rId2", "../charts/chart2.xml")],
                      name="xl/drawings/drawing2.xml"),
        **one_drawing([two_cell(frame("rId1", "A")), two_cell(frame("rId1", "B"))],
                      [("rId1", "../charts/chart3.xml")], name="xl/drawings/drawing3.xml"),
    }
    got = drawings_by_file(plotlens, package(tmp_path, parts))
    assert got["xl/charts/chart1.xml"]["shapeName"] == "First"
    assert got["xl/charts/chart1.xml"]["drawingFile"] == "xl/drawings/drawing2.xml"
    assert got["xl/charts/chart2.xml"]["shapeName"] == "Second"
    assert got["xl/charts/chart3.xml"]["shapeName"] == "B"


@pytest.mark.parametrize("frm, to, want_from, want_to", [
    ((1, 2, 3, 4), None, {"column": 1, "columnOffset": 2, "row": 3, "rowOffset": 4}, None),
    ((5, None, 6, None), (7, 8, 9, 10), {"column": 5, "columnOffset": 0, "row": 6, "rowOffset": 0},
     {"column": 7, "columnOffset": 8, "row": 9, "rowOffset": 10}),
    ((" 4 ", "+12", "007", "-3"), (None, None, None, None),
     {"column": 4, "columnOffset": 12, "row": 7, "rowOffset": -3},
     {"column": 0, "columnOffset": 0, "row": 0, "rowOffset": 0}),
    (("", "<!--c-->", "1_000", "\u0664\u0662"), ("99999999999999999999999", 0, 0, 0),
     {"column": 0, "columnOffset": 0, "row": 1000, "rowOffset": 42},
     {"column": 99999999999999999999999, "columnOffset": 0, "row": 0, "rowOffset": 0}),
], ids=["no-to", "missing-children", "blanks-sign-zeros", "host-int-rules"])
def test_anchor_points(plotlens, tmp_path, log, frm, to, want_from, want_to):
    parts = one_drawing([two_cell(frame("rId1"), frm=frm, to=to)], [("rId1", "../charts/chart1.xml")])
    info = drawings_by_file(plotlens, package(tmp_path, parts), log)["xl/charts/chart1.xml"]
    assert info["from"] == want_from and info["to"] == want_to
    assert all(type(v) is int for v in info["from"].values())
    assert log == []


def test_no_from_gives_null(plotlens, tmp_path):
    parts = one_drawing([two_cell(frame("rId1"), frm=None)], [("rId1", "../charts/chart1.xml")])
    info = drawings_by_file(plotlens, package(tmp_path, parts))["xl/charts/chart1.xml"]
    assert info["from"] is None and info["to"]["column"] == 6


@pytest.mark.parametrize("bad", ["2.5", "x", "  ", "0x10", "1e3"])
def test_a_value_that_is_no_whole_number_ends_its_drawing_part(plotlens, tmp_path, log, bad):
    parts = {
        **one_drawing(
            [two_cell(frame("rId1", "kept")), two_cell(frame("rId2"), frm=(1, 0, bad, 0)),
             two_cell(frame("rId3", "after"))],
            [("rId1", "../charts/chart1.xml"), ("rId2", "../charts/chart2.xml"),
             ("rId3", "../charts/chart3.xml")]),
        # Another drawing part gives chart3 an anchor that the failing part cannot override.
        **one_drawing([two_cell(frame("rId1", "other"))], [("rId1", "../charts/chart3.xml")],
                      name="xl/drawings/drawing0.xml"),
    }
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    assert got["xl/charts/chart1.xml"]["shapeName"] == "kept"
    assert got["xl/charts/chart2.xml"] is None
    assert got["xl/charts/chart3.xml"]["shapeName"] == "other"
    assert log == [f"{DRAWING_PREFIX}xl/drawings/drawing1.xml: invalid literal for int() with base 10: {bad!r}"]


@pytest.mark.parametrize("broken", ["drawing", "rels"])
def test_a_malformed_drawing_or_relationship_part_is_logged_and_the_walk_goes_on(plotlens, tmp_path, log, broken):
    parts = {
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart1.xml")]),
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart2.xml")],
                      name="xl/drawings/drawing2.xml"),
    }
    key = "xl/drawings/drawing1.xml" if broken == "drawing" else "xl/drawings/_rels/drawing1.xml.rels"
    parts[key] = parts[key][:-5]
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    assert got["xl/charts/chart1.xml"] is None and got["xl/charts/chart2.xml"] is not None
    assert len(log) == 1 and log[0].startswith(f"{DRAWING_PREFIX}xl/drawings/drawing1.xml: ")


def test_drawing_failures_with_log_fn_unset(plotlens, tmp_path):
    parts = {"xl/drawings/drawing1.xml": "<broken"}
    for log_fn in (None, False, 0, ""):
        assert len(plotlens.inspect_ooxml_charts(package(tmp_path, parts), log_fn=log_fn)) == 3


def sheet_rels(*drawings):
    return rels(*({"Id": f"rId{i}", "Target": t, "Type": "drawing"} for i, t in enumerate(drawings, 1)))


def test_sheet_names_of_drawings(plotlens, tmp_path, log):
    parts = {
        **workbook(("Data", "xl/worksheets/sheet1.xml"), ("Лист 2", "xl/worksheets/sheet2.xml"),
                   ("Third", "xl/worksheets/sheet3.xml")),
        "xl/worksheets/_rels/sheet1.xml.rels": sheet_rels("../drawings/drawing1.xml"),
        "xl/worksheets/_rels/sheet2.xml.rels": sheet_rels("/xl/drawings/drawing2.xml"),
        "xl/worksheets/_rels/sheet3.xml.rels": "<broken",  # its own drawings only lose the name
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart1.xml")]),
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart2.xml")],
                      name="xl/drawings/drawing2.xml"),
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart3.xml")],
                      name="xl/drawings/drawing3.xml"),
    }
    got = drawings_by_file(plotlens, package(tmp_path, parts), log)
    assert [got[f"xl/charts/chart{i}.xml"]["sheetName"] for i in (1, 2, 3)] == ["Data", "Лист 2", None]
    assert all(got[f]["shapeName"] == "Chart 1" for f in got)
    assert log == []


@pytest.mark.parametrize("book", [
    {},
    {"xl/workbook.xml": "<broken"},
    {"xl/workbook.xml": workbook(("Data", "xl/worksheets/sheet1.xml"))["xl/workbook.xml"]},
    {**workbook(("Data", "xl/worksheets/sheet1.xml")),
     "xl/_rels/workbook.xml.rels": "<Relationships"},
], ids=["no-workbook", "bad-workbook", "no-workbook-rels", "bad-workbook-rels"])
def test_unreadable_workbook_parts_give_null_sheet_names_silently(plotlens, tmp_path, log, book):
    parts = {
        **book,
        "xl/worksheets/_rels/sheet1.xml.rels": sheet_rels("../drawings/drawing1.xml"),
        **one_drawing([two_cell(frame("rId1"))], [("rId1", "../charts/chart1.xml")]),
    }
    info = drawings_by_file(plotlens, package(tmp_path, parts), log)["xl/charts/chart1.xml"]
    assert info["shapeName"] == "Chart 1" and info["sheetName"] is None
    assert log == []
