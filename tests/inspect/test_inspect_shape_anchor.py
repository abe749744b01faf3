"""The shape's anchor record and the geometry fallback that finds its cells from its geometry.

Cell-anchored shapes come from a workbook written by openpyxl and saved by the office; shapes
added over UNO are anchored to the page (their anchor is the sheet, without a cell address).
"""
import uno
import pytest

import plotlens
from inspect_draw_support import (DATA, Raise, Wrap, add_rectangle, cell_point, cell_size,
                                  chart_sheet, patched_doc, raising)
from inspect_support import add_chart, fill, run_inspect

RECTANGLE = (12000, 1500, 2000, 1000)


def after_end_position(record):
    """The record's keys after "endPosition", the probe's key left out."""
    keys = [k for k in record if k != "geometryProperties"]
    return keys[keys.index("endPosition") + 1:]


@pytest.fixture(scope="module")
def saved_book(office, fixtures_dir):
    return office.load(fixtures_dir / "plotlens" / "chart_anchors_office.xlsx")


@pytest.fixture(scope="module")
def page_shapes(office):
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE])
    yield doc, sheet
    doc.close(True)


def test_a_cell_anchor_records_sheet_cell_its_geometry_and_range(saved_book):
    doc = saved_book
    out = run_inspect(doc)
    assert out.charts
    for chart in out.charts:
        for record in chart["drawPageShapes"]:
            live = doc.Sheets.getByName(chart["sheet"]).getDrawPage().getByIndex(record["index"])
            address = live.Anchor.CellAddress
            cell = doc.Sheets.getByIndex(address.Sheet).getCellByPosition(address.Column,
                                                                           address.Row)
            a1 = plotlens.col_to_name(address.Column) + str(address.Row + 1)
            anchor = record["anchor"]
            assert list(anchor) == ["sheet", "cell", "unoCellPosition", "unoCellSize", "range"]
            assert anchor["sheet"] == chart["sheet"]
            assert anchor["cell"] == {"sheetIndex": address.Sheet, "column": address.Column,
                                      "row": address.Row, "a1": a1}
            assert anchor["unoCellPosition"] == cell_point(cell)
            assert anchor["unoCellSize"] == cell_size(cell)
            # A one-cell range keeps the colon.
            assert anchor["range"] == {"sheetIndex": address.Sheet, "startColumn": address.Column,
                                       "startRow": address.Row, "endColumn": address.Column,
                                       "endRow": address.Row, "a1": f"{a1}:{a1}"}
            # Nothing was missing, so the fallback added nothing.
            keys = list(record)
            assert keys[keys.index("endPosition"):keys.index("anchor") + 1] == [
                "endPosition", "endAnchor", "anchor"]
            assert not {"geometryFallbackError", "anchorError"} & set(record)


def test_a_page_anchored_shape_gets_its_cells_from_its_geometry(page_shapes):
    doc, sheet = page_shapes
    out = run_inspect(doc)
    for record in out.charts[0]["drawPageShapes"]:
        x, y = record["position"]["x"], record["position"]["y"]
        w, h = record["size"]["width"], record["size"]["height"]
        start = plotlens._find_cell_for_uno_point(sheet, x, y)
        anchor = record["anchor"]
        # The anchor step's keys first; the fallback completes the same record behind them.
        assert list(anchor) == ["sheet", "cellAddressError", "range", "cell", "unoCellPosition",
                                "unoCellSize"]
        assert anchor["cellAddressError"] == "CellAddress"
        assert anchor["sheet"] == "Sheet1"
        assert anchor["range"]["a1"] == "A1:XFD1048576"
        assert anchor["cell"] == {"sheetIndex": 0, "column": start["column"],
                                  "row": start["row"], "a1": start["a1"]}
        assert anchor["unoCellPosition"] == start["position"]
        assert anchor["unoCellSize"] == start["size"]
        assert record["endAnchor"] == plotlens._find_cell_for_uno_point(
            sheet, x + w, y + h, start_column=start["column"], start_row=start["row"])
        assert after_end_position(record) == ["endAnchorError", "anchor", "endAnchor"]


def test_fallback_cell_records_are_copies_not_the_search_s_own(page_shapes):
    doc, _ = page_shapes
    record = run_inspect(doc).charts[0]["drawPageShapes"][1]
    record["anchor"]["unoCellPosition"]["x"] = -1
    assert record["endAnchor"]["position"]["x"] != -1


def anchor_without(*names, **replaced):
    def members(real_shape):
        anchor = real_shape.Anchor
        taken = {n: Raise(RuntimeError(f"no {n}")) for n in names}
        taken.update(replaced)
        return {"Anchor": Wrap(anchor, **taken)}
    return members


def test_a_null_anchor_leaves_the_anchor_to_the_fallback(page_shapes):
    doc, sheet = page_shapes
    out = run_inspect(patched_doc(doc, shapes={(0, 1): lambda s: {"Anchor": None}}))
    record = out.charts[0]["drawPageShapes"][1]
    assert record["endAnchorError"] == "'NoneType' object has no attribute 'CellAddress'"
    assert "anchorError" not in record
    # Both keys come after everything the shape step wrote.
    assert after_end_position(record) == ["endAnchorError", "anchor", "endAnchor"]
    assert list(record["anchor"]) == ["sheet", "cell", "unoCellPosition", "unoCellSize"]
    assert record["anchor"]["sheet"] == "Sheet1"


@pytest.mark.parametrize("members, keys", [
    (lambda s: {"Anchor": Raise(RuntimeError("anchor gone"))}, None),
    (anchor_without("Spreadsheet"), ["cellAddressError", "range"]),
    (anchor_without("RangeAddress"), ["sheet", "cellAddressError"]),
], ids=["anchor-fails", "spreadsheet-fails", "range-fails"])
def test_anchor_read_failures(page_shapes, members, keys):
    doc, sheet = page_shapes
    record = run_inspect(patched_doc(doc, shapes={(0, 1): members})).charts[0][
        "drawPageShapes"][1]
    if keys is None:
        assert record["anchorError"] == "anchor gone"
        assert record["endAnchorError"] == "anchor gone"
        # The fallback still finds both cells, into a new anchor record after the error.
        keys_now = list(record)
        assert keys_now.index("anchorError") < keys_now.index("anchor")
        assert list(record["anchor"]) == ["sheet", "cell", "unoCellPosition", "unoCellSize"]
        return
    assert "anchorError" not in record
    # The failed silent read leaves no key and no error; the fallback may add "sheet" later.
    assert list(record["anchor"])[:len(keys)] == keys
    assert not [k for k in record["anchor"] if k.endswith("Error") and k != "cellAddressError"]


def test_cell_failures_on_the_anchor_s_sheet(office):
    """A cell-anchored shape whose anchor points into a second sheet where cell reads fail."""
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE])
    doc.Sheets.insertNewByName("Other", 1)

    def anchored_on_other(column, row):
        def members(real):
            address = uno.createUnoStruct("com.sun.star.table.CellAddress", 1, column, row)
            return {"Anchor": Wrap(real.Anchor, CellAddress=address)}
        return members

    def other_sheet(**cell_members):
        def members(real):
            return {"getCellByPosition":
                    lambda c, r: Wrap(real.getCellByPosition(c, r), **cell_members)}
        return members

    cases = {
        "position": ({"Position": Raise(RuntimeError("no position"))},
                     ["sheet", "cell", "unoCellPositionError", "unoCellSize", "range"]),
        "size": ({"Size": Raise(RuntimeError("no size"))},
                 ["sheet", "cell", "unoCellPosition", "unoCellSizeError", "range"]),
        "both": ({"Position": Raise(RuntimeError("no position")),
                  "Size": Raise(RuntimeError("no size"))},
                 ["sheet", "cell", "unoCellPositionError", "unoCellSizeError", "range"]),
    }
    try:
        for label, (cell_members, keys) in cases.items():
            wrapped = patched_doc(doc, shapes={(0, 1): anchored_on_other(3, 5)},
                                  sheets={1: other_sheet(**cell_members)})
            record = run_inspect(wrapped).charts[0]["drawPageShapes"][1]
            anchor = record["anchor"]
            assert list(anchor) == keys, label
            assert anchor["cell"] == {"sheetIndex": 1, "column": 3, "row": 5, "a1": "D6"}
            for key in keys:
                if key.endswith("Error"):
                    assert anchor[key] == ("no position" if "Position" in key else "no size")
        # A sheet index the document lacks: the lookup fails, "cell" stays, and the fallback
        # does not fill the cell geometry because "cell" is present.
        address = uno.createUnoStruct("com.sun.star.table.CellAddress", 7, 2, 3)
        missing = {(0, 1): lambda real: {"Anchor": Wrap(real.Anchor, CellAddress=address)}}
        record = run_inspect(patched_doc(doc, shapes=missing)).charts[0]["drawPageShapes"][1]
        anchor = record["anchor"]
        assert list(anchor) == ["sheet", "cell", "unoCellError", "range"]
        assert anchor["cell"] == {"sheetIndex": 7, "column": 2, "row": 3, "a1": "C4"}
        # The end cell is searched on the walked sheet from the anchor's cell instead.
        end = record["endPosition"]
        assert record["endAnchor"] == plotlens._find_cell_for_uno_point(
            sheet, end["x"], end["y"], start_column=2, start_row=3)
    finally:
        doc.close(True)


def test_a_cell_address_that_is_no_integer_is_a_cell_address_error(page_shapes):
    doc, _ = page_shapes
    address = type("Address", (), {"Sheet": 0, "Column": "two", "Row": 1})()
    members = anchor_without(CellAddress=address)
    record = run_inspect(patched_doc(doc, shapes={(0, 1): members})).charts[0][
        "drawPageShapes"][1]
    assert record["anchor"]["cellAddressError"] == "invalid literal for int() with base 10: 'two'"
    assert record["endAnchorError"] == "invalid literal for int() with base 10: 'two'"
    # The fallback found the cell from the geometry.
    assert "cell" in record["anchor"]


@pytest.mark.parametrize("members, error", [
    (lambda s: {"getPosition": raising(RuntimeError("moved"))},
     "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
    (lambda s: {"getSize": raising(RuntimeError("resized"))},
     "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
], ids=["no-position", "no-size"])
def test_a_record_without_geometry_fails_the_fallback(saved_book, members, error):
    # Cell-anchored, so "cell" is there; still the fallback's geometry reads come first.
    out = run_inspect(patched_doc(saved_book, shapes={(1, 0): members}))
    [record] = [c for c in out.charts if c["sheet"] == "Лист 2"][0]["drawPageShapes"][:1]
    assert record["geometryFallbackError"] == error
    assert "endAnchor" not in record
    assert list(record["anchor"]) == ["sheet", "cell", "unoCellPosition", "unoCellSize", "range"]


@pytest.mark.parametrize("hide, sheet_index", [(False, 1), (True, 0)],
                         ids=["range-address", "no-range-address"])
def test_fallback_sheet_index_comes_from_the_walked_sheet(office, hide, sheet_index):
    doc = office.new_calc()
    try:
        doc.Sheets.insertNewByName("Second", 1)
        second = doc.Sheets.getByIndex(1)
        fill(second, DATA)
        add_chart(doc, second, "C9", "A1:C4")
        add_rectangle(doc, second, *RECTANGLE)
        sheets = {1: lambda s: {"RangeAddress": Raise(AttributeError("RangeAddress"))}} if hide \
            else {}
        out = run_inspect(patched_doc(doc, sheets=sheets))
        [chart] = out.charts
        for record in chart["drawPageShapes"]:
            assert record["anchor"]["cell"]["sheetIndex"] == sheet_index
            assert record["anchor"]["sheet"] == "Second"
    finally:
        doc.close(True)
