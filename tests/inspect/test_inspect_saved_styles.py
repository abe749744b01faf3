"""The saved chart paired with the chart's own shape: its record, its anchor and its styles.

The survey pairs a chart with the saved records whose drawing shape name is the chart shape's
Name; charts made over UNO get that Name set here, so hand-made saved records can pair with them.
"""
import pytest

import plotlens
from inspect_draw_support import chart_sheet
from inspect_support import run_inspect

MATCH_KEYS = ["shape", "ooxml", "view3D", "scatterStyle", "bubbleStyle", "radarStyle",
              "areaStyle"]
RECTANGLE = (12000, 1500, 2000, 1000)
SHAPE_NAME = "Chart 1"


def match_keys(chart):
    return [k for k in chart if k in MATCH_KEYS]


def corner(column, row, column_offset=0, row_offset=0):
    return {"column": column, "row": row, "columnOffset": column_offset,
            "rowOffset": row_offset}


def saved(**fields):
    record = {"file": "xl/charts/chart1.xml",
              "drawing": {"shapeName": SHAPE_NAME, "from": corner(1, 2), "to": corner(4, 10)}}
    record.update(fields)
    return record


@pytest.fixture(scope="module")
def named_chart(office):
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE])
    sheet.getDrawPage().getByIndex(0).Name = SHAPE_NAME
    yield doc, sheet
    doc.close(True)


def test_the_saved_record_its_first_sections_and_its_anchor(named_chart):
    doc, sheet = named_chart
    first_scatter = {"style": "lineMarker", "series": []}
    second_scatter = {"style": "marker", "series": []}
    bubble = {"bubbleScale": 50, "showNegBubbles": False, "sizeRepresents": None, "series": []}
    view = {"rotX": 15, "rotY": 20, "perspective": 30, "depthPercent": None,
            "heightPercent": None, "rightAngleAxes": 1}
    area = {"grouping": "stacked", "is3D": True}
    record = saved(view3D=view, scatterCharts=[first_scatter, second_scatter],
                   bubbleCharts=[bubble], radarCharts=[],
                   areaCharts=[area, {"grouping": "percentStacked", "is3D": False}])
    out = run_inspect(doc, ooxml_charts=[record])
    [chart] = out.charts
    assert match_keys(chart) == MATCH_KEYS
    # The saved records themselves, shared with the list the application receives.
    assert chart["ooxml"] is record
    assert out.report["ooxmlCharts"][0] is record
    assert chart["view3D"] is view
    assert chart["scatterStyle"] is first_scatter
    assert chart["bubbleStyle"] is bubble
    assert chart["radarStyle"] is None
    # Only the area style is a record of its own.
    assert chart["areaStyle"] == area and chart["areaStyle"] is not area
    assert list(chart["areaStyle"]) == ["grouping", "is3D"]
    # The shape now stands where the saved two-cell anchor puts it: B3 to E11.
    shape = chart["shape"]
    start, end = sheet.getCellByPosition(1, 2), sheet.getCellByPosition(4, 10)
    assert shape["ooxmlGeometryApplied"] is True
    assert shape["position"] == {"x": start.Position.X, "y": start.Position.Y}
    assert shape["anchor"]["cell"]["a1"] == "B3"
    assert shape["endAnchor"]["a1"] == "E11"
    assert "ooxmlGeometryError" not in shape
    assert shape is chart["drawPageShapes"][0]
    # The saved records are read, never changed.
    assert record["drawing"]["from"] == corner(1, 2)
    assert "ooxmlGeometryApplied" not in chart["drawPageShapes"][1]


@pytest.mark.parametrize("fields, styles", [
    ({}, {"view3D": None, "scatterStyle": None, "bubbleStyle": None, "radarStyle": None}),
    ({"view3D": None, "scatterCharts": None, "bubbleCharts": [], "radarCharts": None,
      "areaCharts": []},
     {"view3D": None, "scatterStyle": None, "bubbleStyle": None, "radarStyle": None}),
    ({"areaCharts": [{}]},
     {"view3D": None, "scatterStyle": None, "bubbleStyle": None, "radarStyle": None,
      "areaStyle": {"grouping": None, "is3D": False}}),
    ({"radarCharts": [{"radarStyle": "marker", "series": []}], "areaCharts": [{"is3D": 0}]},
     {"view3D": None, "scatterStyle": None, "bubbleStyle": None,
      "radarStyle": {"radarStyle": "marker", "series": []},
      "areaStyle": {"grouping": None, "is3D": False}}),
    # A truthy section that is no list counts as none.
    ({"scatterCharts": ({"style": "marker"},)},
     {"view3D": None, "scatterStyle": None, "bubbleStyle": None, "radarStyle": None}),
], ids=["no-sections", "empty-sections", "area-without-keys", "radar-and-area-flag",
        "section-not-a-list"])
def test_missing_and_empty_saved_sections(named_chart, fields, styles):
    doc, _ = named_chart
    [chart] = run_inspect(doc, ooxml_charts=[saved(**fields)]).charts
    assert {k: chart[k] for k in match_keys(chart)[2:]} == styles
    assert chart["shape"]["ooxmlGeometryApplied"] is True


def test_every_matching_shape_is_placed_by_the_saved_anchor(office):
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE + ("C1",)])
    try:
        sheet.getDrawPage().getByIndex(0).Name = SHAPE_NAME
        [chart] = run_inspect(doc, ooxml_charts=[saved(areaCharts=[{"grouping": "g"}])]).charts
        own, rectangle = chart["drawPageShapes"]
        assert chart["shape"] is rectangle
        for record in (own, rectangle):
            assert record["ooxmlGeometryApplied"] is True
            assert record["anchor"]["cell"]["a1"] == "B3"
        assert chart["areaStyle"] == {"grouping": "g", "is3D": False}
    finally:
        doc.close(True)


def test_a_failing_placement_is_recorded_and_the_styles_still_copied(named_chart):
    doc, _ = named_chart
    drawing = {"shapeName": SHAPE_NAME, "from": corner(1, 2, 10 ** 400), "to": corner(4, 10)}
    scatter = {"style": "marker", "series": []}
    [chart] = run_inspect(doc, ooxml_charts=[saved(drawing=drawing,
                                                   scatterCharts=[scatter])]).charts
    shape = chart["shape"]
    assert shape["ooxmlGeometryError"] == "int too large to convert to float"
    assert list(shape)[-1] == "ooxmlGeometryError"
    assert chart["scatterStyle"] is scatter
    assert match_keys(chart) == MATCH_KEYS[:-1]


def test_a_saved_section_that_is_no_record_ends_the_pass(named_chart):
    doc, _ = named_chart
    [chart] = run_inspect(doc, ooxml_charts=[saved(areaCharts=[5])]).charts
    assert chart["drawPageError"] == "'int' object has no attribute 'get'"
    # The keys written before stay; the rectangle after the chart's shape is not walked, and
    # the probe looks at the chart's shape, the last one the pass began.
    [own] = chart["drawPageShapes"]
    assert match_keys(chart) == MATCH_KEYS[:-1]
    assert "geometryProperties" in own
    assert "error" not in chart


def test_an_office_saved_workbook_is_placed_by_its_own_anchors(office, fixtures_dir):
    path = fixtures_dir / "plotlens" / "chart_anchors_office.xlsx"
    doc = office.load(path)
    records = plotlens.inspect_ooxml_charts(str(path), log_fn=None)
    out = run_inspect(doc, current_path=path, ooxml_charts=records)
    data = [c for c in out.charts if c["sheet"] == "Data"]
    assert len(data) == 2
    page = doc.Sheets.getByName("Data").getDrawPage()
    for chart in data:
        shape = chart["shape"]
        assert chart["ooxml"]["drawing"]["shapeName"] == shape["name"]
        assert any(chart["ooxml"] is r for r in out.report["ooxmlCharts"])
        assert shape["ooxmlGeometryApplied"] is True
        live = page.getByIndex(shape["index"])
        p, s = live.getPosition(), live.getSize()
        # The office places a two-cell anchor as computed from it, its size within 1.
        assert shape["position"] == {"x": p.X, "y": p.Y}
        assert abs(shape["size"]["width"] - s.Width) <= 1
        assert abs(shape["size"]["height"] - s.Height) <= 1
