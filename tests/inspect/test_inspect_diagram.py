"""Source ranges, header flags, the embedded chart document and the legacy diagram's keys of a
chart record: real charts built through UNO and an openpyxl workbook loaded in the office, with
stand-ins for the reads a real document does not fail."""
import uno
import pytest

from inspect_diagram_support import (Stand, chart_sheet, fails, gives, inspect_one, keys_after,
                                     record, with_chart_doc, with_table_chart)
from inspect_support import run_inspect

DIAGRAM_KEYS = ["barStyle", "areaStyle", "scatterStyle", "dataRowSource", "dataRowSourceValue",
                "diagramPosition", "diagramSize"]
ERROR_KEYS = ["diagramError", "barStyleError", "areaStyleError", "scatterStyleError",
              "dataRowSourceError", "diagramPositionError", "diagramSizeError"]
COLUMNS = "<Enum instance com.sun.star.chart.ChartDataRowSource ('COLUMNS')>"

# name -> (legacy diagram service, properties set on it, the style key and record it gives)
CHARTS = {
    "bar": ("BarDiagram", {}, "barStyle", {"grouping": "clustered", "barDir": "col"}),
    "bar-horizontal-stacked": ("BarDiagram", {"Vertical": True, "Stacked": True}, "barStyle",
                               {"grouping": "stacked", "barDir": "bar"}),
    "bar-percent": ("BarDiagram", {"Stacked": True, "Percent": True}, "barStyle",
                    {"grouping": "percentStacked", "barDir": "col"}),
    "area": ("AreaDiagram", {}, "areaStyle", {"grouping": "standard", "is3D": False}),
    "area-stacked": ("AreaDiagram", {"Stacked": True}, "areaStyle",
                     {"grouping": "stacked", "is3D": False}),
    # Dim3D first: switching to 3-D resets the grouping.
    "area-percent-3d": ("AreaDiagram", {"Dim3D": True, "Percent": True}, "areaStyle",
                        {"grouping": "percentStacked", "is3D": True}),
    "xy-lines": ("XYDiagram", {"Lines": True, "SplineType": 0}, "scatterStyle",
                 {"style": "lineMarker", "liveSmooth": False, "liveMarker": "auto",
                  "liveShowLine": True}),
    "xy-smooth": ("XYDiagram", {"Lines": True, "SplineType": 1}, "scatterStyle",
                  {"style": "smoothMarker", "liveSmooth": True, "liveMarker": "auto",
                   "liveShowLine": True}),
    "xy-no-symbol": ("XYDiagram", {"Lines": True, "SymbolType": -3}, "scatterStyle",
                     {"style": "lineMarker", "liveSmooth": False, "liveMarker": "none",
                      "liveShowLine": True}),
    "pie": ("PieDiagram", {}, None, None),
}


@pytest.fixture(scope="module")
def book(office):
    doc = office.new_calc()
    for name, (service, props, _, _) in CHARTS.items():
        diagram = chart_sheet(doc, name, row_headers=True,
                              diagram=f"com.sun.star.chart.{service}").getDiagram()
        for key, value in props.items():
            setattr(diagram, key, value)
    rows = chart_sheet(doc, "rows", column_headers=False, row_headers=True)
    rows.getDiagram().DataRowSource = uno.Enum("com.sun.star.chart.ChartDataRowSource", "ROWS")
    return doc


@pytest.fixture(scope="module")
def outcome(book):
    return run_inspect(book)


def new_keys(info):
    """The diagram keys this chart's legacy step added, in record order."""
    return [k for k in keys_after(info, "embeddedObject") if k in DIAGRAM_KEYS + ERROR_KEYS]


@pytest.mark.parametrize("name", list(CHARTS))
def test_diagram_type_and_style(outcome, name):
    service, _, style_key, style = CHARTS[name]
    info = record(outcome, name)
    assert info["diagramType"] == f"com.sun.star.chart.{service}"
    expected = [k for k in DIAGRAM_KEYS
                if k not in ("barStyle", "areaStyle", "scatterStyle") or k == style_key]
    # A style key set earlier by the saved-chart match keeps its earlier place.
    expected = [k for k in expected if k not in list(info)[:list(info).index("embeddedObject")]]
    assert new_keys(info) == expected
    if style_key:
        assert info[style_key] == style
        assert list(info[style_key]) == list(style)
    for other in {"barStyle", "areaStyle"} - {style_key}:
        assert other not in info
    assert info["dataRowSource"] == COLUMNS
    assert info["dataRowSourceValue"] == "COLUMNS"
    assert [type(v) for v in info["diagramPosition"].values()] == [int, int]
    assert list(info["diagramPosition"]) == ["x", "y"]
    assert list(info["diagramSize"]) == ["width", "height"]
    assert info["diagramSize"]["width"] > 0 and info["diagramSize"]["height"] > 0


def test_source_ranges_and_header_flags(book, outcome):
    bar = record(outcome, "bar")
    assert bar["ranges"] == [{"sheet": "bar", "sheetIndex": 1, "range": "A1:C4",
                              "startColumn": 0, "startRow": 0, "endColumn": 2, "endRow": 3}]
    assert (bar["hasColumnHeaders"], bar["hasRowHeaders"]) == (True, True)
    assert bar["embeddedObject"] is True
    rows = record(outcome, "rows")
    # The row source exchanges the header roles; the flags are the table chart's own.
    table_chart = book.Sheets.getByName("rows").getCharts().getByName("rows")
    flags = (table_chart.getHasColumnHeaders(), table_chart.getHasRowHeaders())
    assert flags[0] != flags[1]
    assert (rows["hasColumnHeaders"], rows["hasRowHeaders"]) == flags
    assert rows["dataRowSourceValue"] == "ROWS"
    assert "ROWS" in rows["dataRowSource"]
    # The initial keys keep their places.
    assert list(bar)[4:8] == ["ranges", "hasColumnHeaders", "hasRowHeaders", "diagramType"]


def bad_address(sheet_index):
    address = uno.createUnoStruct("com.sun.star.table.CellRangeAddress")
    address.Sheet, address.EndColumn, address.EndRow = sheet_index, 1, 1
    return address


def test_unreadable_range_is_left_out_and_logged(book):
    def make(table_chart):
        good = table_chart.getRanges()[0]
        return Stand(table_chart, getRanges=gives((bad_address(99), good)))

    out = run_inspect(with_table_chart(book, "bar", make), payload={"sheet": "bar"})
    assert [r["range"] for r in record(out, "bar")["ranges"]] == ["A1:C4"]
    failed = [line for line in out.logs
              if line.startswith("[UNO CHART INSPECT] range read failed: ")]
    assert len(failed) == 1
    # Without a log callback the range is still left out, and nothing breaks.
    quiet = inspect_one(with_table_chart(book, "bar", make), "bar", log=False)
    assert [r["range"] for r in quiet["ranges"]] == ["A1:C4"]


@pytest.mark.parametrize("members, key, error, untouched", [
    ({"getRanges": fails(RuntimeError("no ranges"))}, "rangesError", "no ranges", ("ranges", [])),
    ({"getHasColumnHeaders": fails(RuntimeError("cols"))}, "columnHeadersError", "cols",
     ("hasColumnHeaders", False)),
    ({"getHasRowHeaders": fails(RuntimeError("rows"))}, "rowHeadersError", "rows",
     ("hasRowHeaders", False)),
], ids=["ranges", "column-headers", "row-headers"])
def test_failing_table_chart_read(book, members, key, error, untouched):
    info = inspect_one(with_table_chart(book, "bar", lambda t: Stand(t, **members)), "bar")
    assert info[key] == error
    assert info[untouched[0]] == untouched[1]
    # The walk goes on: the legacy diagram and the series are read.
    assert info["diagramType"] == "com.sun.star.chart.BarDiagram"
    assert len(info["series"]) == 2


def test_chart_without_embedded_document_ends_early(book, outcome):
    doc = with_table_chart(book, "area", lambda t: Stand(t, getEmbeddedObject=gives(None)))
    out = run_inspect(doc)
    # Delivered once, at its place in the walk.
    assert [c["name"] for c in out.charts] == [c["name"] for c in outcome.charts]
    info = record(out, "area")
    assert info["embeddedObject"] is False
    assert list(info)[-1] == "embeddedObject"
    assert info["diagramType"] == ""
    assert (info["title"], info["hasMainTitle"], info["hasLegend"]) == ("", False, False)
    assert info["ranges"][0]["range"] == "A1:C4"


def test_failing_embedded_document_goes_to_the_chart_guard(book):
    doc = with_table_chart(
        book, "area", lambda t: Stand(t, getEmbeddedObject=fails(RuntimeError("no object"))))
    info = inspect_one(doc, "area")
    assert info["error"] == "no object"
    assert "embeddedObject" not in info and "series" not in info
    assert info["diagramType"] == ""


def test_null_legacy_diagram_writes_nothing(book):
    info = inspect_one(with_chart_doc(book, "bar", lambda cd: Stand(
        cd, getDiagram=gives(None))), "bar")
    assert info["diagramType"] == ""
    assert not new_keys(info)
    assert info.get("scatterStyle") is None
    # The chart2 walk still runs; the legacy axes of a None diagram are all skipped.
    assert len(info["series"]) == 2
    assert info["legacyAxes"] == {}


def test_failing_legacy_diagram(book):
    info = inspect_one(with_chart_doc(book, "bar", lambda cd: Stand(
        cd, getDiagram=fails(RuntimeError("no diagram")))), "bar")
    assert info["diagramError"] == "no diagram"
    assert info["diagramType"] == ""
    assert len(info["series"]) == 2


def with_diagram(book, name, **members):
    """book whose chart name has its real legacy diagram with members replaced."""
    return with_chart_doc(book, name, lambda cd: Stand(
        cd, getDiagram=gives(Stand(cd.getDiagram(), **members))))


ALL_TYPES = "com.sun.star.chart.BarDiagram+AreaDiagram+XYDiagram"


@pytest.mark.parametrize("members, expected", [
    # Each type test stands alone: one type text can take all three.
    ({"getDiagramType": gives(ALL_TYPES), "Percent": False, "Stacked": True, "Vertical": False,
      "Dim3D": True, "Lines": False, "SplineType": 1, "SymbolType": 0},
     {"barStyle": {"grouping": "stacked", "barDir": "col"},
      "areaStyle": {"grouping": "stacked", "is3D": True},
      "scatterStyle": {"style": "marker", "liveSmooth": False, "liveMarker": "auto",
                       "liveShowLine": False}}),
    # A missing Vertical fails the bar style only; a missing Dim3D or Lines takes its default.
    ({"getDiagramType": gives(ALL_TYPES), "Vertical": AttributeError("Vertical"),
      "Dim3D": AttributeError("Dim3D"), "Lines": AttributeError("Lines"),
      "SymbolType": AttributeError("SymbolType")},
     {"barStyleError": "Vertical", "areaStyle": {"grouping": "standard", "is3D": False},
      "scatterStyle": {"style": "marker", "liveSmooth": False, "liveMarker": "auto",
                       "liveShowLine": False}}),
    # Any other failure of a property with a default fails its step.
    ({"getDiagramType": gives(ALL_TYPES), "Percent": RuntimeError("percent"),
      "SplineType": RuntimeError("spline")},
     {"barStyleError": "percent", "areaStyleError": "percent", "scatterStyleError": "spline"}),
    ({"getDiagramType": gives("com.sun.star.chart.XYDiagram"), "Lines": True, "SplineType": None,
      "SymbolType": None},
     {"scatterStyle": {"style": "lineMarker", "liveSmooth": False, "liveMarker": "auto",
                       "liveShowLine": True}}),
    ({"getDiagramType": gives("com.sun.star.chart.XYDiagram"), "Lines": 1, "SplineType": "2",
      "SymbolType": "-3"},
     {"scatterStyle": {"style": "smoothMarker", "liveSmooth": True, "liveMarker": "none",
                       "liveShowLine": True}}),
    ({"getDiagramType": gives("com.sun.star.chart.XYDiagram"), "Lines": True,
      "SplineType": 10 ** 30, "SymbolType": -3 - 2 ** 64},
     {"scatterStyle": {"style": "smoothMarker", "liveSmooth": True, "liveMarker": "auto",
                       "liveShowLine": True}}),
    ({"getDiagramType": gives("com.sun.star.chart.XYDiagram"), "SplineType": "curvy"},
     {"scatterStyleError": "invalid literal for int() with base 10: 'curvy'"}),
    # The type test is case-sensitive.
    ({"getDiagramType": gives("com.sun.star.chart.bardiagram")}, {}),
    ({"getDiagramType": fails(RuntimeError("type"))}, {}),
], ids=["all-three", "missing-properties", "failing-properties", "null-spline-and-symbol",
        "texts-as-integers", "huge-integers", "bad-spline-text", "lower-case-type", "failing-type"])
def test_styles_from_stand_in_diagram(book, members, expected):
    info = inspect_one(with_diagram(book, "pie", **members), "pie")
    styles = {k: info[k] for k in info
              if k.endswith(("Style", "StyleError")) and k != "bubbleStyle" and k != "radarStyle"}
    styles = {k: v for k, v in styles.items() if v is not None}
    assert styles == expected
    if "scatterStyle" in expected:
        assert list(info["scatterStyle"]) == ["style", "liveSmooth", "liveMarker", "liveShowLine"]
    # The later reads run whatever the styles gave.
    assert info["dataRowSourceValue"] == "COLUMNS"
    assert "diagramSize" in info


class NoValue:
    def __str__(self):
        return "rows-ish"


@pytest.mark.parametrize("members, present, absent", [
    ({"DataRowSource": NoValue()}, {"dataRowSource": "rows-ish"},
     ["dataRowSourceValue", "dataRowSourceError"]),
    ({"DataRowSource": RuntimeError("source")}, {"dataRowSourceError": "source"},
     ["dataRowSource", "dataRowSourceValue"]),
    ({"getPosition": fails(RuntimeError("where"))}, {"diagramPositionError": "where"},
     ["diagramPosition"]),
    ({"getPosition": gives(Stand(None, X=1.9, Y="-3"))}, {"diagramPosition": {"x": 1, "y": -3}},
     ["diagramPositionError"]),
    ({"getPosition": gives(Stand(None, X=None, Y=0))},
     {"diagramPositionError":
      "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
     ["diagramPosition"]),
    ({"getSize": gives(Stand(None, Width=5))}, {"diagramSizeError": "Height"}, ["diagramSize"]),
], ids=["value-unreadable", "source-fails", "position-fails", "position-converted",
        "position-none", "size-missing-height"])
def test_data_row_source_position_and_size(book, members, present, absent):
    info = inspect_one(with_diagram(book, "bar", **members), "bar")
    for key, value in present.items():
        assert info[key] == value
    for key in absent:
        assert key not in info
    # The later steps still run.
    assert "diagramSize" in info or "diagramSizeError" in info
    assert info["barStyle"] == {"grouping": "clustered", "barDir": "col"}


@pytest.fixture(scope="module")
def saved_book(office, tmp_path_factory):
    """An openpyxl workbook with a smooth scatter chart and a stacked area chart."""
    from openpyxl import Workbook
    from openpyxl.chart import AreaChart, Reference, ScatterChart, Series
    from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor

    def two_cells(chart, row):
        # The saved-chart records pair with live charts through two-cell anchors.
        anchor = TwoCellAnchor()
        anchor._from = AnchorMarker(col=4, row=row)
        anchor.to = AnchorMarker(col=10, row=row + 15)
        chart.anchor = anchor
        return chart

    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["x", "y", "z"], [1, 2, 3], [2, 4, 1], [3, 1, 5], [4, 3, 2]]:
        ws.append(row)
    scatter = ScatterChart()
    scatter.style = 13
    scatter.scatterStyle = "smoothMarker"
    xs = Reference(ws, min_col=1, min_row=2, max_row=5)
    for col in (2, 3):
        series = Series(Reference(ws, min_col=col, min_row=1, max_row=5), xs,
                        title_from_data=True)
        series.smooth = True
        scatter.series.append(series)
    ws.add_chart(two_cells(scatter, 1))
    area = AreaChart()
    area.grouping = "stacked"
    area.add_data(Reference(ws, min_col=2, max_col=3, min_row=1, max_row=5), titles_from_data=True)
    ws.add_chart(two_cells(area, 20))
    path = tmp_path_factory.mktemp("saved") / "styles.xlsx"
    wb.save(path)
    return path, office.load(path)


def test_live_styles_replace_saved_ones(saved_book):
    path, doc = saved_book
    out = run_inspect(doc, current_path=path)
    by_type = {c["diagramType"]: c for c in out.charts}
    scatter = by_type["com.sun.star.chart.XYDiagram"]
    area = by_type["com.sun.star.chart.AreaDiagram"]
    # The office imports these series without symbols (SymbolType NONE).
    assert scatter["scatterStyle"] == {"style": "smoothMarker", "liveSmooth": True,
                                       "liveMarker": "none", "liveShowLine": True}
    assert area["areaStyle"] == {"grouping": "stacked", "is3D": False}
    for info, key, section in [(scatter, "scatterStyle", "scatterCharts"),
                               (area, "areaStyle", "areaCharts")]:
        keys = list(info)
        # The saved-chart match set the key first; the live record keeps that place.
        assert info["ooxml"][section]
        assert keys.index(key) < keys.index("embeddedObject")
    # The saved records are left as they were read.
    saved = [c for c in out.report["ooxmlCharts"] if c.get("scatterCharts")]
    assert len(saved) == 1
    assert saved[0]["scatterCharts"][0] == {"style": "smoothMarker",
                                            "series": saved[0]["scatterCharts"][0]["series"]}
    assert scatter["ooxml"]["scatterCharts"][0] is saved[0]["scatterCharts"][0]
