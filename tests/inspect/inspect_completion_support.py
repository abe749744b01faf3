"""Stand-ins around a real office document, and live edits of its charts, for the tests of data
completion, title, legend and the final bubble and radar passes."""
import plotlens


class Raise:
    """An override that raises instead of answering."""

    def __init__(self, error):
        self.error = error


class Delegate:
    """Answers like the wrapped UNO object except for the overridden names; every attribute read
    is recorded in `reads`, in order."""

    def __init__(self, target, **overrides):
        self._target = target
        self._overrides = overrides
        self.reads = []

    def __getattr__(self, name):
        self.reads.append(name)
        if name in self._overrides:
            value = self._overrides[name]
            if isinstance(value, Raise):
                raise value.error
            return value
        return getattr(self._target, name)


class Unprintable(Exception):
    """An error whose text cannot be formed."""

    def __str__(self):
        raise ValueError("message unavailable")


def wrap_doc(doc, chart_doc=None, sheets=None, table_chart=None):
    """doc as a stand-in whose sheets, chart collections, table charts and embedded chart
    documents are Delegates. chart_doc(name, real) and table_chart(name, real) give the overrides
    (a dict) for the chart document and the table chart of the chart named name; sheets the
    overrides of doc.Sheets."""

    def wrap_table_chart(name, real):
        def embedded():
            real_doc = real.getEmbeddedObject()
            return Delegate(real_doc, **(chart_doc(name, real_doc) if chart_doc else {}))
        overrides = {"getEmbeddedObject": embedded}
        overrides.update(table_chart(name, real) if table_chart else {})
        return Delegate(real, **overrides)

    def sheet(real):
        def get_charts():
            collection = real.getCharts()
            return Delegate(collection, getByName=lambda n: wrap_table_chart(n, collection.getByName(n)))
        return Delegate(real, getCharts=get_charts)

    real_sheets = doc.Sheets
    overrides = {"getByIndex": lambda i: sheet(real_sheets.getByIndex(i)),
                 "getByName": lambda n: sheet(real_sheets.getByName(n))}
    overrides.update(sheets or {})
    return Delegate(doc, Sheets=Delegate(real_sheets, **overrides))


def split_chart_type(office, chart_doc, first_moved):
    """Moves the series from position first_moved on out of the first chart type of the first
    coordinate system into a new chart type of the same kind behind it."""
    system = chart_doc.getFirstDiagram().getCoordinateSystems()[0]
    source = system.getChartTypes()[0]
    target = office.ctx.ServiceManager.createInstanceWithContext(source.getChartType(), office.ctx)
    system.addChartType(target)
    for series in source.getDataSeries()[first_moved:]:
        source.removeDataSeries(series)
        target.addDataSeries(series)


def inspect_raw(doc, current_path, ooxml_charts=None, log_fn=None, payload=None, calls=None):
    """inspect_charts with the given log_fn; the callbacks as (name, args, kwargs) in order,
    appended to calls when given."""
    calls = [] if calls is None else calls

    def callback(name):
        return lambda *args, **kwargs: calls.append((name, args, kwargs))

    plotlens.inspect_charts(payload or {}, doc=doc, current_path=str(current_path), ooxml_charts=ooxml_charts,
                            ok_fn=callback("ok"), fail_fn=callback("fail"),
                            fail_exc_fn=callback("exc"), log_fn=log_fn)
    return calls
