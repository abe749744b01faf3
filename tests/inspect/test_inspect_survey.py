"""The survey of each sheet: failures that skip a sheet, and the top-chart filter that the shape
scan decides (which charts of a sheet are reported)."""
import pytest

from inspect_completion_support import inspect_raw
from inspect_support import (StandInCharts, StandInDoc, StandInDrawPage, StandInShape,
                             StandInSheet, add_chart, chart_names, fill, run_inspect)


class Boom(Exception):
    pass


class Unprintable:
    """A chart name whose text form fails."""

    def __str__(self):
        raise Boom("no text")


def two_sheets(first):
    """The sheet under test, then a healthy sheet with one chart."""
    return StandInDoc([first, StandInSheet("Next", charts=["n1"])])


# Each case: how the sheet "Broken" fails, and the failure's message text.
SURVEY_FAILURES = {
    "getCharts": (dict(fail={"getCharts": Boom("charts gone")}), "charts gone"),
    "getElementNames": (dict(charts=StandInCharts(["a"], fail={"getElementNames": Boom("names")})),
                        "names"),
    # The log text names getCharts whichever step failed.
    "getDrawPage": (dict(charts=["a"], fail={"getDrawPage": Boom("no page")}), "no page"),
    "draw-page-getCount": (dict(charts=["a"], shapes=StandInDrawPage(fail={"getCount": Boom("n")})),
                           "n"),
    "matching-name-text": (dict(charts=StandInCharts([Unprintable()])), "no text"),
}


@pytest.mark.parametrize("case", list(SURVEY_FAILURES))
def test_a_failed_survey_is_logged_and_its_sheet_skipped(case):
    kwargs, message = SURVEY_FAILURES[case]
    out = run_inspect(two_sheets(StandInSheet("Broken", **kwargs)), ooxml_charts=[])
    assert out.logs == [f"[UNO CHART INSPECT] sheet=Broken getCharts failed: {message}"]
    assert chart_names(out) == [("Next", "n1")]


class Untellable(Exception):
    """A failure whose text cannot be formed."""

    def __str__(self):
        raise Boom("no message")


@pytest.mark.parametrize("case", ["log_fn-raises", "Name-fails", "Name-and-message-fail"])
def test_a_failed_survey_whose_log_fails_ends_the_call(case):
    import plotlens

    calls = []
    raised = Boom("log broke")
    failure = Untellable() if case == "Name-and-message-fail" else Boom("charts gone")
    first = StandInSheet("Broken", fail={"getCharts": failure,
                                         **({"Name": raised} if case != "log_fn-raises" else {})})

    def log_fn(line):
        calls.append(line)
        raise raised

    plotlens.inspect_charts(
        {}, doc=two_sheets(first), current_path="x", ooxml_charts=[],
        ok_fn=lambda **kw: calls.append("ok"), fail_fn=None,
        fail_exc_fn=lambda e: calls.append(e),
        log_fn=log_fn if case == "log_fn-raises" else calls.append)
    if case == "log_fn-raises":
        assert calls == ["[UNO CHART INSPECT] sheet=Broken getCharts failed: charts gone", raised]
    else:
        # The sheet's name is read before the failure's text: its error is the one that ends
        # the call, also when forming the text would fail too.
        assert calls == [raised]


@pytest.mark.parametrize("log_fn", [None, False], ids=repr)
def test_a_failed_survey_without_log_fn_skips_its_sheet_quietly(log_fn):
    # An absent diagnostic callback costs no report: the sheet's name is not even read.
    first = StandInSheet("Broken", fail={"getCharts": Boom("charts gone"), "Name": Boom("name")})
    [(callback, _, report)] = inspect_raw(two_sheets(first), "x", ooxml_charts=[], log_fn=log_fn)
    assert callback == "ok"
    assert [(c["sheet"], c["name"]) for c in report["charts"]] == [("Next", "n1")]


class FlakyPersist(StandInShape):
    """PersistName answers the shape scan, then fails when read again for the topmost names."""

    def __getattr__(self, member):
        if member == "PersistName":
            self.__dict__["reads"] = self.__dict__.get("reads", 0) + 1
            if self.reads > 1:
                raise Boom("second read")
            return self._persist
        raise AttributeError(member)


G1, G2 = (1000, 1000, 5000, 4000), (1000, 6000, 5000, 4000)
OLE = "com.sun.star.drawing.OLE2Shape"

# Each case: shapes of the draw page (charts "A" and "B" are listed) and the names reported.
TOP_CHARTS = {
    "no-shapes": ([], ["A", "B"]),
    "each-on-its-own-geometry": ([StandInShape("A", "s", G1), StandInShape("B", "s", G2)],
                                 ["A", "B"]),
    "equal-geometry-the-later-wins": ([StandInShape("A", "s", G1), StandInShape("B", "s", G1)],
                                      ["B"]),
    "equal-integer-geometry": ([StandInShape("A", "s", (1000.7, 1000, 5000, 4000.2)),
                                StandInShape("B", "s", (1000.2, 1000, 5000, 4000))], ["B"]),
    "later-shape-without-persist-name-covers-A": (
        [StandInShape("A", "s", G1), StandInShape("B", "s", G2), StandInShape("", "t", G1)],
        ["B"]),
    "all-persist-names-empty": ([StandInShape("", "s", G1), StandInShape(None, "t", G2)],
                                ["A", "B"]),
    "position-fails": ([StandInShape("A", "s", G1, fail={"getPosition": Boom()}),
                        StandInShape("B", "s", G2)], ["B"]),
    "size-fails": ([StandInShape("A", "s", G1, fail={"getSize": Boom()}),
                    StandInShape("B", "s", G2)], ["B"]),
    "getByIndex-fails-for-one": ([Boom("gone"), StandInShape("B", "s", G2)], ["B"]),
    "shape-type-fails": ([StandInShape("A", "s", G1, fail={"getShapeType": Boom()}),
                          StandInShape("B", "s", G2)], ["B"]),
    "persist-name-fails": ([StandInShape("A", "s", G1, fail={"PersistName": Boom()}),
                            StandInShape("B", "s", G2)], ["B"]),
    "second-persist-read-fails": ([FlakyPersist("A", "s", G1), StandInShape("B", "s", G2)],
                                  ["B"]),
    "name-fails": ([StandInShape("A", "s", G1, fail={"Name": Boom()}),
                    StandInShape("B", "s", G2)], ["B"]),
    "short-type-name": ([StandInShape("A", "s", G1, shape_type="OLE2Shape"),
                         StandInShape("B", "s", G2)], ["A", "B"]),
    "type-case-differs": ([StandInShape("A", "s", G1, shape_type="com.sun.star.drawing.ole2shape"),
                           StandInShape("B", "s", G2)], ["B"]),
    "type-None": ([StandInShape("A", "s", G1, shape_type=None), StandInShape("B", "s", G2)],
                  ["B"]),
    "type-empty": ([StandInShape("A", "s", G1, shape_type=""), StandInShape("B", "s", G2)],
                   ["B"]),
    "other-shapes-ignored": ([StandInShape(None, "r", G1, shape_type="com.sun.star.drawing.Rect"),
                              StandInShape("A", "s", G1, shape_type="com.sun.star.drawing.Rect"),
                              StandInShape("B", "s", G2)], ["B"]),
    "persist-name-of-no-listed-chart": ([StandInShape("Z", "s", G1)], []),
}


@pytest.mark.parametrize("case", list(TOP_CHARTS))
def test_top_chart_filter(case):
    shapes, reported = TOP_CHARTS[case]
    out = run_inspect(StandInDoc([StandInSheet("S", charts=["A", "B"], shapes=shapes)]),
                      ooxml_charts=[])
    assert chart_names(out) == [("S", name) for name in reported]
    assert out.logs == []


def test_a_sheet_without_charts_reports_nothing(office):
    doc = office.new_calc()
    out = run_inspect(doc, ooxml_charts=[])
    assert out.report["charts"] == [] and out.report["count"] == 0 and out.logs == []


def test_an_office_chart_under_an_equal_one_is_not_reported(office):
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, [["k", "a"], ["x", 1], ["y", 2]])
    for name, where in [("low", G1), ("high", G1), ("apart", G2)]:
        add_chart(doc, sheet, name, "A1:B3", where=where)
    page = sheet.getDrawPage()
    # Held until the call returns: the office hands a re-fetched shape back without its
    # PersistName now and then once its last proxy is gone.
    shapes = [page.getByIndex(i) for i in range(page.getCount())]
    # A drawing shape on the same geometry, above them all, takes no part.
    rectangle = doc.createInstance("com.sun.star.drawing.RectangleShape")
    page.add(rectangle)
    rectangle.setPosition(shapes[0].getPosition())
    rectangle.setSize(shapes[0].getSize())
    out = run_inspect(doc, ooxml_charts=[])
    assert [name for _, name in chart_names(out)] == ["high", "apart"]


def paired(out):
    """For each reported chart, the position in ooxmlCharts of its saved record (None: unpaired)."""
    saved = out.report["ooxmlCharts"]
    return [next((i for i, r in enumerate(saved) if r is c["ooxml"]), None) for c in out.charts]


@pytest.mark.parametrize("payload, expected", [
    # Both sheets have a "Chart 1": each chart takes the saved chart of its own sheet, never the
    # first "Chart 1" of the workbook.
    ({}, [("Data", "Object 1", 0), ("Data", "Object 2", 1), ("Лист 2", "Object 3", 2)]),
    ({"sheet": "Лист 2"}, [("Лист 2", "Object 3", 2)]),
], ids=["all-sheets", "one-sheet"])
def test_office_saved_charts_pair_by_drawing_shape_name(office, fixtures_dir, payload, expected):
    path = fixtures_dir / "inspect/pairing_book.xlsx"
    out = run_inspect(office.load(path), payload=payload, current_path=path)
    assert [r["drawing"]["shapeName"] for r in out.report["ooxmlCharts"]] == [
        "Chart 1", "Chart 2", "Chart 1"]
    assert [(s, n, i) for (s, n), i in zip(chart_names(out), paired(out))] == expected


@pytest.fixture(scope="module")
def three_charts(office):
    """Charts c1, c2, c3 of one sheet, each on its own geometry, and their shapes (held, so that
    the office hands the survey the same shape objects)."""
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, [["k", "a"], ["x", 1], ["y", 2]])
    for i, name in enumerate(["c1", "c2", "c3"]):
        add_chart(doc, sheet, name, "A1:B3", where=(1000, 1000 + 4000 * i, 4000, 3000))
    page = sheet.getDrawPage()
    shapes = [page.getByIndex(i) for i in range(page.getCount())]
    by_chart = {shape.PersistName: shape for shape in shapes}
    return doc, [by_chart[name] for name in ["c1", "c2", "c3"]]


def saved(name, key, **sheet):
    """A saved record; sheet=... adds the drawing's "sheetName"."""
    return {"drawing": {"shapeName": name, **{"sheetName": v for v in sheet.values()}}, "key": key}


# Each case: the shape names of c1, c2, c3, the saved list, and the "key" each chart is paired with.
PAIRING = {
    "three-charts-two-records": (["Dup"] * 3, [saved("Dup", "a"), saved("Dup", "b")],
                                 ["a", "b", None]),
    "interleaved-names": (["X", "Y", "X"], [saved("X", "x1"), saved("Y", "y1"), saved("X", "x2")],
                          ["x1", "y1", "x2"]),
    "one-record-one-taker": (["Dup", "Other", "Dup"], [saved("Dup", "a")], ["a", None, None]),
    "names-not-trimmed": (["Dup"] * 3, [saved(" Dup", "a"), saved("Dup ", "b")], [None] * 3),
    "names-case-sensitive": (["Dup"] * 3, [saved("dup", "a")], [None] * 3),
    "empty-shape-names": ([""] * 3, [saved("", "a"), saved(None, "b")], [None] * 3),
    "non-text-saved-name": (["5", "", ""], [saved(5, "a")], ["a", None, None]),
    # The sheet of the walked charts is Sheet1; a record whose sheet is unknown stays a candidate.
    "records-of-other-sheets-skipped": (
        ["Dup"] * 3, [saved("Dup", "a", sheet="Data"), saved("Dup", "b", sheet="Sheet1"),
                      saved("Dup", "c", sheet=None), saved("Dup", "d", sheet="sheet1")],
        ["b", "c", None]),
    "records-that-group-nothing": (
        ["Dup", "", ""],
        [{"file": "xl/charts/chart1.xml", "error": "bad"}, {"drawing": None, "key": "n"},
         {"drawing": {}, "key": "e"}, {"drawing": {"shapeName": False}, "key": "f"},
         saved("Dup", "a")], ["a", None, None]),
}


@pytest.mark.parametrize("case", list(PAIRING))
def test_pairing_takes_the_saved_records_of_a_shape_name_in_turn(three_charts, case):
    doc, shapes = three_charts
    names, records, expected = PAIRING[case]
    for shape, name in zip(shapes, names):
        shape.Name = name
    out = run_inspect(doc, ooxml_charts=records)
    assert [name for _, name in chart_names(out)] == ["c1", "c2", "c3"]
    assert [c["ooxml"] and c["ooxml"]["key"] for c in out.charts] == expected
    assert out.report["ooxmlCharts"] is records


def test_a_chart_the_filter_drops_still_takes_its_saved_record(office):
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, [["k", "a"], ["x", 1], ["y", 2]])
    for name in ["under", "over"]:
        add_chart(doc, sheet, name, "A1:B3", where=G1)
    page = sheet.getDrawPage()
    shapes = [page.getByIndex(i) for i in range(page.getCount())]
    for shape in shapes:
        shape.Name = "Dup"
    out = run_inspect(doc, ooxml_charts=[saved("Dup", "a"), saved("Dup", "b")])
    assert [(c["name"], c["ooxml"]["key"]) for c in out.charts] == [("over", "b")]
