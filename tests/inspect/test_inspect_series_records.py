"""Series records of the chart2 walk: one series_info per data series in walk order, its base
keys first, and the walk's guard that drops the whole list when listing fails."""
import pytest

from inspect_diagram_support import (Stand, chart_sheet, fails, gives, inspect_one,
                                     with_coordinate_systems)

BASE_KEYS = ["coordinateSystemIndex", "chartTypeIndex", "seriesIndex", "chartType", "sequences"]
COLUMN = "com.sun.star.chart2.ColumnChartType"
LINE = "com.sun.star.chart2.LineChartType"
SCATTER = "com.sun.star.chart2.ScatterChartType"
# Keys the type-specific settings and the appearance steps add behind the base keys.
TYPE_KEY_PREFIXES = ("scatter", "bubble", "radar", "curve", "spline")
APPEARANCE_KEYS = {"attachedAxisIndex", "color", "borderColor", "transparency", "lineColor",
                   "lineWidth", "symbol", "sequencesError"}


def move_series_to_line(office, chart_doc, positions):
    """Moves the column series at positions into a new line chart type of the same
    coordinate system, as a column+line chart has them."""
    system = chart_doc.getFirstDiagram().getCoordinateSystems()[0]
    column = system.getChartTypes()[0]
    line = office.ctx.ServiceManager.createInstanceWithContext(
        "com.sun.star.chart2.LineChartType", office.ctx)
    all_series = column.getDataSeries()
    for p in positions:
        column.removeDataSeries(all_series[p])
        line.addDataSeries(all_series[p])
    system.addChartType(line)


@pytest.fixture(scope="module")
def book(office):
    doc = office.new_calc()
    rows = [["", "a", "b", "c"], ["x", 1, 2, 3], ["y", 3, 4, 5], ["z", 5, 6, 7]]
    chart_sheet(doc, "bars", rows=rows, row_headers=True)
    mixed = chart_sheet(doc, "mixed", "A1:D4", rows=rows, row_headers=True)
    move_series_to_line(office, mixed, [2])
    moved = chart_sheet(doc, "moved", rows=rows, row_headers=True)
    move_series_to_line(office, moved, [0, 1])
    chart_sheet(doc, "xy", rows=rows, diagram="com.sun.star.chart.XYDiagram")
    return doc


def positions(info):
    return [(s["coordinateSystemIndex"], s["chartTypeIndex"], s["seriesIndex"], s["chartType"])
            for s in info["series"]]


@pytest.mark.parametrize("name, expected", [
    ("bars", [(0, 0, 0, COLUMN), (0, 0, 1, COLUMN)]),
    ("mixed", [(0, 0, 0, COLUMN), (0, 0, 1, COLUMN), (0, 1, 0, LINE)]),
    # The empty column chart type still counts: the line series stand at chart type 1.
    ("moved", [(0, 1, 0, LINE), (0, 1, 1, LINE)]),
    ("xy", [(0, 0, 0, SCATTER), (0, 0, 1, SCATTER)]),
])
def test_series_positions_in_walk_order(book, name, expected):
    info = inspect_one(book, name)
    assert positions(info) == expected
    for series in info["series"]:
        assert list(series)[:5] == BASE_KEYS
        assert isinstance(series["sequences"], list)
    assert "seriesError" not in info
    # The list is stored once the walk is done, after the categories and legacy axes.
    keys = list(info)
    assert keys.index("legacyAxes") < keys.index("series")


@pytest.mark.parametrize("name, chart_type, prefix", [
    ("xy", SCATTER, "scatter"), ("mixed", LINE, "curve"), ("bars", COLUMN, None)])
def test_type_settings_run_before_appearance(book, name, chart_type, prefix):
    for series in inspect_one(book, name)["series"]:
        if series["chartType"] != chart_type:
            continue
        later = list(series)[5:]
        typed = [i for i, k in enumerate(later) if k.startswith(TYPE_KEY_PREFIXES)]
        appearance = [i for i, k in enumerate(later) if k in APPEARANCE_KEYS]
        assert appearance, later
        if prefix is None:
            assert not typed, later
        else:
            assert typed and later[0].startswith(prefix), later
            assert max(typed) < min(appearance), later


def test_second_coordinate_system_restarts_chart_type_positions(book):
    doc = with_coordinate_systems(book, "mixed", lambda systems: (systems[0], systems[0]))
    info = inspect_one(doc, "mixed")
    assert positions(info) == [
        (0, 0, 0, COLUMN), (0, 0, 1, COLUMN), (0, 1, 0, LINE),
        (1, 0, 0, COLUMN), (1, 0, 1, COLUMN), (1, 1, 0, LINE)]


def replace_chart_types(system, make):
    return Stand(system, getChartTypes=gives(make(system.getChartTypes())))


def test_failing_data_series_list_counts_as_empty(book):
    doc = with_coordinate_systems(book, "mixed", lambda systems: [replace_chart_types(
        systems[0], lambda types: (Stand(types[0], getDataSeries=fails(RuntimeError("gone"))),
                                   types[1]))])
    info = inspect_one(doc, "mixed")
    assert positions(info) == [(0, 1, 0, LINE)]
    assert "seriesError" not in info


def test_failing_chart_type_name_gives_empty_name_and_no_type_keys(book):
    doc = with_coordinate_systems(book, "xy", lambda systems: [replace_chart_types(
        systems[0], lambda types: [Stand(types[0], getChartType=fails(RuntimeError("no name")))])])
    info = inspect_one(doc, "xy")
    assert positions(info) == [(0, 0, 0, ""), (0, 0, 1, "")]
    for series in info["series"]:
        assert not [k for k in series if k.startswith(TYPE_KEY_PREFIXES)], list(series)
        assert APPEARANCE_KEYS & set(series), list(series)
    assert "seriesError" not in info


@pytest.mark.parametrize("make, error", [
    (lambda systems: [replace_chart_types(
        systems[0], lambda types: [Stand(types[0], getDataSeries=gives(None))])],
     "'NoneType' object is not iterable"),
    (lambda systems: [systems[0], Stand(systems[0], getChartTypes=fails(ValueError("types")))],
     "types"),
    (lambda systems: [systems[0], Stand(systems[0], getChartTypes=gives(None))],
     "'NoneType' object is not iterable"),
    (lambda systems: None, "'NoneType' object is not iterable"),
], ids=["data-series-none", "chart-types-fail-second-system", "chart-types-none",
        "coordinate-systems-none"])
def test_listing_failure_drops_the_whole_series_list(book, make, error):
    info = inspect_one(with_coordinate_systems(book, "bars", make), "bars")
    assert info["seriesError"] == error
    assert "series" not in info


def test_empty_coordinate_system_list_gives_empty_series(book):
    info = inspect_one(with_coordinate_systems(book, "bars", lambda systems: ()), "bars")
    assert info["series"] == []
    # No coordinate system gives no categories record of the walk; the table fallback of the data
    # completion that follows then builds one holding its "data" only.
    assert set(info.get("categories", {})) <= {"data"} and "legacyAxes" not in info
    assert "seriesError" not in info
