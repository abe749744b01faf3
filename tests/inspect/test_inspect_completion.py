"""Live data completion, main title and legend of the chart records inspect_charts reports."""
import pytest

from inspect_completion_support import Delegate, Raise, Unprintable, inspect_raw, wrap_doc
from inspect_support import add_chart, fill, run_inspect

ERROR_KEYS = ["liveDataFallbackError", "titleError", "mainTitleError", "legendError"]

# chart name -> (HasMainTitle, title String set before HasMainTitle, HasLegend), and what the
# record reports: ("title", "hasMainTitle", "hasLegend").
TITLE_CASES = {
    "titled": ((True, "Umsatz 2024", True), ("Umsatz 2024", True, True)),
    "untitled": ((False, None, False), ("", False, False)),
    "empty-title": ((True, "", False), ("", True, False)),
    "title-switched-off": ((False, "hidden text", True), ("", False, True)),
}


@pytest.fixture(scope="module")
def titled_doc(office):
    """Sheet "Titles" holds the charts of TITLE_CASES; sheet "Probe" the chart "probe" (title
    "Umsatz 2024", a legend) beside "bystander" (neither), for the stand-in cases."""
    doc = office.new_calc()
    doc.Sheets.insertNewByName("Probe", 1)
    rows = [["k", "a", "b"], ["x", 1, 2], ["y", 3, 4], ["z", 5, 6]]
    titles, probe = doc.Sheets.getByIndex(0), doc.Sheets.getByName("Probe")
    titles.Name = "Titles"
    cases = list(TITLE_CASES.items()) + [("probe", TITLE_CASES["titled"]),
                                         ("bystander", TITLE_CASES["untitled"])]
    for sheet in (titles, probe):
        fill(sheet, rows)
    for n, (name, ((has_title, text, has_legend), _)) in enumerate(cases):
        sheet, column = (titles, n) if n < len(TITLE_CASES) else (probe, n - len(TITLE_CASES))
        chart_doc = add_chart(doc, sheet, name, "A1:C4",
                              where=(1000 + 9000 * column, 1000, 8000, 6000))
        # Switching the title on gives it the office's default text, so the text comes after.
        if text is not None:
            chart_doc.HasMainTitle = True
            chart_doc.getTitle().String = text
        if not has_title:
            chart_doc.HasMainTitle = False
        chart_doc.HasLegend = has_legend
    return doc


def by_name(charts):
    return {c["name"]: c for c in charts}


def probe_run(titled_doc, overrides):
    """The charts of sheet "Probe", the chart document of "probe" with the given overrides."""
    doc = wrap_doc(titled_doc, chart_doc=lambda name, d: overrides(d) if name == "probe" else {})
    return by_name(run_inspect(doc, payload={"sheet": "Probe"}).charts)


@pytest.fixture(scope="module")
def titled_charts(titled_doc):
    return by_name(run_inspect(titled_doc, payload={"sheet": "Titles"}).charts)


@pytest.mark.parametrize("name", list(TITLE_CASES))
def test_title_and_legend_of_office_charts(titled_charts, name):
    chart = titled_charts[name]
    assert (chart["title"], chart["hasMainTitle"], chart["hasLegend"]) == TITLE_CASES[name][1]
    # The initial keys keep their places when written again.
    assert list(chart)[8:11] == ["title", "hasMainTitle", "hasLegend"]
    assert not set(ERROR_KEYS) & set(chart)


def never_called():
    raise AssertionError("getTitle read although the chart has no main title")


def title_of(chart_doc, **fields):
    return lambda: Delegate(chart_doc.getTitle(), **fields)


# Overrides of the chart document "probe" (a real title "Umsatz 2024" and a legend); what the
# record then reports: ("title", "hasMainTitle", "hasLegend") and the error keys with their texts.
STAND_IN_CASES = [
    ("has-main-title-null", lambda d: {"HasMainTitle": None, "getTitle": never_called},
     ("", False, True), {}),
    ("title-string-null", lambda d: {"getTitle": title_of(d, String=None)}, ("", True, True), {}),
    ("title-string-number", lambda d: {"getTitle": title_of(d, String=7)}, ("7", True, True), {}),
    ("get-title-null", lambda d: {"getTitle": lambda: None}, ("", True, True),
     {"titleError": "'NoneType' object has no attribute 'String'"}),
    ("main-title-unreadable", lambda d: {"HasMainTitle": Raise(RuntimeError("flag gone"))},
     ("", False, True), {"mainTitleError": "flag gone"}),
    ("title-error-unprintable", lambda d: {"getTitle": Raise(Unprintable())}, ("", True, True),
     {"mainTitleError": "message unavailable"}),
    ("legend-unreadable-empty-text", lambda d: {"HasLegend": Raise(RuntimeError())},
     ("Umsatz 2024", True, False), {"legendError": ""}),
    ("title-and-legend-fail", lambda d: {"getTitle": Raise(KeyError("t")),
                                         "HasLegend": Raise(ValueError("l"))},
     ("", True, False), {"titleError": "'t'", "legendError": "l"}),
]


@pytest.mark.parametrize("overrides, reported, errors",
                         [c[1:] for c in STAND_IN_CASES], ids=[c[0] for c in STAND_IN_CASES])
def test_title_and_legend_failures_are_recorded(titled_doc, overrides, reported, errors):
    chart = probe_run(titled_doc, overrides)["probe"]
    assert (chart["title"], chart["hasMainTitle"], chart["hasLegend"]) == reported
    assert {k: chart[k] for k in ERROR_KEYS if k in chart} == errors
    # Error keys are appended in the order the failures happened, behind every earlier key.
    assert list(chart)[len(chart) - len(errors):] == list(errors)
    assert "error" not in chart


@pytest.mark.parametrize("overrides, has_legend", [
    ({"HasMainTitle": Raise(Unprintable())}, False),
    ({"HasLegend": Raise(Unprintable())}, False),
], ids=["main-title-error-unstorable", "legend-error-unstorable"])
def test_unstorable_failure_ends_the_chart_block(titled_doc, overrides, has_legend):
    charts = probe_run(titled_doc, lambda d: overrides)
    chart = charts["probe"]
    assert chart["error"] == "message unavailable"
    assert list(chart)[-2:] == ["error", "traceback"]
    assert not set(ERROR_KEYS) & set(chart)
    # A failure at the main-title flag skips the legend read as well.
    assert chart["hasLegend"] is has_legend
    # The other charts are walked as usual.
    assert charts["bystander"]["hasLegend"] is False and "error" not in charts["bystander"]


def test_interrupt_passes_every_guard(titled_doc):
    doc = wrap_doc(titled_doc, chart_doc=lambda name, d:
                   {"HasLegend": Raise(KeyboardInterrupt())} if name == "probe" else {})
    calls = []
    with pytest.raises(KeyboardInterrupt):
        inspect_raw(doc, "no-such-book.xlsx", payload={"sheet": "Probe"}, calls=calls)
    assert calls == []


# Sheet1 of the data-completion document; rows 1 to 5 (all but the gap row) are hidden, and the
# charts' sequences leave hidden cells out, so the live model delivers no values at all.
HIDDEN_ROWS = [["k", "a", "b"], ["x", 1, 2], ["y", 3, 4], ["gap", 0, 0], ["z", 5, 6]]


def sequences_of(chart_doc):
    for system in chart_doc.getFirstDiagram().getCoordinateSystems():
        for chart_type in system.getChartTypes():
            for series in chart_type.getDataSeries():
                yield from series.getDataSequences()


@pytest.fixture(scope="module")
def hidden_doc(office):
    from inspect_support import rect

    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, HIDDEN_ROWS)
    # "one-area" over A1:C3 with its two series swapped, so each series' own source range (not
    # the chart's table range) tells where its values come from.
    one = add_chart(doc, sheet, "one-area", "A1:C3", row_headers=True)
    chart_type = one.getFirstDiagram().getCoordinateSystems()[0].getChartTypes()[0]
    first = chart_type.getDataSeries()[0]
    chart_type.removeDataSeries(first)
    chart_type.addDataSeries(first)
    # "two-areas" over A1:C3 and A5:C5: its sequences span two areas, a range text that names
    # no single block ("$Sheet1.$B$2:$B$3,$Sheet1.$B$5").
    areas = tuple(sheet.getCellRangeByName(r).getRangeAddress() for r in ("A1:C3", "A5:C5"))
    sheet.getCharts().addNewByName("two-areas", rect(10000, 1000, 8000, 6000), areas, True, True)
    two = sheet.getCharts().getByName("two-areas").getEmbeddedObject()
    for chart_doc in (one, two):
        for labelled in sequences_of(chart_doc):
            for sequence in (labelled.getValues(), labelled.getLabel()):
                sequence.IncludeHiddenCells = False
    rows = sheet.getRows()
    for row in (0, 1, 2, 4):
        rows.getByIndex(row).IsVisible = False
    assert [s.getValues().getData() for s in sequences_of(two)] == [(), ()]
    return doc


def values_and_labels(chart):
    return [(s["sequences"][0].get("valuesData"), s["sequences"][0].get("labelData"))
            for s in chart["series"]]


def test_live_data_is_filled_from_the_sheet(hidden_doc):
    charts = by_name(run_inspect(hidden_doc).charts)
    # Each sequence from its own range: the swapped series keep their columns.
    assert values_and_labels(charts["one-area"]) == [([2.0, 4.0], ["b"]), ([1.0, 3.0], ["a"])]
    # The two-area sequences cannot be read by their range texts: the chart's first table range
    # (A1:C3, headers in row 1 and column A) is rebuilt instead, series by column.
    assert values_and_labels(charts["two-areas"]) == [([1.0, 3.0], ["a"]), ([2.0, 4.0], ["b"])]
    for chart in charts.values():
        assert not set(ERROR_KEYS) & set(chart)


class EnumTextOnly:
    """The diagram's DataRowSource with its text form only: reading its value name fails."""

    def __init__(self, real):
        self.text = str(real)

    def __str__(self):
        return self.text


def test_table_rebuild_by_the_enum_text_alone_keeps_columns(hidden_doc):
    # Without "dataRowSourceValue" the rebuild decides by the text
    # "<Enum instance com.sun.star.chart.ChartDataRowSource ('COLUMNS')>", whose type name
    # contains "ROWS": the quoted value name keeps the series by column.
    def diagram_of(chart_doc):
        diagram = chart_doc.getDiagram()
        return lambda: Delegate(diagram, DataRowSource=EnumTextOnly(diagram.DataRowSource))

    doc = wrap_doc(hidden_doc, chart_doc=lambda name, d: {"getDiagram": diagram_of(d)})
    two = by_name(run_inspect(doc).charts)["two-areas"]
    assert "dataRowSourceValue" not in two
    assert "ChartDataRowSource ('COLUMNS')" in two["dataRowSource"]
    assert values_and_labels(two) == [([1.0, 3.0], ["a"]), ([2.0, 4.0], ["b"])]


def test_stock_chart_sequences_keep_their_own_data(office):
    # A low-high-close chart over B:D has values-min/max/last sequences and no values-y; with
    # its sequences reordered (close first, as other producers write them) the table-range
    # rebuild once wrote column B into the close sequence and named it "values-y".
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    sheet.Name = "Data"
    fill(sheet, [["day", "low", "high", "close"], ["mo", 5, 10, 7], ["tu", 6, 11, 8],
                 ["we", 4, 12, 9]])
    chart_doc = add_chart(doc, sheet, "stock", "A1:D4", row_headers=True,
                          diagram="com.sun.star.chart.StockDiagram")
    [series] = chart_doc.getFirstDiagram().getCoordinateSystems()[0].getChartTypes()[0] \
        .getDataSeries()
    low, high, close = series.getDataSequences()
    series.setData((close, low, high))
    chart = run_inspect(doc).charts[0]
    assert chart["series"][0]["chartType"] == "com.sun.star.chart2.CandleStickChartType"
    got = [(s["valuesRole"], s["valuesSourceRange"], s["valuesData"], s["labelData"])
           for s in chart["series"][0]["sequences"]]
    assert got == [
        ("values-last", "$Data.$D$2:$D$4", [7.0, 8.0, 9.0], ["close"]),
        ("values-min", "$Data.$B$2:$B$4", [5.0, 6.0, 4.0], ["low"]),
        ("values-max", "$Data.$C$2:$C$4", [10.0, 11.0, 12.0], ["high"]),
    ]
    assert not set(ERROR_KEYS) & set(chart)


class ArmedSheets:
    """doc.Sheets overrides: hasByName (read by the live-data fill only) arms the stand-in, and
    getCount then refuses, which fails the table-range rebuild."""

    def __init__(self, doc):
        self.sheets = doc.Sheets
        self.armed = False

    def has_by_name(self, name):
        self.armed = True
        return self.sheets.hasByName(name)

    def get_count(self):
        if self.armed:
            raise RuntimeError("count refused")
        return self.sheets.getCount()


def test_failed_table_rebuild_keeps_the_live_fills(hidden_doc):
    armed = ArmedSheets(hidden_doc)
    doc = wrap_doc(hidden_doc, sheets={"hasByName": armed.has_by_name,
                                       "getCount": armed.get_count})
    charts = by_name(run_inspect(doc).charts)
    assert "liveDataFallbackError" not in charts["one-area"]
    two = charts["two-areas"]
    assert two["liveDataFallbackError"] == "count refused"
    # The labels were filled by their own (single-cell) ranges before the rebuild failed.
    assert values_and_labels(two) == [([], ["a"]), ([], ["b"])]
    assert list(two)[-1] == "liveDataFallbackError"


def test_failed_live_fill_skips_the_table_rebuild(hidden_doc):
    doc = wrap_doc(hidden_doc, sheets={"hasByName": Raise(RuntimeError("sheet lookup refused"))},
                   chart_doc=lambda name, d: {"HasMainTitle": Raise(RuntimeError("no flag")),
                                              "HasLegend": Raise(RuntimeError("no legend"))})
    charts = by_name(run_inspect(doc).charts)
    for chart in charts.values():
        assert values_and_labels(chart) == [([], []), ([], [])]
        assert list(chart)[-3:] == ["liveDataFallbackError", "mainTitleError", "legendError"]
        assert [chart[k] for k in list(chart)[-3:]] == [
            "sheet lookup refused", "no flag", "no legend"]
    # The sheet count was read once, by the entry: no chart reached the table-range rebuild.
    assert doc.Sheets.reads.count("getCount") == 1
