"""inspect_ooxml_charts and the host's garbage collector: paused while the module builds the records,
the host's own setting in force wherever host code runs, and the host's latest setting after the call
however it ends."""
import codecs
import gc
import sys
import threading

import pytest

from ooxml_pkg import chart_space, write_package
from standins import Doc


@pytest.fixture(params=[True, False], ids=["collector-on", "collector-off"])
def collector(request):
    """The collector's state before the call; the test's own state is put back afterwards."""
    was = gc.isenabled()
    (gc.enable if request.param else gc.disable)()
    yield request.param
    (gc.enable if was else gc.disable)()


def toggle(collector):
    """Switches the collector to the opposite of the host's setting before the call."""
    (gc.disable if collector else gc.enable)()


class ReadWatch:
    """The collections that ran inside the reader's call while no host code did. Armed from inside
    log_fn: the caller's frame, suspended in the reader's call, is then known, and a collection that
    interrupts that very frame at that very instruction was started by the module's own work. A
    threshold of 1 makes the collector run at every container the reader makes while it is on."""

    def __init__(self):
        self.caller = None
        self.lasti = None
        self.during_read = []

    def arm(self):
        if self.caller is None:
            self.caller = sys._getframe(2)
            self.lasti = self.caller.f_lasti

    def __call__(self, phase, info):
        interrupted = sys._getframe(1)
        if phase == "start" and interrupted is self.caller and interrupted.f_lasti == self.lasti:
            self.during_read.append(info["generation"])


@pytest.fixture
def watch():
    thresholds = gc.get_threshold()
    w = ReadWatch()
    gc.callbacks.append(w)
    gc.set_threshold(1)
    yield w
    gc.set_threshold(*thresholds)
    gc.callbacks.remove(w)


def broken_drawing_package(path, charts=1):
    # A drawing that does not parse is logged while the chart records are still to be built.
    parts = {"xl/drawings/drawing1.xml": "<broken"}
    parts.update({f"xl/charts/chart{i}.xml": chart_space() for i in range(1, charts + 1)})
    return write_package(path, parts)


def test_paused_during_the_call_and_restored_after_success(plotlens, fixtures_dir, tmp_path, collector):
    seen = []
    records = plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx"),
                                            log_fn=lambda line: seen.append(gc.isenabled()))
    assert [set(r) >= {"file", "series"} for r in records] == [True]
    assert seen == [collector]
    assert gc.isenabled() is collector

    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml_all_kinds" / "all_kinds.xlsx")
    assert records and not any("error" in r for r in records)
    assert gc.isenabled() is collector


def test_log_fn_switching_the_collector_is_what_stays(plotlens, tmp_path, collector, watch):
    # log_fn sees the host's setting and its switch holds after the call; the pause, back once
    # log_fn returns, keeps the collector off the chart records built after it.
    seen = []

    def log_fn(line):
        watch.arm()
        seen.append(gc.isenabled())
        toggle(collector)

    records = plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx", charts=20),
                                            log_fn=log_fn)
    assert len(records) == 20 and not any("error" in r for r in records)
    assert seen == [collector]
    assert gc.isenabled() is not collector
    assert watch.during_read == []


def test_another_thread_switching_the_collector_during_log_fn(plotlens, tmp_path, collector, watch):
    # The other thread runs while log_fn waits, so its switch lands inside the read, for certain.
    entered, switched = threading.Event(), threading.Event()

    def other_thread():
        if entered.wait(60):
            toggle(collector)
            switched.set()

    def log_fn(line):
        watch.arm()
        entered.set()
        switched.wait(60)

    t = threading.Thread(target=other_thread)
    t.start()
    try:
        plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx", charts=20),
                                      log_fn=log_fn)
    finally:
        entered.set()
        t.join()
    assert switched.is_set()
    assert gc.isenabled() is not collector
    assert watch.during_read == []


def raising(exc, switch=None):
    def log_fn(line):
        if switch:
            switch()
        raise exc

    return log_fn


@pytest.mark.parametrize("exc", [LookupError("log down"), KeyboardInterrupt(), SystemExit(3)],
                         ids=["error", "interrupt", "exit"])
def test_restored_after_a_call_that_raises(plotlens, tmp_path, collector, exc):
    with pytest.raises(type(exc)):
        plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx"), log_fn=raising(exc))
    assert gc.isenabled() is collector


@pytest.mark.parametrize("collector", [True], ids=["collector-on"], indirect=True)
@pytest.mark.parametrize("exc", [LookupError("log down"), KeyboardInterrupt()], ids=["error", "interrupt"])
def test_a_raising_log_fn_keeps_its_own_switch(plotlens, tmp_path, collector, exc):
    with pytest.raises(type(exc)):
        plotlens.inspect_ooxml_charts(broken_drawing_package(tmp_path / "book.xlsx"),
                                      log_fn=raising(exc, gc.disable))
    assert not gc.isenabled()


def test_restored_when_the_path_is_refused(plotlens, collector):
    with pytest.raises(TypeError):
        plotlens.inspect_ooxml_charts(object())
    assert gc.isenabled() is collector


@pytest.fixture
def host_codec():
    """A codec of the host's own, found by its search function, whose decoding notes the collector."""
    seen = []

    def decode(data, errors="strict"):
        seen.append(gc.isenabled())
        return bytes(data).decode("latin-1"), len(data)

    def search(name):
        if name == "x_plotlens_collector":
            return codecs.CodecInfo(name=name, encode=None, decode=decode)
        return None

    codecs.register(search)
    yield seen
    codecs.unregister(search)


@pytest.mark.parametrize("collector", [True], ids=["collector-on"], indirect=True)
def test_a_host_codec_runs_with_the_hosts_setting(plotlens, tmp_path, collector, host_codec):
    xml = chart_space().replace('encoding="UTF-8"', 'encoding="x-plotlens-collector"')
    path = write_package(tmp_path / "book.xlsx", {"xl/charts/chart1.xml": xml})
    [record] = plotlens.inspect_ooxml_charts(path)
    assert "error" not in record
    assert host_codec and set(host_codec) == {True}
    assert gc.isenabled()


@pytest.mark.parametrize("collector", [True], ids=["collector-on"], indirect=True)
def test_inspect_charts_reading_the_package_itself(plotlens, tmp_path, collector):
    # ooxml_charts None: inspect_charts runs the same reader on current_path.
    seen, reports = [], []

    def log_fn(line):
        seen.append(gc.isenabled())
        gc.disable()

    plotlens.inspect_charts({}, doc=Doc(), current_path=str(broken_drawing_package(tmp_path / "book.xlsx")),
                            ooxml_charts=None, ok_fn=lambda **kw: reports.append(kw), fail_fn=None,
                            fail_exc_fn=None, log_fn=log_fn)
    assert [len(r["ooxmlCharts"]) for r in reports] == [1]
    assert seen == [True]
    assert not gc.isenabled()
