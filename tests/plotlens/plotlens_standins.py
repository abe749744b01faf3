"""Plain Python stand-ins with the UNO member names the module reads, counting every call."""


class Struct:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class Cell:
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
        return Cell(self, x, y, w, h)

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
    """Any member read raises the given error."""

    def __init__(self, error):
        self._error = error

    def __getattr__(self, name):
        raise self._error
