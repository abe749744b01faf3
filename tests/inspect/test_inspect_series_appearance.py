"""Series appearance and data sequences of the live inspector: axis, colours, line width and
symbol of each series record, its labelled sequences, and the saved scatter x/y completion."""
import pytest

from inspect_support import run_inspect
from inspect_series_support import (Stand, by_name, chart2_series, chart_doc_with, keys_after,
                                    method, series_book, on_first, raises,
                                    saved_chart)

APPEARANCE_KEYS = ["attachedAxisIndex", "color", "borderColor", "transparency", "lineColor",
                   "lineWidth", "symbol"]
XY = "com.sun.star.chart.XYDiagram"
LINE = "com.sun.star.chart.LineDiagram"
BUBBLE = "com.sun.star.chart.BubbleDiagram"
NO_LIVE_STYLE = {("getDiagram", "Lines"): raises(RuntimeError("no live style"))}


@pytest.fixture(scope="module")
def saved_book(office, tmp_path_factory):
    doc, path = series_book(office, tmp_path_factory.mktemp("series-appearance"))
    return run_inspect(doc, current_path=path)


def test_colours_widths_axis_and_symbol_of_a_line_chart(office):
    doc, chart_doc = chart_doc_with(office, LINE)
    first, second = chart2_series(chart_doc)[:2]
    first.Color, first.LineWidth = 0x123456, 150
    second.AttachedAxisIndex, second.Transparency = 1, 40
    chart = run_inspect(doc).charts[0]
    a, b = chart["series"][:2]
    assert keys_after(a, "lineWidth") == ["lineWidth", "symbol"]
    assert [k for k in a if k in APPEARANCE_KEYS] == APPEARANCE_KEYS
    assert (a["color"], a["lineWidth"], a["attachedAxisIndex"]) == (0x123456, 150, 0)
    assert (b["attachedAxisIndex"], b["transparency"]) == (1, 40)
    assert list(a["symbol"]) == ["style", "standardSymbol", "size", "borderColor", "fillColor"]
    assert "'NONE'" in a["symbol"]["style"]
    assert a["symbol"]["size"] == {"width": 250, "height": 250}


def test_sequences_of_the_saved_book(saved_book):
    scatter = by_name(saved_book, "Object 1")["series"][0]
    assert scatter["sequences"] == [
        {"index": 0, "valuesSourceRange": "$Data.$B$2:$B$5", "valuesRole": "values-y",
         "valuesData": [2.0, 3.0, 4.0, 6.0], "labelSourceRange": "$Data.B1",
         "labelData": ["a"]},
        {"index": 1, "valuesSourceRange": "$Data.$A$2:$A$5", "valuesRole": "values-x",
         "valuesData": [1.0, 2.0, 3.0, 4.0]},
    ]
    # The live XY style has no saved series: nothing is completed.
    bubble = by_name(saved_book, "Object 2")["series"][1]
    assert [(s["index"], s["valuesRole"], s["valuesSourceRange"]) for s in bubble["sequences"]] == [
        (0, "values-y", "$Data.$C$2:$C$5"), (1, "values-x", "$Data.$A$2:$A$5"),
        (2, "values-size", "$Data.$D$2:$D$5")]
    radar = by_name(saved_book, "Object 3")["series"][1]
    symbol = radar["symbol"]
    assert "'NONE'" in symbol["style"] and symbol["size"] == {"width": 176, "height": 176}
    assert [s["valuesRole"] for s in radar["sequences"]] == ["values-y"]
    assert keys_after(radar, "radarMarkerSize")[1:] == APPEARANCE_KEYS


@pytest.mark.parametrize("overrides, absent, errors", [
    ({"Color": raises(RuntimeError("no colour"))}, ["color"], {"colorError": "no colour"}),
    ({"AttachedAxisIndex": raises(ValueError("axis"))}, ["attachedAxisIndex"],
     {"attachedAxisIndexError": "axis"}),
    ({"Transparency": raises(AttributeError("Transparency")),
      "BorderColor": lambda t: "not a number", "LineColor": lambda t: None,
      "LineWidth": lambda t: 12.9}, ["borderColor", "transparency", "lineColor"], {}),
    ({"Symbol": lambda t: None}, ["symbol"], {}),
    ({"Symbol": raises(RuntimeError("symbol"))}, ["symbol"], {"symbolError": "symbol"}),
], ids=["colour-fails", "axis-fails", "silent-reads", "symbol-none", "symbol-fails"])
def test_appearance_reads_fail_one_by_one(office, overrides, absent, errors):
    doc, _ = chart_doc_with(office, LINE)
    stand = Stand(doc, {("getDataSeries", name): fn for name, fn in overrides.items()})
    series = run_inspect(stand).charts[0]["series"][0]
    assert {k: v for k, v in series.items() if k.endswith("Error")} == errors
    assert [k for k in APPEARANCE_KEYS if k not in series] == absent
    if "LineWidth" in overrides:
        assert series["lineWidth"] == 12


class Size:
    Width = 300

    @property
    def Height(self):
        raise RuntimeError("height")


class Broken:
    def __getattr__(self, name):
        raise RuntimeError(name)


class PartSymbol:
    Style = "STYLE"
    StandardSymbol = "4"
    Size = Size()
    BorderColor = 5

    @property
    def FillColor(self):
        raise ValueError("fill")


@pytest.mark.parametrize("symbol, expected", [
    (Broken(), {}),
    (PartSymbol(), {"style": "STYLE", "standardSymbol": 4, "borderColor": 5}),
], ids=["all-fields-fail", "height-and-fill-fail"])
def test_symbol_fields_are_silent_reads(office, symbol, expected):
    doc, _ = chart_doc_with(office, LINE)
    stand = Stand(doc, {("getDataSeries", "Symbol"): lambda t: symbol})
    series = run_inspect(stand).charts[0]["series"][0]
    assert series["symbol"] == expected
    assert "symbolError" not in series


class Seq:
    """A data sequence stand-in: each argument is a value, or an exception its read raises."""

    def __init__(self, source="$S.$A$1", role="values-y", data=(1.0, None, "t")):
        self._source, self._role, self._data = source, role, data

    @staticmethod
    def _give(value):
        if isinstance(value, BaseException):
            raise value
        return value

    def getSourceRangeRepresentation(self):
        return self._give(self._source)

    @property
    def Role(self):
        return self._give(self._role)

    def getData(self):
        return self._give(self._data)


class Labelled:
    def __init__(self, values=None, label=None):
        self._values, self._label = values, label

    def getValues(self):
        return Seq._give(self._values)

    def getLabel(self):
        return Seq._give(self._label)


@pytest.mark.parametrize("labelled, expected", [
    (Labelled(), {"index": 0}),
    (Labelled(Seq(), Seq(source="$S.$A$9", data=("name",))),
     {"index": 0, "valuesSourceRange": "$S.$A$1", "valuesRole": "values-y",
      "valuesData": [1.0, None, "t"], "labelSourceRange": "$S.$A$9", "labelData": ["name"]}),
    (Labelled(Seq(source=RuntimeError("src"), role=RuntimeError("role"), data=None),
              Seq(source=RuntimeError("lsrc"), data=RuntimeError("ldata"))),
     {"index": 0, "valuesSourceRangeError": "src", "valuesDataError": "'NoneType' object is not iterable",
      "labelSourceRangeError": "lsrc", "labelDataError": "ldata"}),
    (Labelled(RuntimeError("values"), RuntimeError("label")),
     {"index": 0, "valuesError": "values", "labelError": "label"}),
], ids=["both-none", "complete", "inner-reads-fail", "getters-fail"])
def test_sequence_record(office, labelled, expected):
    doc, _ = chart_doc_with(office, LINE)
    stand = Stand(doc, {("getDataSeries", "getDataSequences"):
                        on_first("getDataSequences", lambda t: (labelled,))})
    series = run_inspect(stand).charts[0]["series"][0]
    assert series["sequences"] == [expected]
    assert keys_after(series, "chartType")[:2] == ["chartType", "sequences"]


def test_failing_sequence_walk_keeps_the_records_before_it(office):
    def sequences(_target):
        yield Labelled()
        raise RuntimeError("walk broke")

    doc, _ = chart_doc_with(office, LINE)
    stand = Stand(doc, {("getDataSeries", "getDataSequences"):
                        on_first("getDataSequences", sequences)})
    series = run_inspect(stand).charts[0]["series"][0]
    assert series["sequences"] == [{"index": 0}]
    assert series["sequencesError"] == "walk broke"
    assert list(series)[-1] == "sequencesError"


def test_getdatasequences_failing(office):
    doc, _ = chart_doc_with(office, LINE)
    def fails(_target):
        raise RuntimeError("none")

    stand = Stand(doc, {("getDataSeries", "getDataSequences"): on_first("getDataSequences", fails)})
    series = run_inspect(stand).charts[0]["series"][0]
    assert (series["sequences"], series["sequencesError"]) == ([], "none")


# --- saved scatter x/y completion ---------------------------------------------------------

SAVED_XY = {"style": "lineMarker", "series": [
    {"idx": 0, "smooth": False, "marker": None, "showLine": True,
     "xValues": [10.0, 20.0], "yValues": [1.5, 2.5]},
    {"idx": 1, "smooth": False, "marker": None, "showLine": True,
     "xValues": [], "yValues": [7.0]},
]}


def keep_roles(*roles):
    """getDataSequences giving only the live sequences with these roles."""
    def sequences(target):
        return tuple(l for l in target.getDataSequences() if l.getValues().Role in roles)
    return method(sequences)


def completed(series):
    return [s for s in series["sequences"] if "valuesSourceRange" not in s]


@pytest.mark.parametrize("sequences, expected", [
    (keep_roles("values-y"),
     [[{"index": 1, "valuesRole": "values-x", "valuesData": [10.0, 20.0]}], [], []]),
    (keep_roles(),
     [[{"index": 0, "valuesRole": "values-x", "valuesData": [10.0, 20.0]},
       {"index": 1, "valuesRole": "values-y", "valuesData": [1.5, 2.5]}],
      [{"index": 0, "valuesRole": "values-y", "valuesData": [7.0]}], []]),
    (method(lambda t: (Labelled(Seq(role=RuntimeError("role"))),)),
     [[{"index": 1, "valuesRole": "values-x", "valuesData": [10.0, 20.0]},
       {"index": 2, "valuesRole": "values-y", "valuesData": [1.5, 2.5]}],
      [{"index": 1, "valuesRole": "values-y", "valuesData": [7.0]}], []]),
    (method(lambda t: (Labelled(Seq(role="values-x", data=RuntimeError("no data"))),)),
     [[{"index": 1, "valuesRole": "values-y", "valuesData": [1.5, 2.5]}],
      [{"index": 1, "valuesRole": "values-y", "valuesData": [7.0]}], []]),
    (None, [[], [], []]),
], ids=["only-y-live", "no-live-sequences", "role-unreadable", "x-role-without-data",
        "both-roles-live"])
def test_saved_xy_completion(office, sequences, expected):
    # Three live series, two saved entries: the third one never gets saved values.
    doc, _ = chart_doc_with(office, XY, shape_name="Chart 1")
    overrides = dict(NO_LIVE_STYLE)
    if sequences:
        overrides[("getDataSeries", "getDataSequences")] = sequences
    out = run_inspect(Stand(doc, overrides),
                      ooxml_charts=[saved_chart("Chart 1", scatterCharts=[SAVED_XY])])
    chart = out.charts[0]
    assert chart["scatterStyle"] is SAVED_XY
    assert [completed(s) for s in chart["series"]] == expected
    if expected[0]:
        assert completed(chart["series"][0])[0]["valuesData"] is SAVED_XY["series"][0][
            expected[0][0]["valuesRole"][-1] + "Values"]


def test_no_completion_from_the_live_style_or_for_bubbles(office):
    # A readable live XY style replaces the saved section; a bubble series never completes.
    for diagram in (XY, BUBBLE):
        doc, _ = chart_doc_with(office, diagram, shape_name="Chart 1")
        stand = Stand(doc, {("getDataSeries", "getDataSequences"): keep_roles("values-y")})
        chart = run_inspect(stand, ooxml_charts=[
            saved_chart("Chart 1", scatterCharts=[SAVED_XY])]).charts[0]
        assert chart["series"]
        assert [[q["valuesRole"] for q in s["sequences"]] for s in chart["series"]] == [
            ["values-y"]] * len(chart["series"])


class Ambiguous:
    def __bool__(self):
        raise ValueError("ambiguous truth")


def test_completion_on_saved_values_of_another_shape_ends_the_series_walk(office):
    doc, _ = chart_doc_with(office, XY, shape_name="Chart 1")
    bad = {"style": "marker", "series": [{"smooth": True, "marker": "x", "showLine": True,
                                          "xValues": Ambiguous(), "yValues": []}]}
    stand = Stand(doc, {**NO_LIVE_STYLE, ("getDataSeries", "getDataSequences"): keep_roles()})
    chart = run_inspect(stand, ooxml_charts=[saved_chart("Chart 1", scatterCharts=[bad])]).charts[0]
    assert "series" not in chart
    assert chart["seriesError"] == "ambiguous truth"
