"""Re-placing a shape record by a saved two-cell anchor, on stand-in sheets."""
import copy

import pytest

import plotlens
from standins import Grid as StandIn, Raising

apply = plotlens._apply_ooxml_drawing_geometry
EMU = 360  # per 1/100 mm


class Grid(StandIn):
    """Columns 2000 wide, rows 500 high, unless given."""

    def __init__(self, **kw):
        super().__init__(**{"width": 2000, "height": 500, **kw})


def corner(column, row, column_offset=0, row_offset=0):
    return {"column": column, "columnOffset": column_offset, "row": row, "rowOffset": row_offset}


def saved(from_, to):
    return {"file": "xl/charts/chart1.xml",
            "drawing": {"drawingFile": "xl/drawings/drawing1.xml", "relationshipId": "rId1",
                        "shapeName": "Chart 1", "from": from_, "to": to}}


def inspected():
    """A shape record as the live inspector builds it."""
    return {
        "index": 0, "name": "Chart 1",
        "anchor": {"sheet": "Old", "cell": {"sheetIndex": 9, "column": 0, "row": 0, "a1": "A1"},
                   "range": {"startColumn": 0}, "unoCellPosition": {"x": 0, "y": 0},
                   "unoCellSize": {"width": 1, "height": 1}, "cellAddressError": "kept"},
        "position": {"x": 1, "y": 2}, "size": {"width": 3, "height": 4},
        "endPosition": {"x": 4, "y": 6},
        "endAnchor": {"column": 0, "row": 0},
    }


def test_replaces_geometry_and_keeps_every_other_key_in_place():
    shape, sheet = inspected(), Grid(sheet_index=2)
    apply(sheet, shape, saved(corner(1, 2), corner(3, 5)))
    assert list(shape) == ["index", "name", "anchor", "position", "size", "endPosition",
                           "endAnchor", "ooxmlGeometryApplied"]
    assert shape["position"] == {"x": 2000, "y": 1000}
    assert shape["size"] == {"width": 4000, "height": 1500}
    assert shape["endPosition"] == {"x": 4, "y": 6}
    assert shape["ooxmlGeometryApplied"] is True
    assert list(shape["anchor"]) == ["sheet", "cell", "range", "unoCellPosition", "unoCellSize",
                                     "cellAddressError"]
    assert shape["anchor"] == {
        "sheet": "Data", "cell": {"sheetIndex": 2, "column": 1, "row": 2, "a1": "B3"},
        "range": {"startColumn": 0}, "unoCellPosition": {"x": 2000, "y": 1000},
        "unoCellSize": {"width": 2000, "height": 500}, "cellAddressError": "kept"}
    end = shape["endAnchor"]
    assert list(end) == ["column", "row", "a1", "position", "size", "offset", "offsetRatio"]
    assert end == {"column": 3, "row": 5, "a1": "D6", "position": {"x": 6000, "y": 2500},
                   "size": {"width": 2000, "height": 500}, "offset": {"x": 0, "y": 0},
                   "offsetRatio": {"x": 0.0, "y": 0.0}}
    assert type(end["offsetRatio"]["x"]) is float


def test_office_calls_are_the_two_cells_and_two_sheet_reads():
    sheet = Grid()
    apply(sheet, inspected(), saved(corner(1, 2), corner(3, 5)))
    assert sheet.calls == [("cell", 1, 2), ("cell", 3, 5), "Position", "Size", "Position",
                           "Size", "RangeAddress", "Name"]


@pytest.mark.parametrize("from_, to, cells, position, size, end_offset, end_ratio", [
    (corner(1, 0, 100 * EMU), corner(2, 1), {}, (2100, 0), (1900, 500), (0, 0), (0.0, 0.0)),
    # a hidden start column: the shape starts at its corner whatever the offset
    (corner(1, 0, 5000), corner(3, 1), {"widths": [2000, 0], "xs": [0, 2000]}, (2000, 0),
     (2000, 500), (0, 0), (0.0, 0.0)),
    # the to corner before the from corner
    (corner(3, 3), corner(1, 1), {}, (6000, 1500), (1, 1), (0, 0), (0.0, 0.0)),
    # an end offset beyond its cell: share above 1, not clamped
    (corner(0, 0), corner(0, 0, 3000 * EMU, -250 * EMU), {}, (0, 0), (3000, 1), (3000, -250),
     (1.5, -0.5)),
    # start 0.4 and end 10.6: the unrounded difference 10.2 is rounded
    (corner(0, 0, 144), corner(1, 0, 216), {"widths": [1, 1], "xs": [0, 10]}, (0, 0), (10, 1),
     (1, 0), (0.6, 0.0)),
], ids=["offset-5-percent", "hidden-start-column", "reversed", "beyond-cell", "difference"])
def test_geometry(from_, to, cells, position, size, end_offset, end_ratio):
    shape = inspected()
    apply(Grid(**cells), shape, saved(from_, to))
    assert tuple(shape["position"].values()) == position
    assert tuple(shape["size"].values()) == size
    assert tuple(shape["endAnchor"]["offset"].values()) == end_offset
    assert tuple(shape["endAnchor"]["offsetRatio"].values()) == pytest.approx(end_ratio)


@pytest.mark.parametrize("cell_x, x", [(100, 100), (101, 102), (-2, -2), (0, 0)],
                         ids=["100.5", "101.5", "-1.5", "0.5"])
def test_halves_round_to_even(cell_x, x):
    shape = inspected()
    apply(Grid(widths=[1, 1], xs=[cell_x, cell_x + 100]), shape,
          saved(corner(0, 0, 180), corner(1, 0)))  # 180 EMU is half of a 1-wide cell
    assert shape["position"]["x"] == x


@pytest.mark.parametrize("anchor", ["missing", None, {}], ids=["missing", "none", "empty"])
def test_new_anchor_record(anchor):
    shape = {"position": {}, "size": {}}
    if anchor != "missing":
        shape["anchor"] = anchor
    apply(Grid(), shape, saved(corner(0, 0), corner(1, 1)))
    assert list(shape["anchor"]) == ["sheet", "cell", "unoCellPosition", "unoCellSize"]
    assert list(shape) == ["position", "size", "anchor", "endAnchor", "ooxmlGeometryApplied"]


@pytest.mark.parametrize("from_", [
    corner(" 4 ", "+1"), corner(4.9, 1.2), {"column": 4, "row": True},
], ids=["texts", "fractions", "bool"])
def test_anchor_values_go_through_int(from_):
    shape = {}
    apply(Grid(), shape, saved(from_, corner(5, 5)))
    assert shape["anchor"]["cell"] == {"sheetIndex": 0, "column": 4, "row": 1, "a1": "E2"}


def test_missing_corner_keys_count_as_0():
    shape = {}
    apply(Grid(), shape, saved({}, {"column": 1}))
    assert shape["anchor"]["cell"]["a1"] == "A1" and shape["endAnchor"]["a1"] == "B1"


class Refusing(Grid):
    def getCellByPosition(self, column, row):
        cell = super().getCellByPosition(column, row)
        if column == 2:
            return Raising(RuntimeError("size unreadable"))
        return cell


@pytest.mark.parametrize("sheet, info", [
    (Grid(), {}),
    (Grid(), None),
    (Grid(), {"drawing": None}),
    (Grid(), {"drawing": {}}),
    (Grid(), {"drawing": {"from": corner(0, 0)}}),
    (Grid(), saved(corner(0, 0), None)),
    (Grid(), saved([0, 0, 0, 0], corner(1, 1))),
    (Grid(), saved(corner(0, 0), "B2")),
    (Grid(), saved(corner(None, 0), corner(1, 1))),
    (Grid(), saved(corner(0, 0), corner(1, "2.5"))),
    (Grid(), saved(corner(0, 0), corner(1, 1, "x"))),
    (Grid(), saved(corner(16384, 0), corner(16385, 1))),   # beyond the sheet's last column
    (Refusing(), saved(corner(0, 0), corner(2, 1))),       # an unreadable cell position
], ids=["empty", "none", "no-drawing", "empty-drawing", "no-to", "to-none", "from-list",
        "to-text", "none-column", "fraction-text", "text-offset", "column-beyond", "bad-cell"])
def test_returns_without_any_change(sheet, info):
    shape = inspected()
    before = copy.deepcopy(shape)
    assert apply(sheet, shape, info) is None
    assert shape == before and list(shape) == list(before)


class NoRangeAddress(Grid):
    @property
    def RangeAddress(self):
        raise AttributeError("RangeAddress")


@pytest.mark.parametrize("cell, index", [
    ({"sheetIndex": 5}, 5), ({"sheetIndex": "7"}, 7), ({}, 0), ("missing", 0),
], ids=["index", "text-index", "no-index", "no-cell"])
def test_sheet_index_falls_back_on_the_anchor_cell(cell, index):
    shape = {"anchor": {"sheet": "Data"}}
    if cell != "missing":
        shape["anchor"]["cell"] = cell
    apply(NoRangeAddress(), shape, saved(corner(0, 0), corner(1, 1)))
    assert shape["anchor"]["cell"]["sheetIndex"] == index


class NoName(Grid):
    @property
    def Name(self):
        raise RuntimeError("sheet disposed")


@pytest.mark.parametrize("sheet, anchor, error", [
    (NoRangeAddress(), {"cell": {"sheetIndex": "x"}}, ValueError),
    (NoRangeAddress(), {"cell": None}, AttributeError),
    (NoName(), {}, RuntimeError),
], ids=["bad-fallback-index", "none-cell", "unreadable-name"])
def test_late_failures_reach_the_caller_after_position_and_size(sheet, anchor, error):
    shape = {"anchor": anchor, "position": None, "size": None}
    with pytest.raises(error):
        apply(sheet, shape, saved(corner(1, 1), corner(2, 2)))
    assert shape["position"] == {"x": 2000, "y": 500} and shape["size"] == {"width": 2000,
                                                                            "height": 500}
    assert "ooxmlGeometryApplied" not in shape and "endAnchor" not in shape


@pytest.mark.parametrize("info", [[1], "chart", {"drawing": ["from", "to"]}, {"drawing": 3}],
                         ids=["list-info", "text-info", "list-drawing", "number-drawing"])
def test_truthy_non_records_fail_their_lookup(info):
    shape = inspected()
    with pytest.raises(AttributeError):
        apply(Grid(), shape, info)
    assert "ooxmlGeometryApplied" not in shape


class Interrupting(dict):
    def get(self, key, default=None):
        raise KeyboardInterrupt


class CellInterrupt(Grid):
    def getCellByPosition(self, column, row):
        raise SystemExit(3)


class IndexInterrupt(Grid):
    @property
    def RangeAddress(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize("sheet, info, error", [
    (Grid(), saved(Interrupting(), corner(1, 1)), KeyboardInterrupt),
    (CellInterrupt(), saved(corner(0, 0), corner(1, 1)), SystemExit),
    (IndexInterrupt(), saved(corner(0, 0), corner(1, 1)), KeyboardInterrupt),
], ids=["corner-read", "cell-fetch", "sheet-index"])
def test_interrupts_pass_every_guard(sheet, info, error):
    with pytest.raises(error):
        apply(sheet, {}, info)
