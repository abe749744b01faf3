"""Live data completion, main title and legend of the chart records inspect_charts reports."""
import pytest

from inspect_completion_support import Delegate, Raise, Unprintable, inspect_raw, wrap_doc
from inspect_support import add_chart, fill, run_inspect

ERROR_KEYS = ["liveDataFallbackError", "titleError", "mainTitleError", "legendError"]

# chart name -> (HasMainTitle, title String set before HasMainTitle, HasLegend), and what the
# record reports: ("title", "hasMainTitle", "hasLegend").
TITLE_CASES = {
    "titled": ((True, "Umsatz 2024", True), ("Umsatz 2024", True, True)),
    "untitled": ((False, None, False), ("", False, False)),
    "empty-title": ((True, "", False), ("", True, False)),
    "title-switched-off": ((False, "hidden text", True), ("", False, True)),
}


@pytest.fixture(scope="module")
def titled_doc(office):
    doc = office.new_calc()
    sheet = doc.Sheets.getByIndex(0)
    fill(sheet, [["k", "a", "b"], ["x", 1, 2], ["y", 3, 4], ["z", 5, 6]])
    for n, (name, ((has_title, text, has_legend), _)) in enumerate(TITLE_CASES.items()):
        chart_doc = add_chart(doc, sheet, name, "A1:C4", where=(1000 + 9000 * n, 1000, 8000, 6000))
        # Switching the title on gives it the office's default text, so the text comes after.
        if text is not None:
            chart_doc.HasMainTitle = True
            chart_doc.getTitle().String = text
        if not has_title:
            chart_doc.HasMainTitle = False
        chart_doc.HasLegend = has_legend
    return doc


def by_name(charts):
    return {c["name"]: c for c in charts}


@pytest.mark.parametrize("name", list(TITLE_CASES))
def test_title_and_legend_of_office_charts(titled_doc, name):
    chart = by_name(run_inspect(titled_doc).charts)[name]
    assert (chart["title"], chart["hasMainTitle"], chart["hasLegend"]) == TITLE_CASES[name][1]
    # The initial keys keep their places when written again.
    assert list(chart)[8:11] == ["title", "hasMainTitle", "hasLegend"]
    assert not set(ERROR_KEYS) & set(chart)


def never_called():
    raise AssertionError("getTitle read although the chart has no main title")


def title_of(chart_doc, **fields):
    return lambda: Delegate(chart_doc.getTitle(), **fields)


# Overrides of the chart document "titled" (a real title "Umsatz 2024" and a legend); what the
# record then reports: ("title", "hasMainTitle", "hasLegend") and the error keys with their texts.
STAND_IN_CASES = [
    ("has-main-title-null", lambda d: {"HasMainTitle": None, "getTitle": never_called},
     ("", False, True), {}),
    ("title-string-null", lambda d: {"getTitle": title_of(d, String=None)}, ("", True, True), {}),
    ("title-string-number", lambda d: {"getTitle": title_of(d, String=7)}, ("7", True, True), {}),
    ("get-title-null", lambda d: {"getTitle": lambda: None}, ("", True, True),
     {"titleError": "'NoneType' object has no attribute 'String'"}),
    ("main-title-unreadable", lambda d: {"HasMainTitle": Raise(RuntimeError("flag gone"))},
     ("", False, True), {"mainTitleError": "flag gone"}),
    ("title-error-unprintable", lambda d: {"getTitle": Raise(Unprintable())}, ("", True, True),
     {"mainTitleError": "message unavailable"}),
    ("legend-unreadable-empty-text", lambda d: {"HasLegend": Raise(RuntimeError())},
     ("Umsatz 2024", True, False), {"legendError": ""}),
    ("title-and-legend-fail", lambda d: {"getTitle": Raise(KeyError("t")),
                                         "HasLegend": Raise(ValueError("l"))},
     ("", True, False), {"titleError": "'t'", "legendError": "l"}),
]


@pytest.mark.parametrize("overrides, reported, errors",
                         [c[1:] for c in STAND_IN_CASES], ids=[c[0] for c in STAND_IN_CASES])
def test_title_and_legend_failures_are_recorded(titled_doc, overrides, reported, errors):
    doc = wrap_doc(titled_doc, chart_doc=lambda name, d: overrides(d) if name == "titled" else {})
    chart = by_name(run_inspect(doc).charts)["titled"]
    assert (chart["title"], chart["hasMainTitle"], chart["hasLegend"]) == reported
    assert {k: chart[k] for k in ERROR_KEYS if k in chart} == errors
    # Error keys are appended in the order the failures happened, behind every earlier key.
    assert list(chart)[len(chart) - len(errors):] == list(errors)
    assert "error" not in chart


@pytest.mark.parametrize("overrides, has_legend", [
    ({"HasMainTitle": Raise(Unprintable())}, False),
    ({"HasLegend": Raise(Unprintable())}, False),
], ids=["main-title-error-unstorable", "legend-error-unstorable"])
def test_unstorable_failure_ends_the_chart_block(titled_doc, overrides, has_legend):
    doc = wrap_doc(titled_doc, chart_doc=lambda name, d: overrides if name == "titled" else {})
    charts = by_name(run_inspect(doc).charts)
    chart = charts["titled"]
    assert chart["error"] == "message unavailable"
    assert list(chart)[-2:] == ["error", "traceback"]
    assert not set(ERROR_KEYS) & set(chart)
    # A failure at the main-title flag skips the legend read as well.
    assert chart["hasLegend"] is has_legend
    # The other charts are walked as usual.
    assert charts["untitled"]["hasLegend"] is False and "error" not in charts["untitled"]


def test_interrupt_passes_every_guard(titled_doc):
    doc = wrap_doc(titled_doc, chart_doc=lambda name, d:
                   {"HasLegend": Raise(KeyboardInterrupt())} if name == "titled" else {})
    calls = []
    with pytest.raises(KeyboardInterrupt):
        inspect_raw(doc, "no-such-book.xlsx", calls=calls)
    assert calls == []
