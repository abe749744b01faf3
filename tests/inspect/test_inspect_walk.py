"""The chart walk: one record per reported chart, its first keys, the chart-level guard with its
error and trace texts, the early end, and the failures that end the whole call."""
import re

import pytest

import plotlens
from inspect_support import (StandInCharts, StandInDoc, StandInSheet, add_chart, chart_names,
                             fill, run_inspect)

INITIAL = {"name": None, "sheet": None, "shape": None, "drawPageShapes": [], "ranges": [],
           "hasColumnHeaders": False, "hasRowHeaders": False, "diagramType": "", "title": "",
           "hasMainTitle": False, "hasLegend": False}


class Boom(Exception):
    pass


def check_trace(text, last_line, frames=()):
    """The host's trace form: heading, the guard's entry (then the given frames), last line."""
    assert text.endswith("\n")
    lines = text.splitlines()
    assert lines[0] == "Traceback (most recent call last):"
    assert re.fullmatch(r'  File "[^"]+", line \d+, in \w+', lines[1])
    for frame in frames:
        assert any(line.endswith(f", in {frame}") for line in lines[2:-1]), (frame, text)
    assert lines[-1] == last_line


@pytest.fixture(scope="module")
def office_book(office):
    doc = office.new_calc()
    sheets = doc.Sheets
    sheets.insertNewByName("Second", 1)
    first, second = sheets.getByIndex(0), sheets.getByIndex(1)
    first.Name = "First"
    for sheet in (first, second):
        fill(sheet, [["k", "a", "b"], ["x", 1, 2], ["y", 3, 4]])
    # Listed by the chart collection in its own order, which is the report's order.
    add_chart(doc, first, "zeta", "A1:C3", where=(1000, 1000, 5000, 4000))
    add_chart(doc, first, "alpha", "A1:B3", where=(1000, 6000, 5000, 4000))
    add_chart(doc, second, "mid", "A1:C3", where=(1000, 1000, 5000, 4000))
    return doc


def test_records_follow_the_chart_names_sheet_by_sheet(office_book):
    out = run_inspect(office_book, ooxml_charts=[])
    listed = [(name, office_book.Sheets.getByName(name).getCharts().getElementNames())
              for name in ("First", "Second")]
    assert chart_names(out) == [(sheet, n) for sheet, names in listed for n in names]
    for record in out.charts:
        assert list(record)[:11] == list(INITIAL)
        assert type(record["name"]) is str and type(record["sheet"]) is str


def test_a_failing_getByName_keeps_the_initial_keys_then_error_and_trace():
    raised = Boom("no such chart")
    sheet = StandInSheet("S", charts=StandInCharts(["A", "B"], fail={"getByName": raised}))
    out = run_inspect(StandInDoc([sheet]), ooxml_charts=[])
    assert chart_names(out) == [("S", "A"), ("S", "B")]
    for record, name in zip(out.charts, "AB"):
        assert list(record) == list(INITIAL) + ["error", "traceback"]
        assert record == {**INITIAL, "name": name, "sheet": "S", "error": "no such chart",
                          "traceback": record["traceback"]}
        check_trace(record["traceback"], "test_inspect_walk.Boom: no such chart",
                    frames=["getByName", "_check"])


def test_an_office_error_without_a_traceback_still_gets_the_full_trace_form(office):
    # The collection's own getByName, called straight from the walk: pyuno's error brings no
    # traceback object of its own.
    real = office.new_calc().Sheets.getByIndex(0).getCharts()

    class Charts:
        getByName = real.getByName

        def getElementNames(self):
            return ("Missing",)

    out = run_inspect(StandInDoc([StandInSheet("S", charts=Charts())]), ooxml_charts=[])
    (record,) = out.charts
    assert list(record)[-2:] == ["error", "traceback"]
    last = record["traceback"].splitlines()[-1]
    assert last.endswith("com.sun.star.container.NoSuchElementException: " + record["error"])
    check_trace(record["traceback"], last)


def test_a_chained_failure_shows_in_the_trace():
    class Charts(StandInCharts):
        def getByName(self, name):
            try:
                raise KeyError("first")
            except KeyError:
                raise Boom("second")

    out = run_inspect(StandInDoc([StandInSheet("S", charts=Charts(["A"]))]), ooxml_charts=[])
    text = out.charts[0]["traceback"]
    assert "KeyError: 'first'" in text
    assert "During handling of the above exception, another exception occurred:" in text
    check_trace(text.split("another exception occurred:\n\n")[1], "test_inspect_walk.Boom: second",
                frames=["getByName"])


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(2)], ids=["interrupt", "exit"])
def test_interrupt_inside_the_chart_guard_ends_the_call(error):
    calls = []
    sheet = StandInSheet("S", charts=StandInCharts(["A"], fail={"getByName": error}))
    with pytest.raises(type(error)):
        plotlens.inspect_charts({}, doc=StandInDoc([sheet]), current_path="x", ooxml_charts=[],
                                ok_fn=lambda **kw: calls.append("ok"), fail_fn=None,
                                fail_exc_fn=lambda e: calls.append("exc"), log_fn=calls.append)
    assert calls == []


def test_a_chart_without_an_embedded_document_ends_early_and_is_reported_once():
    out = run_inspect(StandInDoc([StandInSheet("S", charts=["A", "B"])]), ooxml_charts=[])
    assert chart_names(out) == [("S", "A"), ("S", "B")]
    for record in out.charts:
        assert list(record)[-1] == "embeddedObject" and record["embeddedObject"] is False
        assert "error" not in record


def test_a_failing_embedded_document_read_keeps_the_earlier_keys():
    sheet = StandInSheet("S", charts=StandInCharts(
        ["A", "B"], fail={("chart", "A"): {"getEmbeddedObject": Boom("no model")}}))
    out = run_inspect(StandInDoc([sheet]), ooxml_charts=[])
    first, second = out.charts
    assert list(first)[:11] == list(INITIAL)
    assert list(first)[-2:] == ["error", "traceback"] and "embeddedObject" not in first
    assert first["error"] == "no model"
    check_trace(first["traceback"], "test_inspect_walk.Boom: no model",
                frames=["getEmbeddedObject"])
    # The walk goes on with the next chart.
    assert second["name"] == "B" and second["embeddedObject"] is False


class Fussy:
    """A chart name whose text form works `works` times, then fails."""

    def __init__(self, works):
        self.works = works

    def __str__(self):
        self.works -= 1
        if self.works < 0:
            raise Boom("name text")
        return "A"

    def __hash__(self):
        return 1


class BadText(Exception):
    def __str__(self):
        raise Boom("message text")


class NamedLater(StandInSheet):
    """Its Name read fails from the given read on."""

    def __init__(self, *args, fails_from, **kwargs):
        super().__init__(*args, **kwargs)
        self.reads, self.fails_from = 0, fails_from

    @property
    def Name(self):
        self.reads += 1
        if self.reads >= self.fails_from:
            raise Boom("sheet name")
        return self._name


def _shape(persist):
    from inspect_support import StandInShape

    return StandInShape(persist, "s", (0, 0, 10, 10))


# Failures outside the chart-level guard: each ends the call through fail_exc_fn with the error
# that the case names, and no record is delivered.
WALK_OUTER = {
    # The survey converts each name once; the filter (with persist names present) again.
    "filter-name-text": (lambda: StandInSheet("S", charts=[Fussy(1)], shapes=[_shape("A")]),
                         "name text"),
    "record-name-text": (lambda: StandInSheet("S", charts=[Fussy(1)]), "name text"),
    "record-sheet-name": (lambda: NamedLater("S", charts=["A"], fails_from=1), "sheet name"),
    "second-chart-sheet-name": (lambda: NamedLater("S", charts=["A", "B"], fails_from=2),
                                "sheet name"),
    "error-message-text": (lambda: StandInSheet(
        "S", charts=StandInCharts(["A"], fail={"getByName": BadText()})), "message text"),
}


@pytest.mark.parametrize("case", list(WALK_OUTER))
def test_failures_outside_the_chart_guard_end_the_call(case):
    make, message = WALK_OUTER[case]
    out = run_inspect(StandInDoc([make()]), ooxml_charts=[])
    assert [c[0] for c in out.calls] == ["exc"]
    error = out.calls[0][1][0]
    assert isinstance(error, Boom) and str(error) == message


def test_name_and_sheet_survive_when_every_later_step_fails(office_book):
    # A sheet of the office whose chart collection refuses every chart.
    real = office_book.Sheets.getByName("First")

    class Sheet(StandInSheet):
        def getCharts(self):
            return StandInCharts(real.getCharts().getElementNames(),
                                 fail={"getByName": Boom("refused")})

        def getDrawPage(self):
            return real.getDrawPage()

    out = run_inspect(StandInDoc([Sheet("First")]), ooxml_charts=[])
    assert [r["name"] for r in out.charts] == list(real.getCharts().getElementNames())
    assert {r["sheet"] for r in out.charts} == {"First"}
    assert all(r["error"] == "refused" for r in out.charts)
