"""Plain Python stand-ins with the UNO member names the code under test reads, logging every call.

Used only where a real document cannot produce the case (unreadable properties, exotic records, positions
past the office's limits) and to count the calls a function makes.

Documents, sheets and cell values (Doc, Sheet, Cell): a sheet is built from rows of Python values starting
at A1: numbers become number cells, texts text cells, None empty cells, and a Cell is taken as it is.
Sheet geometry (Grid): the positions and sizes of cells, for the anchor and cell-point code.
"""

MAX_COLUMN = 16383
MAX_ROW = 1048575


class OfficeError(Exception):
    """What the office raises for a position or block outside the sheet."""


class Raises:
    """A property value that raises when read."""

    def __init__(self, error):
        self.error = error


class Cell:
    def __init__(self, type_, value, string, log=None):
        self._props = {"Type": type_, "Value": value, "String": string}
        self.log = log if log is not None else []

    def __getattr__(self, name):
        props = self.__dict__.get("_props", {})
        if name not in props:
            raise AttributeError(name)
        self.log.append(name)
        v = props[name]
        if isinstance(v, Raises):
            raise v.error
        return v


def cell_of(v):
    if isinstance(v, Cell):
        return v
    if v is None:
        return Cell("EMPTY", 0.0, "")
    if isinstance(v, (int, float)):
        return Cell("VALUE", float(v), f"{v:g}")
    return Cell("TEXT", 0.0, str(v))


class Range:
    def __init__(self, rows):
        self.rows = rows

    def getDataArray(self):
        return self.rows


class Sheet:
    def __init__(self, name, rows=(), log=None):
        self.Name = name
        self.log = log if log is not None else []
        self.cells = {}
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                self.cells[(c, r)] = cell_of(v)

    def _check(self, c, r):
        if not (0 <= c <= MAX_COLUMN and 0 <= r <= MAX_ROW):
            raise OfficeError(f"position {c},{r} outside the sheet")

    def getCellByPosition(self, c, r):
        self.log.append(("cell", c, r))
        self._check(c, r)
        return self.cells.get((c, r)) or cell_of(None)

    def getCellRangeByPosition(self, c0, r0, c1, r1):
        self.log.append(("block", c0, r0, c1, r1))
        self._check(c0, r0)
        self._check(c1, r1)
        # Like the office's data array: numbers as floats, texts, '' for empty cells.
        def value(c, r):
            cell = self.cells.get((c, r))
            if cell is None or cell._props["Type"] == "EMPTY":
                return ""
            return cell._props["Value"] if cell._props["Type"] == "VALUE" else cell._props["String"]
        return Range(tuple(tuple(value(c, r) for c in range(c0, c1 + 1)) for r in range(r0, r1 + 1)))


class Sheets:
    def __init__(self, sheets, log):
        self.sheets = list(sheets)
        self.log = log

    def hasByName(self, name):
        self.log.append(("hasByName", name))
        return any(s.Name == name for s in self.sheets)

    def getByName(self, name):
        self.log.append(("getByName", name))
        for s in self.sheets:
            if s.Name == name:
                return s
        raise OfficeError(name)

    def getCount(self):
        self.log.append(("getCount",))
        return len(self.sheets)

    def getByIndex(self, i):
        self.log.append(("getByIndex", i))
        if not 0 <= i < len(self.sheets):
            raise OfficeError(f"sheet index {i}")
        return self.sheets[i]


class Doc:
    """A document whose sheets share one call log with the document itself."""

    def __init__(self, *sheets):
        self.log = []
        for s in sheets:
            s.log = self.log
        self._sheets = Sheets(sheets, self.log)

    @property
    def Sheets(self):
        self.log.append(("Sheets",))
        return self._sheets

    def calls(self, kind):
        return [e for e in self.log if e[0] == kind]


def ordered(v):
    """A record with its key order made visible, so == also compares the order."""
    if isinstance(v, dict):
        return [(k, ordered(x)) for k, x in v.items()]
    if isinstance(v, list):
        return [ordered(x) for x in v]
    return v


# Sheet geometry: a Grid and the cells it hands out.

class Struct:
    """A UNO struct: plain fields."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


class PlacedCell:
    """A cell of a Grid: its position and size, each read counted on the sheet."""

    def __init__(self, sheet, x, y, width, height):
        self._sheet, self._pos, self._size = sheet, Struct(X=x, Y=y), Struct(Width=width, Height=height)

    @property
    def Position(self):
        self._sheet.calls.append("Position")
        return self._pos

    @property
    def Size(self):
        self._sheet.calls.append("Size")
        return self._size


class Grid:
    """A sheet whose column c spans xs[c] .. xs[c] + widths[c] (rows likewise).

    Columns and rows past the given lists continue with `width`/`height`, touching, up to the
    office's limits; a position beyond them raises as the office does.
    """

    def __init__(self, widths=(), heights=(), width=100, height=50, columns=16384, rows=1048576,
                 xs=None, ys=None, name="Data", sheet_index=0):
        self.calls = []
        self._widths, self._heights = list(widths), list(heights)
        self._xs, self._ys = xs, ys
        self._w, self._h, self._columns, self._rows = width, height, columns, rows
        self._name, self._index = name, sheet_index

    @staticmethod
    def _span(i, sizes, starts, default):
        # starts, when given, holds one explicit start per listed size (for overlaps and gaps).
        if i < len(sizes):
            return (starts[i] if starts else sum(sizes[:i])), sizes[i]
        end = (starts[-1] + sizes[-1]) if starts else sum(sizes)
        return end + default * (i - len(sizes)), default

    def getCellByPosition(self, column, row):
        self.calls.append(("cell", column, row))
        if not (0 <= column < self._columns and 0 <= row < self._rows):
            raise IndexError(f"cell {column}, {row} is outside the sheet")
        x, w = self._span(column, self._widths, self._xs, self._w)
        y, h = self._span(row, self._heights, self._ys, self._h)
        return PlacedCell(self, x, y, w, h)

    @property
    def Name(self):
        self.calls.append("Name")
        return self._name

    @property
    def RangeAddress(self):
        self.calls.append("RangeAddress")
        return Struct(Sheet=self._index, StartColumn=0, StartRow=0, EndColumn=16383, EndRow=1048575)

    def cells_fetched(self):
        return [c[1:] for c in self.calls if isinstance(c, tuple)]


class Raising:
    """An object any member read of which raises the given error (Raises is one property value)."""

    def __init__(self, error):
        self._error = error

    def __getattr__(self, name):
        raise self._error
