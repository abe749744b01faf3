"""Calling inspect_charts the way the application does, and building charts in a live office."""
from dataclasses import dataclass, field

import plotlens


@dataclass
class Outcome:
    """What one inspect_charts call did: its return value, the callbacks in order, the log."""
    returned: object = None
    calls: list = field(default_factory=list)
    logs: list = field(default_factory=list)

    @property
    def report(self):
        """The keywords ok_fn received; fails the test when the call ended otherwise."""
        assert [c[0] for c in self.calls] == ["ok"], self.calls
        return self.calls[0][1]

    @property
    def charts(self):
        return self.report["charts"]


def run_inspect(doc, payload=None, current_path="no-such-book.xlsx", ooxml_charts=None, log=True):
    return run_inspect_as_given(doc, {} if payload is None else payload, str(current_path),
                                ooxml_charts, log)


def run_inspect_as_given(doc, payload, current_path, ooxml_charts, log=True):
    """run_inspect with payload and current_path handed over as they are (None included)."""
    out = Outcome()

    def ok_fn(*args, **kwargs):
        assert not args
        out.calls.append(("ok", kwargs))
        return "ok-returned"

    def fail_fn(*args, **kwargs):
        out.calls.append(("fail", args, kwargs))
        return "fail-returned"

    def fail_exc_fn(*args, **kwargs):
        out.calls.append(("exc", args, kwargs))
        return "exc-returned"

    out.returned = plotlens.inspect_charts(
        payload, doc=doc, current_path=current_path,
        ooxml_charts=ooxml_charts, ok_fn=ok_fn, fail_fn=fail_fn, fail_exc_fn=fail_exc_fn,
        log_fn=out.logs.append if log else None)
    return out


def rect(x, y, width, height):
    import uno

    r = uno.createUnoStruct("com.sun.star.awt.Rectangle")
    r.X, r.Y, r.Width, r.Height = x, y, width, height
    return r


def fill(sheet, rows, top_left=(0, 0)):
    """Writes rows of values (numbers or texts) starting at (column, row)."""
    col0, row0 = top_left
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            cell = sheet.getCellByPosition(col0 + c, row0 + r)
            if isinstance(value, str):
                cell.setString(value)
            else:
                cell.setValue(value)


def add_chart(doc, sheet, name, range_text, where=(1000, 1000, 8000, 6000),
              column_headers=True, row_headers=False, diagram=None):
    """Adds a table chart over range_text (like "A1:C5" of sheet); diagram is a legacy diagram
    service name such as "com.sun.star.chart.XYDiagram" (default: the office's bar chart)."""
    import uno

    address = sheet.getCellRangeByName(range_text).getRangeAddress()
    charts = sheet.getCharts()
    charts.addNewByName(name, rect(*where), (address,), column_headers, row_headers)
    chart_doc = charts.getByName(name).getEmbeddedObject()
    if diagram:
        chart_doc.setDiagram(chart_doc.createInstance(diagram))
    return chart_doc


# Stand-ins: plain objects with the UNO member names the frame reads. A member listed in `fail`
# raises the given error when it is called (or read, for properties).


def _check(obj, member):
    error = obj.fail.get(member)
    if error is not None:
        raise error


class Point:
    def __init__(self, x, y):
        self.X, self.Y = x, y


class Size:
    def __init__(self, width, height):
        self.Width, self.Height = width, height


class StandInShape:
    """An embedded-object shape by default; persist=None leaves out the PersistName member."""

    def __init__(self, persist="", name="", where=(0, 0, 100, 100),
                 shape_type="com.sun.star.drawing.OLE2Shape", fail=None):
        self.shape_type, self.where, self.fail = shape_type, where, dict(fail or {})
        if persist is not None:
            self._persist = persist
        self._name = name

    def __getattr__(self, member):
        if member == "PersistName" and "_persist" in self.__dict__:
            _check(self, "PersistName")
            return self._persist
        raise AttributeError(member)

    @property
    def Name(self):
        _check(self, "Name")
        return self._name

    def getShapeType(self):
        _check(self, "getShapeType")
        return self.shape_type

    def getPosition(self):
        _check(self, "getPosition")
        return Point(*self.where[:2])

    def getSize(self):
        _check(self, "getSize")
        return Size(*self.where[2:])


class StandInDrawPage:
    def __init__(self, shapes=(), fail=None):
        self.shapes, self.fail = list(shapes), dict(fail or {})

    def getCount(self):
        _check(self, "getCount")
        return len(self.shapes)

    def getByIndex(self, index):
        _check(self, "getByIndex")
        shape = self.shapes[index]
        if isinstance(shape, BaseException):
            raise shape
        return shape


class StandInTableChart:
    """A table chart without an embedded document: the walk ends it early."""

    def __init__(self, name, fail=None):
        self.name, self.fail = name, dict(fail or {})

    def getRanges(self):
        _check(self, "getRanges")
        return ()

    def getHasColumnHeaders(self):
        return False

    def getHasRowHeaders(self):
        return False

    def getEmbeddedObject(self):
        _check(self, "getEmbeddedObject")
        return None


class StandInCharts:
    def __init__(self, names, fail=None):
        self.names, self.fail = tuple(names), dict(fail or {})

    def getElementNames(self):
        _check(self, "getElementNames")
        return self.names

    def getByName(self, name):
        _check(self, "getByName")
        return StandInTableChart(name, fail=self.fail.get(("chart", name)))


class StandInSheet:
    def __init__(self, name="Sheet1", charts=(), shapes=(), fail=None):
        self.fail = dict(fail or {})
        self._name = name
        # A list or tuple of names, or any object standing for the chart collection.
        self.charts = StandInCharts(charts) if isinstance(charts, (list, tuple)) else charts
        self.draw_page = StandInDrawPage(shapes) if isinstance(shapes, (list, tuple)) else shapes

    @property
    def Name(self):
        _check(self, "Name")
        return self._name

    def getCharts(self):
        _check(self, "getCharts")
        return self.charts

    def getDrawPage(self):
        _check(self, "getDrawPage")
        return self.draw_page


class StandInSheets:
    def __init__(self, sheets=(), fail=None):
        self.sheets, self.fail = list(sheets), dict(fail or {})

    def hasByName(self, name):
        _check(self, "hasByName")
        return any(s._name == name for s in self.sheets)

    def getByName(self, name):
        _check(self, "getByName")
        return next(s for s in self.sheets if s._name == name)

    def getCount(self):
        _check(self, "getCount")
        return len(self.sheets)

    def getByIndex(self, index):
        _check(self, "getByIndex")
        return self.sheets[index]


class StandInDoc:
    def __init__(self, sheets=(), fail=None):
        self.fail = dict(fail or {})
        self._sheets = sheets if isinstance(sheets, StandInSheets) else StandInSheets(sheets)

    @property
    def Sheets(self):
        _check(self, "Sheets")
        return self._sheets


def chart_names(outcome):
    """(sheet, name) of every reported chart, in report order."""
    return [(c["sheet"], c["name"]) for c in outcome.charts]
