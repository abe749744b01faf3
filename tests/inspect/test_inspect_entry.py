"""inspect_charts as the application calls it: arguments, sheet selection, the saved package, and
the one callback that ends every call."""
import traceback

import pytest

import plotlens
from inspect_support import (StandInDoc, StandInSheet, StandInSheets, chart_names, run_inspect,
                             run_inspect_as_given)


@pytest.fixture(scope="module")
def book(office, fixtures_dir):
    """Sheets "Data" (two charts) and "Лист 2" (one chart), written by openpyxl and saved by the
    office: the saved file and the open document of it."""
    path = fixtures_dir / "inspect/pairing_book.xlsx"
    return path, office.load(path)


def test_ok_fn_gets_the_report_and_its_result_is_returned(book):
    path, doc = book
    out = run_inspect(doc, current_path=path)
    assert out.returned == "ok-returned"
    report = out.report
    assert list(report) == ["charts", "count", "ooxmlCharts"]
    assert report["count"] == len(report["charts"]) == 3
    assert [type(c) for c in report["charts"]] == [dict] * 3
    # Sheet by sheet; charts saved by the office are loaded as Object 1 ... Object N.
    assert chart_names(out) == [("Data", "Object 1"), ("Data", "Object 2"), ("Лист 2", "Object 3")]
    assert report["ooxmlCharts"] == plotlens.inspect_ooxml_charts(str(path))
    assert len(report["ooxmlCharts"]) == 3


@pytest.mark.parametrize("given", [[], [{"file": "xl/charts/chart9.xml", "error": "x"}]],
                         ids=["empty-list", "error-record"])
def test_a_given_saved_list_is_used_and_handed_back_unchanged(book, given):
    path, doc = book
    snapshot = [dict(r) for r in given]
    out = run_inspect(doc, current_path=path, ooxml_charts=given)
    assert out.report["ooxmlCharts"] is given
    assert given == snapshot
    assert out.report["count"] == 3


@pytest.mark.parametrize("sheet, expected", [
    ("Data", [("Data", "Object 1"), ("Data", "Object 2")]),
    ("  Лист 2\t\n", [("Лист 2", "Object 3")]),
    ("\u3000Data\xa0", [("Data", "Object 1"), ("Data", "Object 2")]),
    (None, "all"), ("", "all"), ("   ", "all"), (0, "all"), (False, "all"), ([], "all"),
], ids=["name", "blanks-stripped", "unicode-blanks", "none", "empty", "blank", "zero", "false",
        "empty-list"])
def test_the_payload_selects_one_sheet_or_all(book, sheet, expected):
    path, doc = book
    out = run_inspect(doc, payload={"sheet": sheet}, current_path=path)
    if expected == "all":
        expected = [("Data", "Object 1"), ("Data", "Object 2"), ("Лист 2", "Object 3")]
    assert chart_names(out) == expected


@pytest.mark.parametrize("sheet, shown", [
    ("Nope", "Nope"), ("  Da ta ", "Da ta"), (5, "5"), ("Лист", "Лист"),
], ids=["missing", "inner-blank-kept", "non-text", "prefix"])
def test_a_missing_sheet_is_refused_through_fail_fn(book, sheet, shown):
    path, doc = book
    out = run_inspect(doc, payload={"sheet": sheet}, current_path=path)
    assert out.calls == [("fail", ("Лист не найден: " + shown,), {})]
    assert out.returned == "fail-returned"


def test_the_saved_package_is_read_before_the_sheet_is_looked_up(book, tmp_path):
    _, doc = book
    broken = tmp_path / "broken.xlsx"
    broken.write_bytes(b"not a zip archive")
    out = run_inspect(doc, payload={"sheet": "Nope"}, current_path=broken)
    assert [c[0] for c in out.calls] == ["fail"]
    assert len(out.logs) == 1 and out.logs[0].startswith("[OOXML CHART INSPECT] failed: ")


def test_payload_offering_its_own_get(book):
    path, doc = book

    class Request:
        def __init__(self):
            self.keys = []

        def get(self, key):
            self.keys.append(key)
            return "Лист 2"

    request = Request()
    out = run_inspect(doc, payload=request, current_path=path)
    assert request.keys == ["sheet"]
    assert chart_names(out) == [("Лист 2", "Object 3")]


class Boom(Exception):
    pass


class OverCounted(StandInSheets):
    def getCount(self):
        return len(self.sheets) + 2


def _sheets(**fail):
    return StandInSheets([StandInSheet("S1"), StandInSheet("S2")], fail=fail)


def outer(doc, payload=None, current_path="no-such-book.xlsx", ooxml_charts=()):
    """The arguments of one call; ooxml_charts=() stands for a given empty list."""
    return dict(doc=doc, payload={} if payload is None else payload, current_path=current_path,
                ooxml_charts=[] if ooxml_charts == () else ooxml_charts)


# Each case: the arguments of the call and the error class fail_exc_fn must receive.
OUTER_FAILURES = {
    "doc-Sheets": (lambda: outer(StandInDoc(fail={"Sheets": Boom("sheets")})), Boom),
    "current_path-None": (lambda: outer(StandInDoc(), current_path=None, ooxml_charts=None),
                          TypeError),
    "saved-list-not-iterable": (lambda: outer(StandInDoc(), ooxml_charts=5), TypeError),
    "saved-element-without-get": (lambda: outer(StandInDoc(), ooxml_charts=[{}, 7]),
                                  AttributeError),
    "drawing-without-get": (lambda: outer(StandInDoc(), ooxml_charts=[{"drawing": "d"}]),
                            AttributeError),
    "payload-without-get": (lambda: outer(StandInDoc(), payload=["sheet"]), AttributeError),
    "hasByName": (lambda: outer(StandInDoc(_sheets(hasByName=Boom("has"))),
                                payload={"sheet": "S1"}), Boom),
    "getByName": (lambda: outer(StandInDoc(_sheets(getByName=Boom("by name"))),
                                payload={"sheet": "S1"}), Boom),
    "getCount": (lambda: outer(StandInDoc(_sheets(getCount=Boom("count")))), Boom),
    "getByIndex": (lambda: outer(StandInDoc(_sheets(getByIndex=Boom("by index")))), Boom),
    "sheet-index-beyond-count": (lambda: outer(StandInDoc(OverCounted([StandInSheet()]))),
                                 IndexError),
}


@pytest.mark.parametrize("case", list(OUTER_FAILURES))
def test_failures_outside_every_inner_guard_end_in_fail_exc_fn(case):
    make, error_type = OUTER_FAILURES[case]
    out = run_inspect_as_given(**make())
    assert [c[0] for c in out.calls] == ["exc"], out.calls
    (error,), kw = out.calls[0][1:]
    assert kw == {} and isinstance(error, error_type)
    assert out.returned == "exc-returned"


def test_fail_exc_fn_receives_the_raised_error_object_with_its_trace():
    raised = Boom("the sheets are gone")
    out = run_inspect(StandInDoc(fail={"Sheets": raised}), ooxml_charts=[])
    error = out.calls[0][1][0]
    assert error is raised
    text = "".join(traceback.format_exception(error))
    lines = text.splitlines()
    assert lines[0] == "Traceback (most recent call last):"
    assert lines[1].endswith(", in inspect_charts")
    assert any("in Sheets" in line for line in lines)
    assert lines[-1] == "test_inspect_entry.Boom: the sheets are gone"


@pytest.mark.parametrize("which", ["ok", "fail"])
def test_a_failing_ok_fn_or_fail_fn_ends_in_fail_exc_fn_after_it(which):
    calls = []
    raised = Boom(which)

    def failing(*args, **kwargs):
        calls.append(which)
        raise raised

    out = plotlens.inspect_charts(
        {"sheet": "Nope"} if which == "fail" else {}, doc=StandInDoc([StandInSheet("S1")]),
        current_path="no-such-book.xlsx", ok_fn=failing if which == "ok" else None,
        fail_fn=failing if which == "fail" else None,
        fail_exc_fn=lambda e: calls.append(e) or "exc-returned", log_fn=None)
    assert calls == [which, raised] and out == "exc-returned"


def test_a_failing_fail_exc_fn_reaches_the_caller():
    def fail_exc_fn(error):
        raise Boom("from fail_exc_fn")

    with pytest.raises(Boom, match="from fail_exc_fn"):
        plotlens.inspect_charts({}, doc=StandInDoc(fail={"Sheets": ValueError("x")}),
                                current_path="x", ok_fn=None, fail_fn=None,
                                fail_exc_fn=fail_exc_fn, log_fn=None)


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)], ids=["interrupt", "exit"])
@pytest.mark.parametrize("where", ["Sheets", "getCharts", "ok_fn"])
def test_interrupt_and_exit_pass_every_guard_without_a_callback(error, where):
    calls = []
    sheet = StandInSheet("S1", fail={"getCharts": error} if where == "getCharts" else None)
    doc = StandInDoc([sheet], fail={"Sheets": error} if where == "Sheets" else None)

    def ok_fn(**kw):
        calls.append("ok")
        if where == "ok_fn":
            raise error

    with pytest.raises(type(error)):
        plotlens.inspect_charts({}, doc=doc, current_path="x", ooxml_charts=[], ok_fn=ok_fn,
                                fail_fn=lambda *a: calls.append("fail"),
                                fail_exc_fn=lambda e: calls.append("exc"), log_fn=calls.append)
    assert calls == (["ok"] if where == "ok_fn" else [])


@pytest.mark.parametrize("call", [
    lambda f, kw: f({}, **{k: v for k, v in kw.items() if k != "log_fn"}),
    lambda f, kw: f({}, **{k: v for k, v in kw.items() if k != "doc"}),
    lambda f, kw: f({}, None, **{k: v for k, v in kw.items() if k != "doc"}),
    lambda f, kw: f({}, **kw, extra=1),
    lambda f, kw: f(**kw),
], ids=["no-log_fn", "no-doc", "doc-by-position", "unknown-keyword", "no-payload"])
def test_argument_errors_call_no_callback(call):
    calls = []
    kw = dict(doc=StandInDoc(), current_path="x", ok_fn=lambda **k: calls.append("ok"),
              fail_fn=lambda *a: calls.append("fail"), fail_exc_fn=lambda e: calls.append("exc"),
              log_fn=calls.append)
    with pytest.raises(TypeError):
        call(plotlens.inspect_charts, kw)
    assert calls == []


def test_ooxml_charts_defaults_to_reading_current_path(book):
    path, doc = book
    out = []
    plotlens.inspect_charts({"sheet": "Лист 2"}, doc=doc, current_path=str(path),
                            ok_fn=lambda **kw: out.append(kw), fail_fn=None, fail_exc_fn=None,
                            log_fn=None)
    assert out[0]["ooxmlCharts"] == plotlens.inspect_ooxml_charts(str(path))
