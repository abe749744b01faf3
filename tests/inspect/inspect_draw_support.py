"""Live documents with a few members replaced: the failures a real draw page cannot produce.

`Wrap` hands every member to the real UNO object except the ones it is given; `Raise` makes a
member fail when it is read. `patched_doc` puts such wrappers around a document's sheets, their
draw pages and the shapes those pages hand out, and leaves everything else to the office.
"""
import uno

from inspect_support import add_chart, fill


class Raise:
    """A member whose read raises the given error."""

    def __init__(self, error):
        self.error = error


class Wrap:
    def __init__(self, real, **members):
        self.__dict__["_real"] = real
        self.__dict__["_members"] = members

    def __getattr__(self, name):
        members = self.__dict__["_members"]
        if name in members:
            value = members[name]
            if isinstance(value, Raise):
                raise value.error
            return value
        return getattr(self.__dict__["_real"], name)


def raising(error):
    """A method that raises error whenever it is called."""
    def call(*args, **kwargs):
        raise error
    return call


def failing_once(method, error):
    """The real method, failing on its first call only."""
    calls = []

    def call(*args):
        calls.append(args)
        if len(calls) == 1:
            raise error
        return method(*args)
    return call


def patched_doc(doc, shapes=None, page=None, sheets=None):
    """doc seen through wrappers.

    shapes: {(sheet index, shape index): function(real shape) -> members}, applied anew on every
    fetch of that shape from the draw page (so per-fetch state starts fresh);
    page: {sheet index: function(real draw page) -> members} for the draw page itself;
    sheets: {sheet index: function(real sheet) -> members} for the sheet object.
    """
    shapes, page, sheets = shapes or {}, page or {}, sheets or {}
    real_sheets = doc.Sheets
    made = {}

    def sheet_at(index):
        index = int(index)
        if index in made:
            return made[index]
        real_sheet = real_sheets.getByIndex(index)
        real_page = real_sheet.getDrawPage()

        def shape_at(i):
            real_shape = real_page.getByIndex(i)
            build = shapes.get((index, int(i)))
            return Wrap(real_shape, **build(real_shape)) if build else real_shape

        page_members = {"getByIndex": shape_at}
        page_members.update(page.get(index, lambda p: {})(real_page))
        wrapped_page = Wrap(real_page, **page_members)
        sheet_members = {"getDrawPage": lambda: wrapped_page, "DrawPage": wrapped_page}
        sheet_members.update(sheets.get(index, lambda s: {})(real_sheet))
        made[index] = Wrap(real_sheet, **sheet_members)
        return made[index]

    wrapped_sheets = Wrap(real_sheets, getByIndex=sheet_at)
    return Wrap(doc, Sheets=wrapped_sheets)


def add_rectangle(doc, sheet, x, y, width, height, name=None):
    shape = doc.createInstance("com.sun.star.drawing.RectangleShape")
    sheet.getDrawPage().add(shape)
    shape.setPosition(uno.createUnoStruct("com.sun.star.awt.Point", x, y))
    shape.setSize(uno.createUnoStruct("com.sun.star.awt.Size", width, height))
    if name is not None:
        shape.Name = name
    return shape


DATA = [["x", "a", "b"], [1, 2, 3], [2, 4, 5], [3, 6, 7]]


def chart_sheet(office, charts=(("C1", (3000, 2000, 8000, 6000)),), rectangles=()):
    """A new document whose first sheet holds data, the named charts and plain rectangles
    (x, y, width, height[, name]) added after them; returns (doc, sheet)."""
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, DATA)
    for name, where in charts:
        add_chart(doc, sheet, name, "A1:C4", where=where)
    for r in rectangles:
        add_rectangle(doc, sheet, *r)
    return doc, sheet


def chart_by_name(outcome, name):
    [chart] = [c for c in outcome.charts if c["name"] == name]
    return chart


def cell_point(cell):
    return {"x": cell.Position.X, "y": cell.Position.Y}


def cell_size(cell):
    return {"width": cell.Size.Width, "height": cell.Size.Height}


def walk_marker(state):
    """Sheet members that set state["walking"] once the walk fetches a chart by name: the
    survey's reads come before it, the draw-page passes after it."""
    def members(real_sheet):
        def charts():
            collection = real_sheet.getCharts()

            def get_by_name(name):
                state["walking"] = True
                return collection.getByName(name)
            return Wrap(collection, getByName=get_by_name)
        return {"getCharts": charts}
    return members
