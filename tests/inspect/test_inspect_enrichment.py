"""The final bubble and radar passes: saved bubble and radar settings copied onto the live series
by their position among all of the chart's series of that kind."""
import copy

import pytest

import plotlens
from inspect_completion_support import Raise, Unprintable, inspect_raw, split_chart_type, wrap_doc
from inspect_support import run_inspect

BUBBLE_STYLE_KEYS = [("bubbleScale", "bubbleScale"), ("bubbleShowNegBubbles", "showNegBubbles"),
                     ("bubbleSizeRepresents", "sizeRepresents")]
BUBBLE_ENTRY_KEYS = [("bubbleXFormula", "xFormula"), ("bubbleYFormula", "yFormula"),
                     ("bubbleSizeFormula", "sizeFormula"), ("bubbleShowSize", "showBubbleSize"),
                     ("bubbleHasDataLabels", "hasDataLabels"),
                     ("bubbleLabelPosition", "bubbleLabelPosition")]
RADAR_STYLE_KEYS = [("radarStyle", "radarStyle")]
RADAR_ENTRY_KEYS = [("radarMarkerSymbol", "markerSymbol"), ("radarMarkerSize", "markerSize")]
BUBBLE_KEYS = [k for k, _ in BUBBLE_STYLE_KEYS + BUBBLE_ENTRY_KEYS]
RADAR_KEYS = [k for k, _ in RADAR_STYLE_KEYS + RADAR_ENTRY_KEYS]
FINAL_LOG = ("[UNO BUBBLE FINAL ENRICH ERROR] ", "[UNO RADAR FINAL ENRICH ERROR] ")

# Chart (office name) -> drawing shape name of its saved record. "Object 2" and "Object 3" are
# split live into two chart types: bubble [s0, s1] + [s2], radar [s0] + [s1, s2].
BUBBLE, BUBBLE_SPLIT, RADAR_SPLIT, BARS = (f"Object {n}" for n in range(1, 5))
SHAPES = {f"Object {n}": f"Chart {n}" for n in range(1, 5)}


@pytest.fixture(scope="module")
def book(office, fixtures_dir):
    """The office-saved workbook of tests/fixtures/inspect (bubble, bubble, radar, bars), two of
    its charts split live; the saved chart records by drawing shape name."""
    path = fixtures_dir / "inspect" / "enrichment_book.xlsx"
    doc = office.load(path)
    charts = doc.Sheets.getByIndex(0).getCharts()
    split_chart_type(office, charts.getByName(BUBBLE_SPLIT).getEmbeddedObject(), 2)
    split_chart_type(office, charts.getByName(RADAR_SPLIT).getEmbeddedObject(), 1)
    saved = plotlens.inspect_ooxml_charts(str(path), log_fn=None)
    return doc, path, {(c.get("drawing") or {}).get("shapeName"): c for c in saved}


def by_name(charts):
    return {c["name"]: c for c in charts}


def kind_series(chart, type_word):
    return [s for s in chart["series"] if type_word in s["chartType"]]


def expected(style, entries, index, style_keys, entry_keys):
    entry = entries[index] if index < len(entries) else {}
    return {k: style.get(s) for k, s in style_keys} | {k: entry.get(s) for k, s in entry_keys}


def copied(series, keys):
    return {k: series[k] for k in keys if k in series}


@pytest.fixture(scope="module")
def plain_charts(book):
    doc, path, _ = book
    return by_name(run_inspect(doc, current_path=path).charts)


@pytest.mark.parametrize("name", [BUBBLE, BUBBLE_SPLIT])
def test_bubble_series_take_saved_entries_by_position_across_chart_types(book, plain_charts, name):
    style = book[2][SHAPES[name]]["bubbleCharts"][0]
    series = kind_series(plain_charts[name], "BubbleChartType")
    assert [(s["chartTypeIndex"], s["seriesIndex"]) for s in series] == (
        [(0, 0), (0, 1), (0, 2)] if name == BUBBLE else [(0, 0), (0, 1), (1, 0)])
    for index, s in enumerate(series):
        assert copied(s, BUBBLE_KEYS) == expected(style, style["series"], index,
                                                  BUBBLE_STYLE_KEYS, BUBBLE_ENTRY_KEYS)
        assert [k for k in s if k in BUBBLE_KEYS] == BUBBLE_KEYS
        assert not set(RADAR_KEYS) & set(s)
    # The third series is the first of the second chart type, and takes saved entry 2.
    assert series[2]["bubbleYFormula"] == "Data!$F$2:$F$5"


def edited(saved, edits):
    """A copy of the saved chart list, as the host may hand one in, with edits applied to the
    records of the given shape names."""
    records = copy.deepcopy(list(saved.values()))
    for record in records:
        for edit in edits.get((record.get("drawing") or {}).get("shapeName"), []):
            edit(record)
    return records


def two_bubble_entries(record):
    style = record["bubbleCharts"][0]
    style.update(bubbleScale=150, showNegBubbles=False, sizeRepresents="w")
    style["series"] = style["series"][:2]
    # Entries are taken by position, whatever their "idx" says.
    style["series"][0]["idx"], style["series"][1]["idx"] = 1, 0


def distinct_radar_entries(record):
    style = record["radarCharts"][0]
    style["radarStyle"] = "filled"
    for entry, (symbol, size) in zip(style["series"], [("circle", 5), ("square", 6), ("dash", 7)]):
        entry.update(markerSymbol=symbol, markerSize=size, idx=9)


@pytest.fixture(scope="module")
def edited_charts(book):
    doc, path, saved = book
    bubble_info = saved[SHAPES[BUBBLE]]["bubbleCharts"][0]
    radar_info = saved[SHAPES[RADAR_SPLIT]]["radarCharts"][0]

    def with_bubble(record):
        record["bubbleCharts"] = [copy.deepcopy(bubble_info)]

    def with_radar(record):
        record["radarCharts"] = [copy.deepcopy(radar_info)]

    # Every chart also gets a saved section of the other kind, which its series must not take.
    records = edited(saved, {SHAPES[BUBBLE]: [two_bubble_entries, with_radar],
                             SHAPES[RADAR_SPLIT]: [distinct_radar_entries, with_bubble],
                             SHAPES[BARS]: [with_bubble, with_radar]})
    return by_name(run_inspect(doc, current_path=path, ooxml_charts=records).charts)


def test_host_supplied_records_fewer_entries_and_radar_split(edited_charts):
    bubbles = kind_series(edited_charts[BUBBLE], "BubbleChartType")
    assert [copied(s, BUBBLE_KEYS)["bubbleYFormula"] for s in bubbles] == [
        "Data!$B$2:$B$5", "Data!$D$2:$D$5", None]
    # Beyond the saved entries: the chart-level values and null for every per-series key.
    assert copied(bubbles[2], BUBBLE_KEYS) == {
        "bubbleScale": 150, "bubbleShowNegBubbles": False, "bubbleSizeRepresents": "w",
        **{k: None for k, _ in BUBBLE_ENTRY_KEYS}}

    radars = kind_series(edited_charts[RADAR_SPLIT], "NetChartType")
    assert [(s["chartTypeIndex"], s["seriesIndex"]) for s in radars] == [(0, 0), (1, 0), (1, 1)]
    assert [copied(s, RADAR_KEYS) for s in radars] == [
        {"radarStyle": "filled", "radarMarkerSymbol": symbol, "radarMarkerSize": size}
        for symbol, size in [("circle", 5), ("square", 6), ("dash", 7)]]
    assert [k for k in radars[0] if k in RADAR_KEYS] == RADAR_KEYS


@pytest.mark.parametrize("name, kind_keys, other_keys", [
    (BARS, [], BUBBLE_KEYS + RADAR_KEYS),
    (RADAR_SPLIT, RADAR_KEYS, BUBBLE_KEYS),
    (BUBBLE, BUBBLE_KEYS, RADAR_KEYS),
], ids=["bars", "radar", "bubble"])
def test_only_series_of_the_kind_take_saved_settings(edited_charts, name, kind_keys, other_keys):
    assert edited_charts[name]["series"]
    for s in edited_charts[name]["series"]:
        assert [k for k in s if k in kind_keys] == kind_keys
        assert not set(other_keys) & set(s)


def broken_entries(record):
    # Entry 2 is reached by the final pass only: the series walk gives the split chart's third
    # series entry 0.
    record["bubbleCharts"][0]["series"][2] = "not a record"
    record["radarCharts"] = [["not a record"]]


@pytest.mark.parametrize("log_mode", ["list", "none", "raising"])
def test_final_pass_failures_are_logged_and_contained(book, log_mode):
    doc, path, saved = book
    records = edited(saved, {SHAPES[BUBBLE_SPLIT]: [broken_entries]})
    logs = []

    def raising(line):
        raise RuntimeError("log refused: " + line)

    log_fn = {"list": logs.append, "none": None, "raising": raising}[log_mode]
    calls = inspect_raw(doc, path, ooxml_charts=records, log_fn=log_fn)
    if log_mode == "raising":
        assert [c[0] for c in calls] == ["exc"]
        error = calls[0][1][0]
        assert str(error) == ("log refused: [UNO BUBBLE FINAL ENRICH ERROR] "
                              "'str' object has no attribute 'get'")
        return
    assert [c[0] for c in calls] == ["ok"]
    assert [line for line in logs if line.startswith(FINAL_LOG)] == ([
        "[UNO BUBBLE FINAL ENRICH ERROR] 'str' object has no attribute 'get'",
        "[UNO RADAR FINAL ENRICH ERROR] 'list' object has no attribute 'get'",
    ] if log_mode == "list" else [])
    charts = by_name(calls[0][2]["charts"])
    chart = charts[BUBBLE_SPLIT]
    assert "error" not in chart
    series = kind_series(chart, "BubbleChartType")
    entries = saved[SHAPES[BUBBLE_SPLIT]]["bubbleCharts"][0]["series"]
    # Written before the failure: entries 0 and 1; the third keeps the series walk's entry 0.
    assert [s["bubbleYFormula"] for s in series] == [
        entries[0]["yFormula"], entries[1]["yFormula"], entries[0]["yFormula"]]
    assert list(charts) == [BUBBLE, BUBBLE_SPLIT, RADAR_SPLIT, BARS]


@pytest.mark.parametrize("table_chart, chart_doc, has_series", [
    ({"getEmbeddedObject": Raise(RuntimeError("no model"))}, {}, False),
    ({}, {"HasLegend": Raise(Unprintable())}, True),
], ids=["failed-before-series", "failed-after-series"])
def test_final_passes_run_after_a_failed_chart(book, table_chart, chart_doc, has_series):
    doc, path, saved = book
    stand_in = wrap_doc(doc,
                        table_chart=lambda name, real: table_chart if name == BUBBLE_SPLIT else {},
                        chart_doc=lambda name, real: chart_doc if name == BUBBLE_SPLIT else {})
    out = run_inspect(stand_in, current_path=path)
    chart = by_name(out.charts)[BUBBLE_SPLIT]
    assert list(chart)[-2:] == ["error", "traceback"]
    assert not [line for line in out.logs if line.startswith(FINAL_LOG)]
    assert ("series" in chart) is has_series
    if has_series:
        entries = saved[SHAPES[BUBBLE_SPLIT]]["bubbleCharts"][0]["series"]
        assert [s["bubbleYFormula"] for s in kind_series(chart, "BubbleChartType")] == [
            e["yFormula"] for e in entries]
