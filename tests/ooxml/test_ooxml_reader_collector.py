"""inspect_ooxml_charts and the host's garbage collector: paused while the records are built, and
left as the caller had it however the call ends."""
import gc

import pytest

from ooxml_pkg import chart_space, write_package


@pytest.fixture(params=[True, False], ids=["collector-on", "collector-off"])
def collector(request):
    """The collector's state before the call; the test's own state is put back afterwards."""
    was = gc.isenabled()
    (gc.enable if request.param else gc.disable)()
    yield request.param
    (gc.enable if was else gc.disable)()


def broken_drawing_package(path):
    # A drawing that does not parse is logged while the chart records are still to be built.
    return write_package(path, {
        "xl/drawings/drawing1.xml": "<broken",
        "xl/charts/chart1.xml": chart_space(),
    })


def test_paused_during_the_call_and_restored_after_success(plotlens, fixtures_dir, tmp_path, collector):
    seen = []
    records = plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx"),
                                            log_fn=lambda line: seen.append(gc.isenabled()))
    assert [set(r) >= {"file", "series"} for r in records] == [True]
    assert seen == [False]
    assert gc.isenabled() is collector

    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml_all_kinds" / "all_kinds.xlsx")
    assert records and not any("error" in r for r in records)
    assert gc.isenabled() is collector


def raising(exc):
    def log_fn(line):
        raise exc

    return log_fn


@pytest.mark.parametrize("exc", [LookupError("log down"), KeyboardInterrupt(), SystemExit(3)],
                         ids=["error", "interrupt", "exit"])
def test_restored_after_a_call_that_raises(plotlens, tmp_path, collector, exc):
    with pytest.raises(type(exc)):
        plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx"), log_fn=raising(exc))
    assert gc.isenabled() is collector


def test_restored_when_the_path_is_refused(plotlens, collector):
    with pytest.raises(TypeError):
        plotlens.inspect_ooxml_charts(object())
    assert gc.isenabled() is collector
