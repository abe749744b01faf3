"""Stand-ins for a spreadsheet document, its sheets and cells, logging every office call.

Used where a real document cannot produce the case (unreadable properties, exotic records) and to
count the calls a function makes. A sheet is built from rows of Python values starting at A1:
numbers become number cells, texts text cells, None empty cells, and a Cell is taken as it is.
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
