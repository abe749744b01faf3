"""The draw-page pass: one shape record per shape of the sheet's draw page, for every chart.

Live documents built over UNO; the failures a real page cannot produce come from wrappers
(inspect_draw_support) around the real sheet, page and shapes.
"""
import uno
import pytest

import plotlens
from inspect_draw_support import (Raise, chart_by_name, chart_sheet, failing_once, patched_doc,
                                  raising, walk_marker)
from inspect_support import run_inspect

SHAPE_KEYS = ["index", "shapeType", "shapeTypeError", "name", "nameError", "persistName",
              "persistNameError", "position", "positionError", "size", "sizeError",
              "endPosition", "endPositionError", "endAnchor", "endAnchorError"]

TWO_CHARTS = (("C1", (3000, 2000, 8000, 6000)), ("C2", (12000, 9000, 6000, 4000)))
RECTANGLE = (20000, 1500, 2000, 1000)


def own_keys(record):
    """The keys of the shape step, in record order: those before the first key of a later step
    (the anchor step comes next, and the fallback may add an "endAnchor" after it)."""
    keys = []
    for key in record:
        if key not in SHAPE_KEYS:
            break
        keys.append(key)
    return keys


@pytest.fixture(scope="module")
def two_charts(office):
    doc, sheet = chart_sheet(office, charts=TWO_CHARTS, rectangles=[RECTANGLE])
    yield doc, sheet
    doc.close(True)


def test_every_chart_reads_every_shape_into_records_of_its_own(two_charts):
    doc, sheet = two_charts
    out = run_inspect(doc)
    first, second = chart_by_name(out, "C1"), chart_by_name(out, "C2")
    for chart in (first, second):
        assert [s["index"] for s in chart["drawPageShapes"]] == [0, 1, 2]
        assert "drawPageError" not in chart
    for mine, theirs in zip(first["drawPageShapes"], second["drawPageShapes"]):
        assert mine is not theirs
        assert mine["position"] == theirs["position"]


def test_a_chart_shape_and_a_plain_shape_read_as_the_office_reports_them(two_charts):
    doc, sheet = two_charts
    page = sheet.getDrawPage()
    live = [page.getByIndex(i) for i in range(page.getCount())]
    chart, _, plain = run_inspect(doc).charts[0]["drawPageShapes"]

    # Shapes added over UNO sit on the page: their anchor is the sheet, without a cell address.
    for record, shape in [(chart, live[0]), (plain, live[2])]:
        assert own_keys(record) == ["index", "shapeType", "name", "persistName", "position",
                                    "size", "endPosition", "endAnchorError"]
        p, s = shape.getPosition(), shape.getSize()
        assert record["position"] == {"x": p.X, "y": p.Y}
        assert record["size"] == {"width": s.Width, "height": s.Height}
        assert record["endPosition"] == {"x": p.X + s.Width, "y": p.Y + s.Height}
        assert record["endAnchorError"] == "CellAddress"
    assert chart["shapeType"] == "com.sun.star.drawing.OLE2Shape"
    assert (chart["name"], chart["persistName"]) == ("", "C1")
    assert plain["shapeType"] == "com.sun.star.drawing.RectangleShape"
    # A plain shape has no PersistName property at all, and an empty Name.
    assert (plain["name"], plain["persistName"]) == ("", "")


def test_cell_anchored_shapes_find_their_end_cell_from_the_anchor_cell(office, fixtures_dir):
    path = fixtures_dir / "plotlens" / "chart_anchors_office.xlsx"
    doc = office.load(path)
    out = run_inspect(doc)
    for chart in out.charts:
        sheet = doc.Sheets.getByName(chart["sheet"])
        for record in chart["drawPageShapes"]:
            assert own_keys(record) == ["index", "shapeType", "name", "persistName", "position",
                                        "size", "endPosition", "endAnchor"]
            end = record["endPosition"]
            expected = plotlens._find_cell_for_uno_point(
                sheet, end["x"], end["y"], start_column=record["anchor"]["cell"]["column"],
                start_row=record["anchor"]["cell"]["row"])
            assert record["endAnchor"] == expected
    ends = {(c["sheet"], s["name"]): s["endAnchor"]["a1"]
            for c in out.charts for s in c["drawPageShapes"]}
    assert ends == {("Data", "Chart 1"): "L16", ("Data", "Chart 2"): "J31",
                    ("Лист 2", "Chart 1"): "M17", ("Лист 2", "Chart 2"): "I22"}


@pytest.fixture(scope="module")
def plain_record(two_charts):
    """The rectangle's record when every read succeeds."""
    return run_inspect(two_charts[0]).charts[0]["drawPageShapes"][2]


def error(text="boom"):
    return RuntimeError(text)


# Failures of one step of the plain rectangle (index 2): the record keeps every other key.
STEP_FAILURES = [
    ("shape-type", lambda s: {"getShapeType": raising(error("no type"))},
     {"shapeTypeError": "no type"}, {"shapeType"}),
    ("name", lambda s: {"Name": Raise(error("no name"))}, {"nameError": "no name"}, {"name"}),
    ("persist-name", lambda s: {"PersistName": Raise(error("no persist"))},
     {"persistNameError": "no persist"}, {"persistName"}),
    # The end block reads the position anew, so a failed first read keeps "endPosition".
    ("position-once", lambda s: {"getPosition": failing_once(s.getPosition, error("moved"))},
     {"positionError": "moved"}, {"position"}),
    ("size-once", lambda s: {"getSize": failing_once(s.getSize, error("resized"))},
     {"sizeError": "resized"}, {"size"}),
    ("size-always", lambda s: {"getSize": raising(error("resized"))},
     {"sizeError": "resized", "endPositionError": "resized"}, {"size", "endPosition"}),
]


@pytest.mark.parametrize("members, errors, missing",
                         [c[1:] for c in STEP_FAILURES], ids=[c[0] for c in STEP_FAILURES])
def test_a_failing_step_records_its_error_in_its_place(two_charts, plain_record, members,
                                                      errors, missing):
    doc, _ = two_charts
    baseline = plain_record
    out = run_inspect(patched_doc(doc, shapes={(0, 2): members}))
    for chart in out.charts:
        record = chart["drawPageShapes"][2]
        assert "drawPageError" not in chart
        expected = []
        for key in own_keys(baseline):
            if key in missing:
                expected.append(key + "Error")
            elif not (key == "endAnchorError" and "endPosition" in missing):
                expected.append(key)
        assert own_keys(record) == expected
        for key, text in errors.items():
            assert record[key] == text
        for key in own_keys(baseline):
            if key not in missing and key in record:
                assert record[key] == baseline[key], key


def test_a_failing_fetch_ends_the_pass_with_the_records_before_it(two_charts):
    doc, _ = two_charts

    def page(real):
        def get(i):
            if i == 2:
                raise error("gone")
            return real.getByIndex(i)
        return {"getByIndex": get}

    out = run_inspect(patched_doc(doc, page={0: page}))
    for chart in out.charts:
        assert chart["drawPageError"] == "gone"
        assert [s["index"] for s in chart["drawPageShapes"]] == [0, 1]
        # The probe looks at the last shape fetched: the one before the failing fetch.
        assert "geometryProperties" in chart["drawPageShapes"][1]
        assert "geometryProperties" not in chart["drawPageShapes"][0]


@pytest.mark.parametrize("count, expected_error", [
    (raising(error("no count")), "no count"),
    (lambda: "three", "invalid literal for int() with base 10: 'three'"),
    (lambda: 0, None),
], ids=["count-fails", "count-no-integer", "empty-page"])
def test_a_pass_without_shapes_leaves_an_empty_list(two_charts, count, expected_error):
    doc, _ = two_charts
    # The survey reads the same page object before the walk; only the passes, which start
    # after the walk has fetched the chart by name, see the replaced count.
    state = {"walking": False}

    def page(real):
        return {"getCount": lambda: count() if state["walking"] else real.getCount()}

    out = run_inspect(patched_doc(doc, page={0: page}, sheets={0: walk_marker(state)}))
    assert [c["name"] for c in out.charts] == ["C1", "C2"]
    for chart in out.charts:
        assert chart["drawPageShapes"] == []
        assert chart.get("drawPageError") == expected_error
        # The probe has no subject of this pass and records nothing, not even in the chart.
        assert "error" not in chart


def test_the_end_cell_is_searched_on_the_anchor_s_own_sheet(office):
    doc, sheet = chart_sheet(office, rectangles=[(6000, 3000, 4000, 2000)])
    other = doc.Sheets.getByIndex(0)
    doc.Sheets.insertNewByName("Wide", 1)
    wide = doc.Sheets.getByIndex(1)
    wide.getColumns().getByIndex(0).Width = 9000
    wide.getRows().getByIndex(0).Height = 4000

    def anchored_on(sheet_index, column, row):
        def members(real):
            address = uno.createUnoStruct("com.sun.star.table.CellAddress", sheet_index,
                                          column, row)
            anchor = real.Anchor
            return {"Anchor": type("Anchor", (), {"CellAddress": address,
                                                  "Spreadsheet": anchor.Spreadsheet,
                                                  "RangeAddress": anchor.RangeAddress})()}
        return members

    try:
        walked = {(0, 1): anchored_on(0, 0, 0)}
        far = {(0, 1): anchored_on(1, 0, 0)}
        # Start cell to the right of and below the end point: no cell holds it there.
        beyond = {(0, 1): anchored_on(0, 30, 40)}
        records = {label: run_inspect(patched_doc(doc, shapes=shapes)).charts[0]
                   ["drawPageShapes"][1]
                   for label, shapes in [("walked", walked), ("far", far), ("beyond", beyond)]}
        end_x, end_y = 10000, 5000
        assert records["walked"]["endAnchor"] == plotlens._find_cell_for_uno_point(
            other, end_x, end_y)
        assert records["far"]["endAnchor"] == plotlens._find_cell_for_uno_point(
            wide, end_x, end_y)
        assert records["far"]["endAnchor"]["a1"] != records["walked"]["endAnchor"]["a1"]
        assert "endAnchor" not in records["beyond"]
        assert "endAnchorError" not in records["beyond"]
    finally:
        doc.close(True)
