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
        {} if payload is None else payload, doc=doc, current_path=str(current_path),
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
