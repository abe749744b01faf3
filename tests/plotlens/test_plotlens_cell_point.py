"""The cell under a point, on stand-in sheets whose geometry and call counts are exact."""
import pytest

import plotlens
from standins import Grid

find = plotlens._find_cell_for_uno_point


def probes(grid):
    return len(grid.cells_fetched())


@pytest.mark.parametrize("x, y, start, a1", [
    (200, 150, (0, 0), "B3"),      # on both shared borders: the left column and the upper row
    (201, 151, (0, 0), "C4"),
    (0, 0, (0, 0), "A1"),
    (250, 10, (-5, -1), "C1"),     # negative starts count as 0
    (250, 10, (2.7, "0"), "C1"),   # starts go through int()
    (250.0, 75.5, (0, 0), "C2"),
    (1638399, 1, (16383, 0), "XFD1"),
], ids=["borders", "inside", "corner-a1", "negative-start", "converted-start", "float-point",
        "last-column"])
def test_found_cell(x, y, start, a1):
    assert find(Grid(), x, y, *start)["a1"] == a1


def test_record_keys_values_and_types():
    grid = Grid(widths=[100, 300], heights=[50, 80])
    r = find(grid, 175, 90)
    assert list(r) == ["column", "row", "a1", "position", "size", "offset", "offsetRatio"]
    assert r == {"column": 1, "row": 1, "a1": "B2", "position": {"x": 100, "y": 50},
                 "size": {"width": 300, "height": 80}, "offset": {"x": 75, "y": 40},
                 "offsetRatio": {"x": 0.25, "y": 0.5}}
    assert list(r["position"]) == ["x", "y"] and list(r["size"]) == ["width", "height"]


def test_corner_of_a1_gives_fraction_ratios():
    r = find(Grid(), 0, 0)
    assert r["offset"] == {"x": 0, "y": 0}
    assert [type(v) for v in r["offsetRatio"].values()] == [float, float]


def test_fractional_point_is_cut_toward_zero_for_the_offset():
    r = find(Grid(widths=[100, 100]), 100.5, 0.9)
    assert r["column"] == 1 and r["offset"] == {"x": 0, "y": 0}


def test_three_argument_call_starts_at_column_0_and_row_0():
    grid = Grid()
    find(grid, 150, 60)
    assert grid.cells_fetched()[:2] == [(0, 0), (1, 0)]
    assert grid.cells_fetched()[2:] == [(1, 0), (1, 1), (1, 1)]


def test_each_probe_is_one_fetch_one_position_one_size_and_nothing_else():
    grid = Grid()
    find(grid, 250, 175)  # column 2 after 3 probes, row 3 after 4, then the result cell
    assert grid.calls == [c for cell in [(0, 0), (1, 0), (2, 0), (2, 0), (2, 1), (2, 2), (2, 3),
                                         (2, 3)]
                          for c in (("cell",) + cell, "Position", "Size")]


def test_zero_width_column_is_found_only_when_the_scan_starts_at_it():
    grid = Grid(widths=[100, 0, 100], xs=[0, 100, 100])
    assert find(grid, 100, 0)["column"] == 0
    r = find(grid, 100, 0, 1)
    assert r["column"] == 1 and r["size"]["width"] == 0
    assert r["offsetRatio"]["x"] == 0 and type(r["offsetRatio"]["x"]) is int


def test_overlapping_neighbours_as_the_office_reports_them():
    # Office cells overlap by one: A at 0 wide 2109, B at 2108.
    grid = Grid(widths=[2109, 2109], xs=[0, 2108])
    assert [find(grid, x, 0)["a1"] for x in (2107, 2108, 2109, 2110)] == ["A1", "A1", "A1", "B1"]


@pytest.mark.parametrize("x, y, start, expected_probes", [
    (50, 10, (3, 0), 1),            # left of the first scanned column: one probe, no row scan
    (50, 10, (0, 5), 1 + 1),        # above the first scanned row: column probes plus one
    (50, 10, (16384, 0), 0),        # beyond the last column: no office call at all
    (50, 10, (10**30, 0), 0),
    (1638400 + 1, 10, (16380, 0), 4),   # right of the last column: 16384 - first probes
    (50, 52428800 + 1, (0, 1048570), 1 + 6),
], ids=["left", "above", "start-beyond-columns", "huge-start", "beyond-right", "beyond-bottom"])
def test_no_cell(x, y, start, expected_probes):
    grid = Grid()
    assert find(grid, x, y, *start) is None
    assert probes(grid) == expected_probes


def test_full_column_scan_beyond_the_right_edge():
    grid = Grid()
    assert find(grid, 10**9, 0) is None
    assert probes(grid) == 16384


def test_bad_start_row_is_not_read_when_no_column_is_found():
    assert find(Grid(), 50, 10, 3, "not a number") is None


@pytest.mark.parametrize("args, error", [
    (("x", 0), TypeError),             # comparison of a text with the cell's integers
    ((0, None), TypeError),
    ((0, 0, "one"), ValueError),       # int() of the start column
    ((0, 0, 0, 1.5j), TypeError),
], ids=["text-x", "none-y", "text-start-column", "complex-start-row"])
def test_errors_reach_the_caller(args, error):
    with pytest.raises(error):
        find(Grid(), *args)


def test_a_probe_the_sheet_refuses_reaches_the_caller():
    with pytest.raises(IndexError, match="outside the sheet"):
        find(Grid(columns=3), 10**9, 0)


def test_failing_cell_read_reaches_the_caller():
    class Sheet(Grid):
        def getCellByPosition(self, column, row):
            if column == 2:
                raise RuntimeError("cell refused")
            return super().getCellByPosition(column, row)

    with pytest.raises(RuntimeError, match="cell refused"):
        find(Sheet(), 250, 0)


def test_interrupt_passes_through():
    class Sheet(Grid):
        def getCellByPosition(self, column, row):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        find(Sheet(), 250, 0)
