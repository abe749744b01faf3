"""Rebuilding chart data cell by cell from the chart's first table range."""
import copy

import pytest
import uno

import plotlens
from standins import Cell, Doc, OfficeError, Raises, Sheet, ordered

# Columns A..E, rows 1..6 of sheet "Data" (index 1; sheet 0 is a decoy).
GRID = [
    ["x0", "top", "", "", ""],
    ["x1", "k", "s1", "s2", "s3"],
    ["x2", "a", 1, 2, 3],
    ["x3", "b", 4, 5, 6],
    ["x4", "c", 7, 8, 9],
    ["x5", "d", 10, 11, 12],
]


def doc():
    return Doc(Sheet("Decoy", [["no"] * 6] * 7), Sheet("Data", GRID))


def rng(c0, r0, c1, r1, sheet=1):
    return {"sheet": "Data", "sheetIndex": sheet, "range": "?", "startColumn": c0, "startRow": r0,
            "endColumn": c1, "endRow": r1}


def seq(role="values-y", data=None, **kw):
    return {"index": 0, "valuesRole": role, "valuesData": [None] if data is None else data, **kw}


def info(ranges, series, **kw):
    return {"ranges": ranges, "series": series, **kw}


@pytest.mark.parametrize("series, expected", [
    ([], False),
    ([{"sequences": [seq(data=["", None])]}], False),
    ([{"sequences": [seq(data=[None, 0])]}], True),
    ([{"sequences": [seq(data=[None, "x"])]}], True),
    ([{"sequences": [seq(data=[False])]}], True),
    ([{"sequences": [seq(role="values-x", data=[1.0, 2.0]), seq(data=[None])]}], False),
    ([{"sequences": [{"valuesData": [1.0]}]}], False),
    ([{"sequences": [seq(data=(1.0,))]}], False),
    ([{"sequences": [seq(data="12")]}], False),
    ([{"sequences": None}, {"sequences": [seq(data=[None])]}, {"sequences": [seq(data=[2.5])]}], True),
    (None, False),
    # A stock series has no values-y: its four value roles are its data.
    ([{"sequences": [seq(role="values-x", data=[1.0]), seq(role="values-first", data=[2.0])]}], True),
    ([{"sequences": [seq(role="values-min", data=[1.0]), seq(role="values-max", data=[5.0])]}], True),
    ([{"sequences": [seq(role="values-last", data=[None, 7.0])]}], True),
    ([{"sequences": [seq(role=r, data=["", None]) for r in
                     ("values-first", "values-min", "values-max", "values-last")]}], False),
    ([{"sequences": [seq(role="values-size", data=[3.0])]}], False),
], ids=["no-series", "empty-texts-and-nulls", "zero-is-real", "text-is-real", "false-is-real",
        "only-values-x", "missing-role", "tuple", "text", "later-series", "series-null",
        "stock-first", "stock-min-max", "stock-last", "stock-all-empty", "only-values-size"])
def test_real_values_test(series, expected):
    record = {"series": series}
    before = copy.deepcopy(record)
    assert plotlens._chart_info_has_real_values(record) is expected
    assert record == before


def test_real_values_test_on_malformed_records_raises():
    with pytest.raises(AttributeError):
        plotlens._chart_info_has_real_values({"series": [["x"]]})
    with pytest.raises(TypeError):
        plotlens._chart_info_has_real_values({"series": [{"sequences": 1}]})


# Records whose rebuild must return early without touching anything.
NO_CHANGE = [
    ("real-values", info([rng(1, 1, 4, 5)], [{"sequences": [seq(data=[0])]}], hasColumnHeaders=True)),
    ("ranges-empty", info([], [{"sequences": [seq()]}])),
    ("ranges-missing", {"series": [{"sequences": [seq()]}]}),
    ("sheet-index-missing", info([{"startColumn": 0, "startRow": 0, "endColumn": 1, "endRow": 1}],
                                 [{"sequences": [seq()]}])),
    ("sheet-index-null", info([{**rng(1, 1, 4, 5), "sheetIndex": None}], [{"sequences": [seq()]}])),
    ("end-row-text", info([{**rng(1, 1, 4, 5), "endRow": "x"}], [{"sequences": [seq()]}])),
    ("range-not-record", info(["B2:E6"], [{"sequences": [seq()]}])),
    ("sheet-index-past-end", info([rng(1, 1, 4, 5, sheet=2)], [{"sequences": [seq()]}])),
    ("sheet-index-negative", info([rng(1, 1, 4, 5, sheet=-1)], [{"sequences": [seq()]}])),
    ("columns-reversed", info([rng(4, 1, 1, 5)], [{"sequences": [seq()]}])),
    ("rows-reversed", info([rng(1, 5, 4, 1)], [{"sequences": [seq()]}])),
]


@pytest.mark.parametrize("record", [c[1] for c in NO_CHANGE], ids=[c[0] for c in NO_CHANGE])
def test_early_returns_leave_the_record_unchanged(record):
    before = copy.deepcopy(record)
    d = doc()
    assert plotlens._hydrate_chart_from_table_range(d, record) is None
    assert ordered(record) == ordered(before)
    assert d.calls("cell") == []


def test_negative_sheet_index_asks_for_no_count_and_reversed_bounds_fetch_the_sheet_first():
    d = doc()
    plotlens._hydrate_chart_from_table_range(d, info([rng(1, 1, 4, 5, sheet=-1)], []))
    assert d.calls("getCount") == []
    d = doc()
    plotlens._hydrate_chart_from_table_range(d, info([rng(4, 1, 1, 5)], []))
    assert d.calls("getByIndex") == [("getByIndex", 1)]


@pytest.mark.parametrize("bounds, categories, first, second", [
    # B2:D5: categories B3:B5, series 0 = C3:C5 labelled C2, series 1 = D3:D5 labelled D2.
    ((1, 1, 3, 4), ["a", "b", "c"], ([1.0, 4.0, 7.0], ["s1"]), ([2.0, 5.0, 8.0], ["s2"])),
    # A2:C5: the labels sit in the range's first row, not in the row of its first column's index.
    ((0, 1, 2, 4), ["x2", "x3", "x4"], (["a", "b", "c"], ["k"]), ([1.0, 4.0, 7.0], ["s1"])),
], ids=["B2:D5", "A2:C5"])
def test_columns_with_both_headers_fill_categories_labels_and_values(bounds, categories, first, second):
    third = {"sequences": [seq()]}
    record = info([rng(*bounds), rng(0, 0, 0, 0, sheet=0)],
                  [{"sequences": [seq()]}, {"sequences": [seq()]}, third],
                  hasColumnHeaders=True, hasRowHeaders=True)
    plotlens._hydrate_chart_from_table_range(doc(), record)
    assert record["categories"] == {"data": categories}
    assert list(record)[-1] == "categories"
    got = [(s["sequences"][0]["valuesData"], s["sequences"][0]["labelData"]) for s in record["series"][:2]]
    assert got == [first, second]
    assert third == {"sequences": [seq()]}


def test_rows_without_series_room_fill_only_categories():
    # B2:D2 in rows with both headers: categories C2, D2; series row 3 lies past the end.
    series = [{"sequences": [seq()]}]
    record = info([rng(1, 1, 3, 1)], series, hasColumnHeaders=True, hasRowHeaders=True,
                  dataRowSourceValue="rows")
    plotlens._hydrate_chart_from_table_range(doc(), record)
    assert record["categories"] == {"data": ["s1", "s2"]}
    assert series == [{"sequences": [seq()]}]


@pytest.mark.parametrize("flags, categories, values, labels", [
    ({"hasColumnHeaders": True, "hasRowHeaders": True}, ["k", "s1", "s2", "s3"],
     [["a", 1.0, 2.0, 3.0], ["b", 4.0, 5.0, 6.0]], [["x2"], ["x3"]]),
    ({"hasColumnHeaders": True}, ["x1", "k", "s1", "s2", "s3"],
     [["x2", "a", 1.0, 2.0, 3.0], ["x3", "b", 4.0, 5.0, 6.0]], None),
    ({"hasRowHeaders": True}, None,
     [["k", "s1", "s2", "s3"], ["a", 1.0, 2.0, 3.0]], [["x1"], ["x2"]]),
], ids=["both", "column-headers", "row-headers"])
def test_rows_orientation(flags, categories, values, labels):
    # A2:E6 in rows; two series records take the first two rows after the header row.
    record = info([rng(0, 1, 4, 5)], [{"sequences": [seq(role="values-x")]}, {}],
                  dataRowSource="com.sun.star.chart.ChartDataRowSource.ROWS", **flags)
    cats_before = {"keep": 1}
    record["categories"] = cats_before
    plotlens._hydrate_chart_from_table_range(doc(), record)
    assert record["categories"] == ({"keep": 1} if categories is None else {"keep": 1, "data": categories})
    target, fresh = record["series"][0]["sequences"][0], record["series"][1]["sequences"][0]
    assert target["valuesRole"] == "values-x"  # rows leave the role as it was
    assert [target["valuesData"], fresh["valuesData"]] == values
    assert list(fresh)[:2] == ["index", "valuesRole"] and fresh["valuesRole"] == "values-y"
    if labels is None:
        assert "labelData" not in target and "labelData" not in fresh
    else:
        assert [target["labelData"], fresh["labelData"]] == labels


@pytest.mark.parametrize("keys, by_rows", [
    ({"dataRowSourceValue": "rows"}, True),
    ({"dataRowSourceValue": "", "dataRowSource": "xROWSx"}, True),
    ({"dataRowSourceValue": "COLUMNS", "dataRowSource": "ROWS"}, False),
    ({"dataRowSourceValue": 0, "dataRowSource": "rows"}, True),
    ({}, False),
    # The office's own text of the setting: its type name (ChartDataRowSource) contains "ROWS",
    # only the value name it quotes decides.
    ({"dataRowSource": "<Enum instance com.sun.star.chart.ChartDataRowSource ('COLUMNS')>"}, False),
    ({"dataRowSourceValue": "", "dataRowSource":
      "<Enum instance com.sun.star.chart.ChartDataRowSource ('ROWS')>"}, True),
    ({"dataRowSource": "com.sun.star.chart.ChartDataRowSource.COLUMNS"}, False),
    ({"dataRowSource": "com.sun.star.chart.ChartDataRowSource.ROWS"}, True),
    ({"dataRowSource": uno.Enum("com.sun.star.chart.ChartDataRowSource", "COLUMNS")}, False),
    ({"dataRowSource": uno.Enum("com.sun.star.chart.ChartDataRowSource", "ROWS")}, True),
], ids=["value-lower-case", "source-when-value-empty", "value-first", "value-zero", "neither",
        "enum-text-columns", "enum-text-rows", "qualified-columns", "qualified-rows",
        "enum-columns", "enum-rows"])
def test_orientation_choice(keys, by_rows):
    record = info([rng(2, 2, 3, 3)], [{}], **keys)
    plotlens._hydrate_chart_from_table_range(doc(), record)
    # C3:D4: row-wise the first series is C3, D3; column-wise it is C3, C4.
    assert record["series"][0]["sequences"][0]["valuesData"] == ([1.0, 2.0] if by_rows else [1.0, 4.0])


def test_columns_target_and_role():
    x_only = {"sequences": [seq(role="values-x", data=[9.0])]}
    second_y = {"sequences": [seq(role="values-x", data=[9.0]), seq(label="keep")]}
    record = info([rng(2, 2, 3, 3)], [x_only, second_y])
    plotlens._hydrate_chart_from_table_range(doc(), record)
    assert x_only["sequences"][0]["valuesRole"] == "values-y"
    assert x_only["sequences"][0]["valuesData"] == [1.0, 4.0]
    assert second_y["sequences"][0] == seq(role="values-x", data=[9.0])
    assert ordered(second_y["sequences"][1]) == ordered(seq(data=[2.0, 5.0], label="keep"))


def test_bounds_from_texts_and_fractions_and_a_non_record_categories_is_replaced_in_place():
    record = {"categories": ["old"], "ranges": [{"sheetIndex": "1", "startColumn": True,
                                                 "startRow": " 2 ", "endColumn": 2.9, "endRow": 3}],
              "series": [{}], "hasRowHeaders": 1}
    plotlens._hydrate_chart_from_table_range(doc(), record)
    assert list(record) == ["categories", "ranges", "series", "hasRowHeaders"]
    assert record["categories"] == {"data": ["a", "b"]}
    assert record["series"][0]["sequences"][0]["valuesData"] == [1.0, 4.0]


def test_office_failure_keeps_earlier_writes():
    # Columns 16382..16384: the third series' column lies outside the sheet.
    first, second, third = {}, {}, {"sequences": [seq()]}
    record = info([rng(16382, 0, 16384, 1)], [first, second, third])
    with pytest.raises(OfficeError):
        plotlens._hydrate_chart_from_table_range(doc(), record)
    assert first["sequences"][0]["valuesData"] == [0.0, 0.0]
    assert second["sequences"][0]["valuesData"] == [0.0, 0.0]
    assert third == {"sequences": [seq()]}


@pytest.mark.parametrize("series, error", [(7, TypeError), ([{}, "x"], AttributeError),
                                           ([{"sequences": 1}], TypeError)],
                         ids=["series-int", "series-element-text", "sequences-int"])
def test_malformed_series_raise(series, error):
    with pytest.raises(error):
        plotlens._hydrate_chart_from_table_range(doc(), info([rng(2, 2, 3, 3)], series))


N = None
READ_CELL = [
    ("number-zero", Cell("VALUE", 0.0, "0"), 0.0),
    ("number-type-text-ignored", Cell("X VALUE X", 3, Raises(ValueError("no text"))), 3.0),
    ("number-value-fails", Cell("VALUE", Raises(ValueError()), "txt"), "txt"),
    ("other-type-number", Cell("FORMULA", 2.5, "2.5"), 2.5),
    ("formula-zero-text", Cell("FORMULA", 0.0, "0"), "0"),
    ("text-cell", Cell("TEXT", 0.0, "abc"), "abc"),
    ("empty", Cell("EMPTY", 0.0, ""), 0.0),
    ("int-value", Cell("EMPTY", 4, N), 4.0),
    ("bool-value-is-number", Cell("EMPTY", True, ""), 1.0),
    ("text-value-and-empty-string", Cell("EMPTY", "v", ""), ""),
    ("text-value-beside-text", Cell("EMPTY", "v", "w"), "w"),
    ("text-not-str", Cell("EMPTY", 0.0, 12), "12"),
    ("type-unreadable", Cell(Raises(RuntimeError()), 5.0, "5"), 5.0),
    ("value-unreadable", Cell("TEXT", Raises(RuntimeError()), "s"), "s"),
    ("all-unreadable", Cell(Raises(RuntimeError()), Raises(RuntimeError()), Raises(RuntimeError())), N),
]


@pytest.mark.parametrize("cell, expected", [c[1:] for c in READ_CELL], ids=[c[0] for c in READ_CELL])
def test_cell_reading_rules(cell, expected):
    sheet = Sheet("Data")
    sheet.cells[(0, 0)] = cell
    record = info([rng(0, 0, 0, 0, sheet=0)], [{}])
    plotlens._hydrate_chart_from_table_range(Doc(sheet), record)
    got = record["series"][0]["sequences"][0]["valuesData"]
    assert got == [expected] and type(got[0]) is type(expected)


def test_cell_reads_stay_within_five_properties():
    cell = Cell("EMPTY", "v", "")
    sheet = Sheet("Data")
    sheet.cells[(0, 0)] = cell
    plotlens._hydrate_chart_from_table_range(Doc(sheet), info([rng(0, 0, 0, 0, sheet=0)], [{}]))
    assert cell.log == ["Type", "Value", "String", "String"]
    number = Cell("VALUE", 1.0, "1")
    sheet.cells[(0, 0)] = number
    plotlens._hydrate_chart_from_table_range(Doc(sheet), info([rng(0, 0, 0, 0, sheet=0)], [{}]))
    assert number.log == ["Type", "Value"]


def test_interrupt_inside_a_cell_read_passes_through():
    sheet = Sheet("Data")
    sheet.cells[(0, 0)] = Cell("VALUE", Raises(KeyboardInterrupt()), "1")
    with pytest.raises(KeyboardInterrupt):
        plotlens._hydrate_chart_from_table_range(Doc(sheet), info([rng(0, 0, 0, 0, sheet=0)], [{}]))
