"""The survey of each sheet: failures that skip a sheet, and the top-chart filter that the shape
scan decides (which charts of a sheet are reported)."""
import pytest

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


@pytest.mark.parametrize("case", ["log_fn-None", "log_fn-raises", "Name-fails"])
def test_a_failed_survey_whose_log_fails_ends_the_call(case):
    import plotlens

    calls = []
    raised = Boom("log broke")
    first = StandInSheet("Broken", fail={"getCharts": Boom("charts gone"),
                                         **({"Name": raised} if case == "Name-fails" else {})})

    def log_fn(line):
        calls.append(line)
        raise raised

    plotlens.inspect_charts(
        {}, doc=two_sheets(first), current_path="x", ooxml_charts=[],
        ok_fn=lambda **kw: calls.append("ok"), fail_fn=None,
        fail_exc_fn=lambda e: calls.append(e),
        log_fn={"log_fn-None": None, "log_fn-raises": log_fn, "Name-fails": calls.append}[case])
    if case == "log_fn-None":
        assert len(calls) == 1 and isinstance(calls[0], TypeError)
    elif case == "log_fn-raises":
        assert calls == ["[UNO CHART INSPECT] sheet=Broken getCharts failed: charts gone", raised]
    else:
        assert calls == [raised]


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
    # A drawing shape of its own geometry takes no part.
    rectangle = doc.createInstance("com.sun.star.drawing.RectangleShape")
    sheet.getDrawPage().add(rectangle)
    rectangle.setPosition(sheet.getDrawPage().getByIndex(0).getPosition())
    rectangle.setSize(sheet.getDrawPage().getByIndex(0).getSize())
    out = run_inspect(doc, ooxml_charts=[])
    assert [name for _, name in chart_names(out)] == ["high", "apart"]
