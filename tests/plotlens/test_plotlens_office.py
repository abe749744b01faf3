"""The module's readers and geometry against a real headless office and its own reports.

Workbooks: one written by openpyxl (a one-cell and an explicit two-cell anchor on "Data", two
one-cell anchors on "Лист 2") and the same saved by the office (every anchor two-cell).
"""
import xml.etree.ElementTree as ET
import zipfile

import pytest

import plotlens

XDR = "{http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing}"
DRAWINGS = {"Data": "xl/drawings/drawing1.xml", "Лист 2": "xl/drawings/drawing2.xml"}
RANGES = {"Object 1": ["A1:B6"], "Object 2": ["A1:C6"], "Object 3": ["A1:B4"],
          "Object 4": ["D1:D4", "C2:C4"]}
TYPES = {"Object 1": "LineDiagram", "Object 2": "BarDiagram", "Object 3": "PieDiagram",
         "Object 4": "XYDiagram"}
# The cell under each chart shape's end corner, by sheet and shape name.
END_CELLS = {("Data", "Chart 1"): "L16", ("Data", "Chart 2"): "J31",
             ("Лист 2", "Chart 1"): "M17", ("Лист 2", "Chart 2"): "I22"}


@pytest.fixture(scope="module", params=["chart_anchors.xlsx", "chart_anchors_office.xlsx"],
                ids=["openpyxl", "office-saved"])
def workbook(request, office, fixtures_dir):
    path = fixtures_dir / "plotlens" / request.param
    return path, office.load(path)


def sheets(doc):
    return [doc.Sheets.getByIndex(i) for i in range(doc.Sheets.getCount())]


def charts(sheet):
    table = sheet.getCharts()
    return [(name, table.getByName(name)) for name in table.getElementNames()]


def shapes(sheet):
    page = sheet.DrawPage
    return [page.getByIndex(i) for i in range(page.getCount())]


def saved_anchors(path, sheet_name):
    """Shape name -> {"from": anchor point, "to": anchor point} of the package's two-cell anchors."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read(DRAWINGS[sheet_name]))

    def point(node):
        return {key: int(node.find(XDR + tag).text)
                for key, tag in [("column", "col"), ("columnOffset", "colOff"), ("row", "row"),
                                 ("rowOffset", "rowOff")]}

    return {a.find(f".//{XDR}cNvPr").get("name"): {"from": point(a.find(XDR + "from")),
                                                   "to": point(a.find(XDR + "to"))}
            for a in root.findall(XDR + "twoCellAnchor")}


def test_range_records_follow_the_office_addresses(workbook):
    _, doc = workbook
    lines = []
    for sheet in sheets(doc):
        for name, chart in charts(sheet):
            addresses = chart.getRanges()
            records = plotlens._chart_ranges_to_info(doc, addresses, lines.append)
            assert [r["range"] for r in records] == RANGES[name]
            for r, a in zip(records, addresses):
                assert r["sheet"] == sheet.Name == doc.Sheets.getByIndex(a.Sheet).Name
                assert (r["sheetIndex"], r["startColumn"], r["startRow"], r["endColumn"],
                        r["endRow"]) == (a.Sheet, a.StartColumn, a.StartRow, a.EndColumn, a.EndRow)
    assert lines == []


def test_an_address_of_a_missing_sheet_is_logged_and_skipped(workbook):
    import uno

    _, doc = workbook
    [(_, chart), *_] = charts(sheets(doc)[0])
    good = chart.getRanges()[0]
    bad = uno.createUnoStruct("com.sun.star.table.CellRangeAddress")
    bad.Sheet, bad.EndColumn, bad.EndRow = 9, 1, 1
    lines = []
    records = plotlens._chart_ranges_to_info(doc, (good, bad, good), log_fn=lines.append)
    assert [r["range"] for r in records] == ["A1:B6", "A1:B6"]
    assert len(lines) == 1 and lines[0].startswith("[UNO CHART INSPECT] range read failed: ")


def test_diagram_types(workbook):
    _, doc = workbook
    found = {name: plotlens._get_chart_type(chart.getEmbeddedObject().getDiagram())
             for sheet in sheets(doc) for name, chart in charts(sheet)}
    assert found == {n: "com.sun.star.chart." + t for n, t in TYPES.items()}
    assert plotlens._get_chart_type(sheets(doc)[0]) == ""  # a sheet has no diagram type


def test_cell_under_each_shape_end_corner(workbook):
    _, doc = workbook
    for sheet in sheets(doc):
        for shape in shapes(sheet):
            pos, size, start = shape.Position, shape.Size, shape.Anchor.CellAddress
            x, y = pos.X + size.Width, pos.Y + size.Height
            r = plotlens._find_cell_for_uno_point(sheet, x, y, start_column=start.Column,
                                                  start_row=start.Row)
            assert r["a1"] == END_CELLS[sheet.Name, shape.Name]
            cell = sheet.getCellByPosition(r["column"], r["row"])
            assert r["position"] == {"x": cell.Position.X, "y": cell.Position.Y}
            assert r["size"] == {"width": cell.Size.Width, "height": cell.Size.Height}
            assert r["offset"] == {"x": x - cell.Position.X, "y": y - cell.Position.Y}
            assert 0 <= r["offset"]["x"] <= cell.Size.Width


def test_start_corner_inside_a_cell_gives_the_office_anchor_cell(workbook):
    _, doc = workbook
    data = sheets(doc)[0]
    [shape] = [s for s in shapes(data) if s.Name == "Chart 2"]  # saved with offsets into E18
    r = plotlens._find_cell_for_uno_point(data, shape.Position.X, shape.Position.Y)
    address = shape.Anchor.CellAddress
    assert (r["column"], r["row"], r["a1"]) == (address.Column, address.Row, "E18")
    assert r["offset"] == {"x": 500, "y": 250}  # 180000 and 90000 EMU


def test_corner_on_an_office_border_goes_to_the_upper_left_neighbour(workbook):
    # The office's neighbouring cells overlap by one unit: a shape anchored at E2 with no offset
    # starts on a point that D1 holds too, and the scan meets D1 first.
    _, doc = workbook
    data = sheets(doc)[0]
    [shape] = [s for s in shapes(data) if s.Name == "Chart 1"]
    e2 = data.getCellByPosition(4, 1)
    assert (shape.Position.X, shape.Position.Y) == (e2.Position.X, e2.Position.Y)
    r = plotlens._find_cell_for_uno_point(data, shape.Position.X, shape.Position.Y)
    assert r["a1"] == "D1" and r["offsetRatio"]["x"] > 0.99


def test_beyond_the_last_row_start_is_none_after_one_probe(workbook):
    _, doc = workbook
    assert plotlens._find_cell_for_uno_point(sheets(doc)[0], 100, 100, 0, 5) is None


def test_saved_anchors_reproduce_the_office_geometry(workbook):
    path, doc = workbook
    checked = 0
    for index, sheet in enumerate(sheets(doc)):
        anchors = saved_anchors(path, sheet.Name)
        for shape in shapes(sheet):
            if shape.Name not in anchors:
                continue  # openpyxl's one-cell anchors have no saved end corner
            pos, size = shape.Position, shape.Size
            info = {"name": shape.Name, "anchor": {"sheet": sheet.Name, "range": {}},
                    "position": {"x": 0, "y": 0}, "size": {"width": 0, "height": 0},
                    "endPosition": {"x": pos.X + size.Width, "y": pos.Y + size.Height}}
            assert plotlens._apply_ooxml_drawing_geometry(
                sheet, info, {"drawing": {"shapeName": shape.Name, **anchors[shape.Name]}}) is None
            assert info["ooxmlGeometryApplied"] is True
            assert info["position"] == {"x": pos.X, "y": pos.Y}
            assert abs(info["size"]["width"] - size.Width) <= 1
            assert abs(info["size"]["height"] - size.Height) <= 1
            address = shape.Anchor.CellAddress
            assert info["anchor"]["cell"]["sheetIndex"] == index == address.Sheet
            assert (info["anchor"]["cell"]["column"], info["anchor"]["cell"]["row"]) == \
                (address.Column, address.Row)
            assert info["endAnchor"]["a1"] == END_CELLS[sheet.Name, shape.Name]
            assert list(info["anchor"]) == ["sheet", "range", "cell", "unoCellPosition",
                                            "unoCellSize"]
            checked += 1
    assert checked == (1 if path.name == "chart_anchors.xlsx" else 4)


def test_a_saved_column_the_sheet_refuses_changes_nothing(workbook):
    _, doc = workbook
    info = {"position": {"x": 1, "y": 2}}
    far = {"column": 16384, "columnOffset": 0, "row": 0, "rowOffset": 0}
    plotlens._apply_ooxml_drawing_geometry(sheets(doc)[0], info, {"drawing": {"from": far,
                                                                              "to": far}})
    assert info == {"position": {"x": 1, "y": 2}}
