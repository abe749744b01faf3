"""Chart data filling on a real document: records built from what the office reports for its
charts, emptied, and filled again from the sheets."""
import copy

import openpyxl
import pytest
from openpyxl.chart import BarChart, LineChart, Reference

import plotlens

# Sheet "Data" as the office computes it: B3 is =B2*0 (its text "0"), B4 is empty, C4 is =C3+1.
DATA = [
    ["k", "s1", "s2"],
    ["a", 1, 2],
    ["b", "=B2*0", 4],
    ["c", None, "=C3+1"],
    ["d", 7, "txt"],
]
# Sheet "Лист 2" (a name the office quotes), charted over UNO in rows.
ROWS_SHEET = [
    ["hdr", "q1", "q2"],
    ["r1", 10, 20],
    ["r2", 30, 40],
]


@pytest.fixture(scope="module")
def book(office, tmp_path_factory):
    path = tmp_path_factory.mktemp("hydrate") / "charts.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in DATA:
        ws.append(row)
    by_columns = BarChart()
    by_columns.add_data(Reference(ws, min_col=2, min_row=1, max_col=3, max_row=5), titles_from_data=True)
    by_columns.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
    ws.add_chart(by_columns, "E2")
    by_rows = LineChart()
    by_rows.add_data(Reference(ws, min_col=1, min_row=2, max_col=3, max_row=5), titles_from_data=True,
                     from_rows=True)
    by_rows.set_categories(Reference(ws, min_col=2, min_row=1, max_col=3, max_row=1))
    ws.add_chart(by_rows, "E20")
    bare = BarChart()
    bare.add_data(Reference(ws, min_col=2, min_row=2, max_col=3, max_row=5), titles_from_data=False)
    ws.add_chart(bare, "E40")
    ws2 = wb.create_sheet("Лист 2")
    for row in ROWS_SHEET:
        ws2.append(row)
    wb.save(path)

    doc = office.load(path)
    from com.sun.star.awt import Rectangle
    from com.sun.star.chart.ChartDataRowSource import ROWS
    from com.sun.star.table import CellRangeAddress

    area = CellRangeAddress()
    area.Sheet, area.StartColumn, area.StartRow, area.EndColumn, area.EndRow = 1, 0, 0, 2, 2
    rect = Rectangle()
    rect.X, rect.Y, rect.Width, rect.Height = 1000, 1000, 8000, 6000
    charts = doc.Sheets.getByIndex(1).Charts
    charts.addNewByName("InRows", rect, (area,), True, True)
    charts.getByName("InRows").getEmbeddedObject().getDiagram().DataRowSource = ROWS
    return doc


def table_charts(doc):
    data = doc.Sheets.getByIndex(0).Charts
    return {"columns": data.getByIndex(0), "rows": data.getByIndex(1), "bare": data.getByIndex(2),
            "uno-rows": doc.Sheets.getByIndex(1).Charts.getByName("InRows")}


def live_record(doc, table_chart):
    """The inspector's view of one chart: ranges, header flags, orientation, categories, series."""
    ranges = []
    for a in table_chart.getRanges():
        ranges.append({"sheet": doc.Sheets.getByIndex(a.Sheet).Name, "sheetIndex": a.Sheet, "range": "",
                       "startColumn": a.StartColumn, "startRow": a.StartRow,
                       "endColumn": a.EndColumn, "endRow": a.EndRow})
    model = table_chart.getEmbeddedObject()
    row_source = model.getDiagram().DataRowSource
    info = {"ranges": ranges, "hasColumnHeaders": table_chart.getHasColumnHeaders(),
            "hasRowHeaders": table_chart.getHasRowHeaders(), "dataRowSource": str(row_source),
            "dataRowSourceValue": row_source.value}
    system = model.getFirstDiagram().getCoordinateSystems()[0]
    categories = system.getAxisByDimension(0, 0).getScaleData().Categories
    if categories is not None:
        cats = {"sourceRange": categories.getValues().getSourceRangeRepresentation(),
                "data": list(categories.getValues().getData())}
        if categories.getLabel() is not None:
            cats["labelSourceRange"] = categories.getLabel().getSourceRangeRepresentation()
        info["categories"] = cats
    info["series"] = []
    for chart_type in system.getChartTypes():
        for series in chart_type.getDataSeries():
            sequences = []
            for i, labelled in enumerate(series.getDataSequences()):
                values = labelled.getValues()
                seq = {"index": i, "valuesSourceRange": values.getSourceRangeRepresentation(),
                       "valuesRole": values.Role, "valuesData": list(values.getData())}
                if labelled.getLabel() is not None:
                    seq["labelSourceRange"] = labelled.getLabel().getSourceRangeRepresentation()
                    seq["labelData"] = list(labelled.getLabel().getData())
                sequences.append(seq)
            info["series"].append({"sequences": sequences})
    return info


def emptied(info):
    """The same record as a chart created moments before shows it: every data list all nulls."""
    info = copy.deepcopy(info)
    for seq in (s for series in info["series"] for s in series["sequences"]):
        seq["valuesData"] = [None] * len(seq["valuesData"])
        if "labelData" in seq:
            seq["labelData"] = [None] * len(seq["labelData"])
    if "categories" in info:
        info["categories"]["data"] = [None] * len(info["categories"]["data"])
    return info


def filled(info):
    cats = info.get("categories", {})
    return (cats.get("data"), cats.get("labelData"),
            [[(s["valuesData"], s.get("labelData")) for s in series["sequences"]]
             for series in info["series"]])


N = None
# (chart, categories data, categories label, [[(values, label)] per series]) after the live fill.
# Series labels of saved charts come back relative ($Data.B1), so they stay unfilled.
LIVE = [
    ("columns", ["a", "b", "c", "d"], None,
     [[([1.0, 0.0, "", 7.0], [N])], [([2.0, 4.0, 5.0, "txt"], [N])]]),
    ("rows", ["s1", "s2"], None,
     [[([1.0, 2.0], [N])], [([0.0, 4.0], [N])], [(["", 5.0], [N])], [([7.0, "txt"], [N])]]),
    ("bare", None, None, [[([1.0, 0.0, "", 7.0], None)], [([2.0, 4.0, 5.0, "txt"], None)]]),
    ("uno-rows", ["q1", "q2"], ["hdr"], [[([10.0, 20.0], ["r1"])], [([30.0, 40.0], ["r2"])]]),
]
# The same charts rebuilt cell by cell from their table range: numbers are floats, a formula's
# zero is its text "0", an empty cell reads 0.0, and header cells become the labels.
TABLE = [
    ("columns", ["a", "b", "c", "d"], None,
     [[([1.0, "0", 0.0, 7.0], ["s1"])], [([2.0, 4.0, 5.0, "txt"], ["s2"])]]),
    ("rows", ["s1", "s2"], None,
     [[([1.0, 2.0], ["a"])], [(["0", 4.0], ["b"])], [([0.0, 5.0], ["c"])], [([7.0, "txt"], ["d"])]]),
    ("bare", None, None, [[([1.0, "0", 0.0, 7.0], None)], [([2.0, 4.0, 5.0, "txt"], None)]]),
    ("uno-rows", ["q1", "q2"], None, [[([10.0, 20.0], ["r1"])], [([30.0, 40.0], ["r2"])]]),
]


@pytest.mark.parametrize("chart, cats, cats_label, series", LIVE, ids=[c[0] for c in LIVE])
def test_live_fill_restores_the_sheet_values(book, chart, cats, cats_label, series):
    info = emptied(live_record(book, table_charts(book)[chart]))
    assert not plotlens._chart_info_has_real_values(info)
    plotlens._hydrate_chart_live_data(book, info)
    assert filled(info) == (cats, cats_label, series)
    # The fill gave real values, so the table rebuild that follows leaves the record alone.
    before = copy.deepcopy(info)
    plotlens._hydrate_chart_from_table_range(book, info)
    assert info == before


@pytest.mark.parametrize("chart, cats, cats_label, series", TABLE, ids=[c[0] for c in TABLE])
def test_table_rebuild_restores_the_sheet_cells(book, chart, cats, cats_label, series):
    info = emptied(live_record(book, table_charts(book)[chart]))
    for seq in (s for ser in info["series"] for s in ser["sequences"]):
        seq.pop("labelData", None)
    plotlens._hydrate_chart_from_table_range(book, info)
    assert filled(info) == (cats, cats_label, series)


@pytest.mark.parametrize("text, values", [
    ("$'Лист 2'.$B$2:$C$3", [10.0, 20.0, 30.0, 40.0]),
    ("$Data.$A$1", ["k"]),
    ("$Data.$B$3:$B$4", [0.0, ""]),
    ("$Data.A1", None),
    ("$Nope.$A$1", None),
], ids=["quoted-block", "one-cell", "formula-and-empty", "relative", "missing-sheet"])
def test_source_range_reads_on_a_real_document(book, text, values):
    assert plotlens._read_chart_source_range(book, text) == values


def test_source_range_beyond_the_sheet_raises_the_office_error(book):
    import uno

    with pytest.raises(uno.getClass("com.sun.star.lang.IndexOutOfBoundsException")):
        plotlens._read_chart_source_range(book, "$Data.$A$1:$XFE$1")
