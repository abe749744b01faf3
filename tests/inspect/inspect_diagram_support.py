"""Stand-ins for the failure paths of the diagram and chart2 reads that a real document cannot
produce: real UNO objects with single members replaced, handed to inspect_charts in place of the
office's own."""


class Stand:
    """Behaves as `real` except for the members given; `Stand(None, ...)` has only those.

    A member given as an exception instance raises it when read."""

    def __init__(self, real, **members):
        object.__setattr__(self, "_real", real)
        object.__setattr__(self, "_members", members)

    def __getattr__(self, name):
        members = object.__getattribute__(self, "_members")
        if name in members:
            member = members[name]
            if isinstance(member, BaseException):
                raise member
            return member
        real = object.__getattribute__(self, "_real")
        if real is None:
            raise AttributeError(name)  # as pyuno words a missing member
        return getattr(real, name)


def fails(error):
    """A method that raises error whatever it is called with."""

    def method(*args, **kwargs):
        raise error

    return method


def gives(value):
    """A method that returns value whatever it is called with."""
    return lambda *args, **kwargs: value


def with_table_chart(doc, chart_name, make):
    """doc as inspect_charts sees it, whose sheets hand out make(real table chart) for the
    chart called chart_name and the office's own table charts otherwise."""
    sheets = doc.Sheets

    def wrap_sheet(sheet):
        charts = sheet.getCharts()

        def get_by_name(name):
            real = charts.getByName(name)
            return make(real) if name == chart_name else real

        return Stand(sheet, getCharts=gives(Stand(charts, getByName=get_by_name)))

    wrapped = Stand(sheets,
                    getByIndex=lambda i: wrap_sheet(sheets.getByIndex(i)),
                    getByName=lambda n: wrap_sheet(sheets.getByName(n)))
    return Stand(doc, Sheets=wrapped)


def with_chart_doc(doc, chart_name, make):
    """doc whose table chart chart_name embeds make(real chart document)."""

    def make_table_chart(table_chart):
        return Stand(table_chart, getEmbeddedObject=gives(make(table_chart.getEmbeddedObject())))

    return with_table_chart(doc, chart_name, make_table_chart)


def with_first_diagram(doc, chart_name, make):
    """doc whose chart chart_name gives make(real chart2 diagram) from getFirstDiagram()."""
    return with_chart_doc(
        doc, chart_name, lambda cd: Stand(cd, getFirstDiagram=gives(make(cd.getFirstDiagram()))))


def with_coordinate_systems(doc, chart_name, make):
    """doc whose chart chart_name lists make(real coordinate systems) as its coordinate systems."""
    return with_first_diagram(
        doc, chart_name,
        lambda d: Stand(d, getCoordinateSystems=gives(make(d.getCoordinateSystems()))))


def record(outcome, name):
    """The one chart record called name in what ok_fn received."""
    found = [c for c in outcome.charts if c["name"] == name]
    assert len(found) == 1, [c["name"] for c in outcome.charts]
    return found[0]


def keys_after(info, key):
    """The record's keys that follow key, in order."""
    keys = list(info)
    return keys[keys.index(key) + 1:]


DATA = [["", "a", "b"], ["x", 1, 2], ["y", 3, 4], ["z", 5, 6]]


def chart_sheet(doc, name, range_text="A1:C4", rows=DATA, **chart_kwargs):
    """A new last sheet called name holding rows and one chart called name over range_text,
    near the sheet's top left: the draw-page pass searches the cells under every shape of the
    sheet, so one small chart per sheet keeps an inspection short."""
    from inspect_support import add_chart, fill

    sheets = doc.Sheets
    sheets.insertNewByName(name, sheets.getCount())
    sheet = sheets.getByName(name)
    fill(sheet, rows)
    chart_kwargs.setdefault("where", (500, 500, 6000, 4000))
    return add_chart(doc, sheet, name, range_text, **chart_kwargs)


def inspect_one(doc, name, **kwargs):
    """The record of chart name, inspecting only the sheet of the same name."""
    from inspect_support import run_inspect

    return record(run_inspect(doc, payload={"sheet": name}, **kwargs), name)
