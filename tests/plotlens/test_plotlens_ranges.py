"""Range records and the legacy diagram type, on stand-ins."""
import pytest

import plotlens
from standins import Raising, Struct

to_info = plotlens._chart_ranges_to_info
PREFIX = "[UNO CHART INSPECT] range read failed: "


class Sheets:
    def __init__(self, names, calls):
        self._names, self._calls = names, calls

    def getByIndex(self, index):
        self._calls.append(("getByIndex", index))
        if not 0 <= index < len(self._names):
            raise IndexError(f"no sheet {index}")
        return Struct(Name=self._names[index])


class Doc:
    def __init__(self, names=("Data", "Лист 2")):
        self.calls = []
        self._sheets = Sheets(list(names), self.calls)

    @property
    def Sheets(self):
        self.calls.append("Sheets")
        return self._sheets


def address(sheet, c0, r0, c1, r1):
    return Struct(Sheet=sheet, StartColumn=c0, StartRow=r0, EndColumn=c1, EndRow=r1)


@pytest.mark.parametrize("addr, text", [
    (address(0, 0, 0, 0, 0), "A1"),
    (address(0, 1, 2, 1, 2), "B3"),
    (address(0, 1, 2, 3, 6), "B3:D7"),
    (address(1, 3, 6, 1, 2), "D7:B3"),   # a reversed address is reported as it comes
    (address(0, 26, 0, 16383, 1048575), "AA1:XFD1048576"),
], ids=["a1", "one-cell", "block", "reversed", "whole-width"])
def test_record(addr, text):
    [r] = to_info(Doc(), [addr])
    assert list(r) == ["sheet", "sheetIndex", "range", "startColumn", "startRow", "endColumn",
                       "endRow"]
    assert r["range"] == text
    assert (r["sheet"], r["sheetIndex"]) == (("Data", 0), ("Лист 2", 1))[addr.Sheet]
    assert [r[k] for k in list(r)[3:]] == [addr.StartColumn, addr.StartRow, addr.EndColumn,
                                           addr.EndRow]


def test_fields_go_through_int():
    [r] = to_info(Doc(), [address(True, 1.9, 2, False, 2)])
    assert (r["sheet"], r["sheetIndex"], r["startColumn"], r["endColumn"]) == ("Лист 2", 1, 1, 0)
    assert type(r["sheetIndex"]) is int and type(r["endColumn"]) is int


@pytest.mark.parametrize("addr, text, bounds", [
    (address(0, 1, 2.0, 3, 6.0), "B3:D7", [1, 2, 3, 6]),
    (address(0, 1, "2", "3", " 6 "), "B3:D7", [1, 2, 3, 6]),
    (address(0, 1.7, 2.9, 1.2, 2.5), "B3", [1, 2, 1, 2]),
    (address(0, 0, True, 0, True), "A2", [0, 1, 0, 1]),
], ids=["float-rows", "text-rows-and-column", "fractions-cut", "bool-rows"])
def test_range_text_agrees_with_the_converted_bounds(addr, text, bounds):
    # The row 2.0 once read "B3.0" while "startRow" said 2, and the text "2" failed the range.
    lines = []
    [r] = to_info(Doc(), [addr], lines.append)
    assert lines == []
    assert r["range"] == text
    assert [r[k] for k in ("startColumn", "startRow", "endColumn", "endRow")] == bounds
    assert all(type(r[k]) is int for k in ("startColumn", "startRow", "endColumn", "endRow"))


def test_empty_ranges_touch_only_the_sheets_property():
    doc = Doc()
    assert to_info(doc, ()) == []
    assert doc.calls == ["Sheets"]


def test_any_iterable_serves():
    rs = to_info(Doc(), (address(0, c, 0, c, 0) for c in range(3)))
    assert [r["range"] for r in rs] == ["A1", "B1", "C1"]


@pytest.mark.parametrize("log_fn", [None, False, 0, ""], ids=repr)
def test_a_failing_address_is_skipped(log_fn):
    doc = Doc()
    rs = to_info(doc, [address(0, 0, 0, 1, 1), address(7, 0, 0, 1, 1), address(1, 2, 2, 2, 2)],
                 log_fn)
    assert [(r["sheet"], r["range"]) for r in rs] == [("Data", "A1:B2"), ("Лист 2", "C3")]


@pytest.mark.parametrize("bad, message", [
    (address(7, 0, 0, 1, 1), "no sheet 7"),
    (address("x", 0, 0, 1, 1), "invalid literal for int() with base 10: 'x'"),
    (Struct(Sheet=0, StartColumn=0, StartRow=0, EndColumn=0), "'Struct' object has no attribute 'EndRow'"),
    (address(0, None, 0, 0, 0), "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
], ids=["missing-sheet", "text-sheet", "missing-field", "none-column"])
def test_one_log_line_per_failing_address(bad, message):
    lines = []
    rs = to_info(Doc(), [address(0, 0, 0, 0, 0), bad, address(0, 1, 1, 1, 1)], log_fn=lines.append)
    assert [r["range"] for r in rs] == ["A1", "B2"]
    assert lines == [PREFIX + message]


def test_unreadable_sheet_name_is_contained():
    class Odd(Doc):
        @property
        def Sheets(self):
            return Struct(getByIndex=lambda i: Raising(ValueError("name gone")))

    lines = []
    assert to_info(Odd(), [address(0, 0, 0, 0, 0)], lines.append) == []
    assert lines == [PREFIX + "name gone"]


def test_not_contained():
    class NoSheets:
        @property
        def Sheets(self):
            raise RuntimeError("document closed")

    def broken():
        yield address(0, 0, 0, 0, 0)
        raise OSError("walk failed")

    def log(line):
        raise ValueError("log refused")

    with pytest.raises(RuntimeError, match="document closed"):
        to_info(NoSheets(), [])
    with pytest.raises(TypeError):
        to_info(Doc(), 42)
    with pytest.raises(OSError, match="walk failed"):
        to_info(Doc(), broken())
    with pytest.raises(ValueError, match="log refused"):
        to_info(Doc(), [address(9, 0, 0, 0, 0)], log)


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit], ids=lambda e: e.__name__)
def test_interrupts_pass_the_address_guard(error):
    doc = Doc()
    doc._sheets.getByIndex = lambda i: (_ for _ in ()).throw(error())
    with pytest.raises(error):
        to_info(doc, [address(0, 0, 0, 0, 0)], print)


class Diagram:
    def __init__(self, result):
        self._result = result

    def getDiagramType(self, *args):
        assert args == ()
        if isinstance(self._result, BaseException):
            raise self._result
        return self._result


@pytest.mark.parametrize("diagram, expected", [
    (Diagram("com.sun.star.chart.BarDiagram"), "com.sun.star.chart.BarDiagram"),
    (Diagram(""), ""),
    (Diagram(None), ""),
    (Diagram(0), ""),
    (Diagram(7), "7"),
    (Diagram(RuntimeError("disposed")), ""),
    (None, ""),
    (object(), ""),
], ids=["bar", "empty", "none", "zero", "non-text", "raising", "no-diagram", "no-method"])
def test_get_chart_type(diagram, expected):
    assert plotlens._get_chart_type(diagram) == expected


def test_get_chart_type_lets_interrupts_pass():
    with pytest.raises(KeyboardInterrupt):
        plotlens._get_chart_type(Diagram(KeyboardInterrupt()))
