"""Type-specific series settings of the live inspector: scatter, bubble, radar and line keys of
each series record, live and saved, and the bubble label probe."""
import uno
import pytest

from inspect_completion_support import inspect_raw, split_chart_type
from inspect_support import run_inspect
from inspect_series_support import (Stand, by_name, chart2_series, chart_doc_with, keys_after,
                                    method, series_book, raises, saved_chart)

SCATTER_KEYS = ["scatterStyle", "scatterSmooth", "scatterMarker", "scatterMarkerPresent",
                "scatterShowLine"]
BUBBLE_KEYS = ["bubbleScale", "bubbleShowNegBubbles", "bubbleSizeRepresents", "bubbleXFormula",
               "bubbleYFormula", "bubbleSizeFormula", "bubbleShowSize", "bubbleHasDataLabels",
               "bubbleLabelPosition"]
RADAR_KEYS = ["radarStyle", "radarMarkerSymbol", "radarMarkerSize"]
LINE_KEYS = ["curveStyle", "curveResolution", "splineOrder"]
XY = "com.sun.star.chart.XYDiagram"
BUBBLE = "com.sun.star.chart.BubbleDiagram"
NET = "com.sun.star.chart.NetDiagram"
LINE = "com.sun.star.chart.LineDiagram"
# The live scatter style read fails, so a paired saved scatter section stays the chart's style.
NO_LIVE_STYLE = {("getDiagram", "Lines"): raises(RuntimeError("no live style"))}


def type_keys(series):
    """The keys between the base keys and the appearance keys."""
    keys = keys_after(series, "sequences")[1:]
    return keys[:keys.index("attachedAxisIndex")]


def pick(series, keys):
    return {k: series[k] for k in keys}


@pytest.fixture(scope="module")
def saved_book(office, tmp_path_factory):
    doc, path = series_book(office, tmp_path_factory.mktemp("series-settings"))
    return run_inspect(doc, current_path=path)


# --- scatter ------------------------------------------------------------------------------

def test_scatter_series_of_saved_book_take_the_live_style(saved_book):
    # The office reads the book's XY chart back with its own style, which has no saved series:
    # both series take the live path; series 1 has no line of its own.
    chart = by_name(saved_book, "Object 1")
    assert chart["scatterStyle"] == {"style": "smoothMarker", "liveSmooth": True,
                                     "liveMarker": "auto", "liveShowLine": True}
    got = [pick(s, SCATTER_KEYS) for s in chart["series"]]
    assert got == [
        {"scatterStyle": "smoothMarker", "scatterSmooth": True, "scatterMarker": "auto",
         "scatterMarkerPresent": True, "scatterShowLine": True},
        {"scatterStyle": "smoothMarker", "scatterSmooth": True, "scatterMarker": "auto",
         "scatterMarkerPresent": True, "scatterShowLine": False},
    ]
    assert [type_keys(s) for s in chart["series"]] == [SCATTER_KEYS, SCATTER_KEYS]


def test_scatter_show_line_reads_each_series_own_line_style(office):
    # A dashed line is neither NONE nor SOLID and keeps the live flag.
    doc, chart_doc = chart_doc_with(office, XY)
    for series, style in zip(chart2_series(chart_doc), ["DASH", "NONE", "SOLID"]):
        series.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", style)
    chart = run_inspect(doc).charts[0]
    assert chart["scatterStyle"]["liveShowLine"] is True
    assert [s["scatterShowLine"] for s in chart["series"]] == [True, False, True]


def set_line_styles(chart_doc, styles_by_type):
    system = chart_doc.getFirstDiagram().getCoordinateSystems()[0]
    for chart_type, styles in zip(system.getChartTypes(), styles_by_type):
        for series, style in zip(chart_type.getDataSeries(), styles):
            series.LineStyle = uno.Enum("com.sun.star.drawing.LineStyle", style)


def scatter_behind_columns(office, chart_doc):
    """Moves the last column series into a scatter chart type behind the column chart type."""
    system = chart_doc.getFirstDiagram().getCoordinateSystems()[0]
    columns = system.getChartTypes()[0]
    scatter = office.ctx.ServiceManager.createInstanceWithContext(
        "com.sun.star.chart2.ScatterChartType", office.ctx)
    system.addChartType(scatter)
    moved = columns.getDataSeries()[-1]
    columns.removeDataSeries(moved)
    scatter.addDataSeries(moved)


# Data rows count across chart types while "seriesIndex" restarts in each: series 0 of the
# second chart type is not data row 1. Each case: the line styles per chart type, and
# "scatterShowLine" per scatter series ("live": the live style's flag, for a dashed line).
@pytest.mark.parametrize("diagram, styles, expected", [
    (XY, [["SOLID", "DASH"], ["NONE"]], [True, "live", False]),
    (XY, [["NONE", "NONE"], ["SOLID"]], [False, False, True]),
    ("com.sun.star.chart.BarDiagram", [["NONE"] * 3, ["SOLID"]], [True]),
], ids=["second-scatter-type-without-line", "second-scatter-type-with-line",
        "scatter-behind-columns"])
def test_scatter_show_line_is_the_series_own_line_style(office, diagram, styles, expected):
    doc, chart_doc = chart_doc_with(office, diagram)
    if diagram == XY:
        split_chart_type(office, chart_doc, 2)
    else:
        scatter_behind_columns(office, chart_doc)
    set_line_styles(chart_doc, styles)
    chart = run_inspect(doc).charts[0]
    live = bool((chart.get("scatterStyle") or {}).get("liveShowLine"))
    scatter = [s for s in chart["series"] if "ScatterChartType" in s["chartType"]]
    assert [s["scatterShowLine"] for s in scatter] == [live if e == "live" else e
                                                       for e in expected]
    assert scatter[-1]["seriesIndex"] == 0


def test_scatter_show_line_needs_no_readable_data_row(office):
    doc, chart_doc = chart_doc_with(office, XY)
    set_line_styles(chart_doc, [["NONE", "SOLID", "DASH"]])
    stand = Stand(doc, {("getDiagram", "getDataRowProperties"): raises(RuntimeError("rows"))})
    chart = run_inspect(stand).charts[0]
    assert [s["scatterShowLine"] for s in chart["series"]] == [
        False, True, chart["scatterStyle"]["liveShowLine"]]


class SurrogateText:
    """A UNO value whose text form starts with a lone surrogate."""

    def __init__(self, real):
        self.real = real

    def __str__(self):
        return "\ud800" + str(self.real)


def test_texts_with_a_lone_surrogate_are_matched_by_the_host_in(office):
    # The host's `in` finds "ScatterChartType" and "NONE" in texts that have no UTF-8 form.
    doc, chart_doc = chart_doc_with(office, XY)
    set_line_styles(chart_doc, [["NONE"] * 3])
    stand = Stand(doc, {
        ("getChartTypes", "getChartType"): method(lambda t: t.getChartType() + "\udcff"),
        ("getDataSeries", "LineStyle"): lambda series: SurrogateText(series.LineStyle),
    })
    chart = run_inspect(stand).charts[0]
    assert "seriesError" not in chart
    assert chart["scatterStyle"]["liveShowLine"] is True
    assert [s["scatterShowLine"] for s in chart["series"]] == [False] * 3


def test_scatter_live_marker_none(office):
    doc, chart_doc = chart_doc_with(office, XY)
    chart_doc.getDiagram().SymbolType = -3
    chart = run_inspect(doc).charts[0]
    assert {(s["scatterMarker"], s["scatterMarkerPresent"]) for s in chart["series"]} == {
        ("none", False)}


SAVED_SCATTER = {"style": "lineMarker", "series": [
    {"idx": 0, "smooth": True, "marker": "none", "showLine": False, "xValues": [], "yValues": []},
    {"idx": 7, "smooth": 0, "marker": "diamond", "showLine": "yes", "xValues": [],
     "yValues": []},
]}


def test_scatter_saved_entries_by_position_then_live_keys_of_the_saved_record(office):
    # Three live series, two saved entries: entries are taken by position (not "idx"); the
    # third series reads the live keys from the saved record, which has none of them, and its
    # solid data row shows the line.
    doc, _ = chart_doc_with(office, XY, shape_name="Chart 1")
    out = run_inspect(Stand(doc, NO_LIVE_STYLE),
                      ooxml_charts=[saved_chart("Chart 1", scatterCharts=[SAVED_SCATTER])])
    chart = out.charts[0]
    assert chart["scatterStyle"] is SAVED_SCATTER
    assert [pick(s, SCATTER_KEYS) for s in chart["series"]] == [
        {"scatterStyle": "lineMarker", "scatterSmooth": True, "scatterMarker": "none",
         "scatterMarkerPresent": False, "scatterShowLine": False},
        {"scatterStyle": "lineMarker", "scatterSmooth": False, "scatterMarker": "diamond",
         "scatterMarkerPresent": True, "scatterShowLine": True},
        {"scatterStyle": "lineMarker", "scatterSmooth": False, "scatterMarker": None,
         "scatterMarkerPresent": True, "scatterShowLine": True},
    ]
    assert [type_keys(s) for s in chart["series"]] == [SCATTER_KEYS] * 3


def test_scatter_without_style_or_diagram(office):
    # No scatter style at all and no legacy diagram: the refinement changes nothing.
    doc, _ = chart_doc_with(office, XY)
    stand = Stand(doc, {("getEmbeddedObject", "getDiagram"): raises(RuntimeError("no diagram"))})
    chart = run_inspect(stand).charts[0]
    assert chart.get("scatterStyle") is None
    assert {tuple(pick(s, SCATTER_KEYS).values()) for s in chart["series"]} == {
        (None, False, None, True, False)}


def test_scatter_entry_that_is_no_record_ends_the_series_walk(office):
    doc, _ = chart_doc_with(office, XY, shape_name="Chart 1")
    bad = {"style": "marker", "series": ["not a record"]}
    chart = run_inspect(Stand(doc, NO_LIVE_STYLE),
                        ooxml_charts=[saved_chart("Chart 1", scatterCharts=[bad])]).charts[0]
    assert "series" not in chart
    assert "get" in chart["seriesError"]


# --- bubble -------------------------------------------------------------------------------

def test_bubble_series_of_saved_book(saved_book):
    chart = by_name(saved_book, "Object 2")
    assert saved_book.logs == []
    got = [pick(s, BUBBLE_KEYS) for s in chart["series"]]
    assert got == [
        {"bubbleScale": 150, "bubbleShowNegBubbles": False, "bubbleSizeRepresents": "area",
         "bubbleXFormula": "'Data'!$A$2:$A$5", "bubbleYFormula": "'Data'!$B$2:$B$5",
         "bubbleSizeFormula": "'Data'!$D$2:$D$5", "bubbleShowSize": True,
         "bubbleHasDataLabels": True, "bubbleLabelPosition": "ctr"},
        {"bubbleScale": 150, "bubbleShowNegBubbles": False, "bubbleSizeRepresents": "area",
         "bubbleXFormula": "'Data'!$A$2:$A$5", "bubbleYFormula": "'Data'!$C$2:$C$5",
         "bubbleSizeFormula": "'Data'!$D$2:$D$5", "bubbleShowSize": None,
         "bubbleHasDataLabels": False, "bubbleLabelPosition": None},
    ]
    assert [type_keys(s) for s in chart["series"]] == [BUBBLE_KEYS, BUBBLE_KEYS]


@pytest.mark.parametrize("saved, expected", [
    (None, [None] * 9),
    ({"bubbleScale": 150, "showNegBubbles": False, "sizeRepresents": "w", "series": []},
     [150, False, "w"] + [None] * 6),
], ids=["no-saved-chart", "saved-without-series"])
def test_bubble_keys_without_saved_series(office, saved, expected):
    doc, _ = chart_doc_with(office, BUBBLE, shape_name="Chart 1")
    ooxml = [saved_chart("Chart 1", bubbleCharts=[saved] if saved else [])]
    out = run_inspect(doc, ooxml_charts=ooxml)
    assert out.logs == []
    for series in out.charts[0]["series"]:
        assert list(pick(series, BUBBLE_KEYS).values()) == expected
        assert type_keys(series) == BUBBLE_KEYS


def label_fails(target, name):
    if name == "Label":
        raise RuntimeError("label unreadable")
    return target.getPropertyValue(name)


def custom_fields_fail(target, name):
    if name in ("CustomLabelFields", "LabelPlacement"):
        raise RuntimeError("quiet")
    return target.getPropertyValue(name)


class Fields:
    """A custom label field whose reads fail; a label value without any of its fields."""

    def __getattr__(self, name):
        raise RuntimeError(name)


def custom_fields_unreadable(target, name):
    if name == "CustomLabelFields":
        return (Fields(), Fields())
    if name == "Label":
        return object()
    return target.getPropertyValue(name)


@pytest.mark.parametrize("get_property, logged", [
    (label_fails, True),
    (custom_fields_fail, False),
    (custom_fields_unreadable, False),
], ids=["label-fails", "fields-and-placement-fail", "fields-unreadable-label-bare"])
def test_bubble_label_probe(office, get_property, logged):
    doc, _ = chart_doc_with(office, BUBBLE)
    plain = run_inspect(doc).charts[0]["series"]
    out = run_inspect(Stand(doc, {("getDataSeries", "getPropertyValue"): method(get_property)}))
    expected = [f"[UNO BUBBLE LABEL CHECK ERROR] seriesIndex={n} error=label unreadable"
                for n in range(len(plain))] if logged else []
    assert out.logs == expected
    assert out.charts[0]["series"] == plain


def refuse_line(line):
    raise RuntimeError("log refused")


@pytest.mark.parametrize("log_fn", [None, False, refuse_line], ids=["None", "False", "raising"])
def test_bubble_label_probe_failure_and_the_log_fn(office, log_fn):
    # An unset log_fn costs no series; a log_fn that fails ends the chart's series walk.
    doc, _ = chart_doc_with(office, BUBBLE)
    plain = run_inspect(doc).charts[0]["series"]
    stand = Stand(doc, {("getDataSeries", "getPropertyValue"): method(label_fails)})
    [(callback, _, report)] = inspect_raw(stand, "no-such-book.xlsx", log_fn=log_fn)
    assert callback == "ok"
    chart = report["charts"][0]
    if log_fn is refuse_line:
        assert "series" not in chart
        assert chart["seriesError"] == "log refused"
    else:
        assert "seriesError" not in chart
        assert chart["series"] == plain


# --- radar --------------------------------------------------------------------------------

def test_radar_series_of_saved_book(saved_book):
    chart = by_name(saved_book, "Object 3")
    assert [pick(s, RADAR_KEYS) for s in chart["series"]] == [
        {"radarStyle": "marker", "radarMarkerSymbol": "triangle", "radarMarkerSize": 9},
        {"radarStyle": "marker", "radarMarkerSymbol": "none", "radarMarkerSize": None},
    ]
    assert [type_keys(s) for s in chart["series"]] == [RADAR_KEYS, RADAR_KEYS]


@pytest.mark.parametrize("symbol_type, expected", [
    (-3, ("standard", "none", None)),
    (-2, ("marker", "square", 7)),
    (2, ("marker", "square", 7)),
], ids=["no-symbol", "auto", "standard-symbol"])
def test_radar_default_from_data_row_symbol(office, symbol_type, expected):
    doc, chart_doc = chart_doc_with(office, NET)
    chart_doc.getDiagram().SymbolType = symbol_type
    for series in run_inspect(doc).charts[0]["series"]:
        assert tuple(pick(series, RADAR_KEYS).values()) == expected


def test_filled_net_chart_type_takes_the_radar_block(office):
    doc, _ = chart_doc_with(office, "com.sun.star.chart.FilledNetDiagram")
    chart = run_inspect(doc).charts[0]
    assert {s["chartType"] for s in chart["series"]} == {"com.sun.star.chart2.FilledNetChartType"}
    assert [type_keys(s) for s in chart["series"]] == [RADAR_KEYS] * len(chart["series"])


def test_radar_default_needs_a_readable_data_row(office):
    doc, _ = chart_doc_with(office, NET)
    stand = Stand(doc, {("getDiagram", "getDataRowProperties"): raises(RuntimeError("rows"))})
    for series in run_inspect(stand).charts[0]["series"]:
        assert pick(series, RADAR_KEYS) == dict.fromkeys(RADAR_KEYS)


def test_radar_saved_record_shorter_than_the_series_list_gives_no_default(office):
    doc, _ = chart_doc_with(office, NET, shape_name="Chart 1")
    saved = {"radarStyle": "filled", "series": [{"idx": 3, "markerSymbol": "x", "markerSize": 5}]}
    chart = run_inspect(doc, ooxml_charts=[saved_chart("Chart 1", radarCharts=[saved])]).charts[0]
    got = [tuple(pick(s, RADAR_KEYS).values()) for s in chart["series"]]
    assert len(got) > 2
    assert got == [("filled", "x", 5)] + [("filled", None, None)] * (len(got) - 1)


# --- line ---------------------------------------------------------------------------------

@pytest.mark.parametrize("spline_type, curve", [(0, "'LINES'"), (1, "'CUBIC_SPLINES'")],
                         ids=["lines", "cubic"])
def test_line_keys_from_the_chart_type(office, spline_type, curve):
    doc, chart_doc = chart_doc_with(office, LINE)
    chart_doc.getDiagram().SplineType = spline_type
    chart = run_inspect(doc).charts[0]
    for series in chart["series"]:
        assert curve in series["curveStyle"]
        assert (series["curveResolution"], series["splineOrder"]) == (20, 3)
        assert type_keys(series) == LINE_KEYS


def test_line_reads_that_fail_leave_their_keys_out(office):
    doc, _ = chart_doc_with(office, LINE)
    stand = Stand(doc, {("getChartTypes", "SplineOrder"): raises(AttributeError("SplineOrder")),
                        ("getChartTypes", "CurveStyle"): raises(RuntimeError("style"))})
    for series in run_inspect(stand).charts[0]["series"]:
        assert type_keys(series) == ["curveResolution"]
        assert not [k for k in series if k.endswith("Error")]


def test_types_without_settings_get_none_of_the_keys(office):
    doc, _ = chart_doc_with(office, "com.sun.star.chart.BarDiagram")
    for series in run_inspect(doc).charts[0]["series"]:
        assert type_keys(series) == []
