"""Series-level stand-ins over a live document, and series look-ups in an inspect report.

`Stand(doc, overrides)` delegates every read to the real UNO objects and wraps what comes back,
remembering for each object the member that produced it (its origin): the data series are the
elements of a `getDataSeries()` result, so their origin is "getDataSeries". `overrides` maps
(origin, member) to a function of the real object that gives the member's value instead (or
raises), which lets one property of every data series fail while the rest of the walk reads the
real document.
"""


def _is_uno(value):
    return type(value).__name__ in ("pyuno", "PyUNO_callable")


def _unwrap(value):
    return value._target if isinstance(value, Stand) else value


class Stand:
    def __init__(self, target, overrides, origin="doc"):
        self._target = target
        self._overrides = overrides
        self._origin = origin

    def _wrap(self, value, origin):
        if isinstance(value, tuple):
            return tuple(self._wrap(v, origin) for v in value)
        if _is_uno(value) and not callable(value):
            return Stand(value, self._overrides, origin)
        return value

    def __getattr__(self, name):
        override = self._overrides.get((self._origin, name))
        if override is not None:
            return override(self._target)
        value = getattr(self._target, name)
        if callable(value) and _is_uno(value):
            def call(*args):
                return self._wrap(value(*map(_unwrap, args)), name)
            return call
        return self._wrap(value, name)

    def __str__(self):
        return str(self._target)

    __repr__ = __str__


def raises(error):
    """An override whose read fails with error."""
    def read(_target):
        raise error
    return read


def method(fn):
    """An override giving a method: fn(real_object, *args) is what the call returns."""
    def read(target):
        return lambda *args: fn(target, *args)
    return read


def only_series(chart, position):
    """The one series_info at position of a chart record."""
    return chart["series"][position]


def keys_after(record, first):
    """The record's keys from `first` on, in order."""
    keys = list(record)
    return keys[keys.index(first):]


DATA = [["x", "a", "b", "s"], [1, 2, 3, 4], [2, 3, 5, 7], [3, 4, 7, 11], [4, 6, 8, 2]]


def write_series_book(path):
    """An openpyxl workbook whose sheet "Data" holds, as "Chart 1" to "Chart 3": a scatter chart
    (series 0 smooth with circle markers, series 1 without markers and without a line), a
    bubble chart (scale 150, series 0 labelled at the centre with its sizes) and a radar chart
    with markers (series 0 triangles of size 9, series 1 none). Two-cell anchors let the
    saved charts pair with the live ones without a save by the office (which numbers the
    chart parts of every later save in its process on from the ones it wrote)."""
    from openpyxl import Workbook
    from openpyxl.chart import BubbleChart, RadarChart, Reference, ScatterChart, Series
    from openpyxl.chart.label import DataLabelList
    from openpyxl.chart.marker import Marker
    from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, TwoCellAnchor

    def place(chart, col, row):
        anchor = TwoCellAnchor()
        anchor._from = AnchorMarker(col=col, row=row)
        anchor.to = AnchorMarker(col=col + 7, row=row + 15)
        chart.anchor = anchor
        ws.add_chart(chart)

    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in DATA:
        ws.append(row)
    x = Reference(ws, min_col=1, min_row=2, max_row=5)

    scatter = ScatterChart()
    scatter.scatterStyle = "lineMarker"
    for col in (2, 3):
        scatter.series.append(
            Series(Reference(ws, min_col=col, min_row=1, max_row=5), x, title_from_data=True))
    scatter.series[0].smooth = True
    scatter.series[0].marker = Marker(symbol="circle", size=7)
    scatter.series[1].marker = Marker(symbol="none")
    scatter.series[1].graphicalProperties.line.noFill = True
    place(scatter, 5, 0)

    bubble = BubbleChart()
    bubble.bubbleScale = 150
    bubble.showNegBubbles = False
    bubble.sizeRepresents = "area"
    for col in (2, 3):
        bubble.series.append(Series(
            values=Reference(ws, min_col=col, min_row=2, max_row=5), xvalues=x,
            zvalues=Reference(ws, min_col=4, min_row=2, max_row=5), title=f"bub{col}"))
    bubble.series[0].dLbls = DataLabelList()
    bubble.series[0].dLbls.showBubbleSize = True
    bubble.series[0].dLbls.dLblPos = "ctr"
    place(bubble, 5, 20)

    radar = RadarChart()
    radar.type = "marker"
    radar.add_data(Reference(ws, min_col=2, min_row=1, max_col=3, max_row=5),
                   titles_from_data=True)
    radar.set_categories(x)
    radar.series[0].marker = Marker(symbol="triangle", size=9)
    place(radar, 15, 0)
    wb.save(path)


def series_book(office, directory):
    """write_series_book's workbook loaded in the office; returns (document, path)."""
    path = directory / "series.xlsx"
    write_series_book(path)
    return office.load(path), path


def by_name(outcome, name):
    """The chart record named name."""
    return next(c for c in outcome.charts if c["name"] == name)


def chart_doc_with(office, diagram, rows=None, shape_name=None, range_text=None):
    """A new spreadsheet with one chart named "c" over DATA (or rows) using the legacy diagram
    service diagram; shape_name names its embedded-object shape (to pair a saved record)."""
    from inspect_support import add_chart, fill

    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    rows = rows or DATA
    fill(sheet, rows)
    last = "ABCDEFGH"[len(rows[0]) - 1] + str(len(rows))
    chart_doc = add_chart(doc, sheet, "c", range_text or f"A1:{last}", diagram=diagram)
    if shape_name is not None:
        page = sheet.getDrawPage()
        for i in range(page.getCount()):
            shape = page.getByIndex(i)
            if getattr(shape, "PersistName", "") == "c":
                shape.Name = shape_name
    return doc, chart_doc


def saved_chart(shape_name, **sections):
    """A host-supplied saved chart record paired by its drawing's shape name."""
    record = {"drawing": {"shapeName": shape_name}}
    for key in ("scatterCharts", "bubbleCharts", "radarCharts", "areaCharts"):
        record[key] = sections.get(key, [])
    record["view3D"] = None
    return record


def chart2_series(chart_doc, type_index=0):
    """The data series of the chart's first coordinate system's chart type."""
    system = chart_doc.getFirstDiagram().getCoordinateSystems()[0]
    return system.getChartTypes()[type_index].getDataSeries()


def on_first(name, fn):
    """An override of the method `name` for the first object read through it only (the first
    data series in walk order): fn(real_object, *args) gives its result; later objects keep
    their own method, so the chart keeps live values and the table fallback stays idle."""
    seen = []

    def read(target):
        seen.append(target)
        if len(seen) == 1:
            return lambda *args: fn(target, *args)
        return getattr(target, name)
    return read
