"""inspect_ooxml_charts: paths, the archive, chart part selection and order, the record frame,
chart-level and package-level failures, and log_fn."""
import os
import pathlib
import zipfile

import pytest

from ooxml_pkg import chart_package, chart_space, drawing, frame, rels, two_cell, write_package

PACKAGE_PREFIX = "[OOXML CHART INSPECT] failed: "
FRAME_KEYS = ["file", "drawing", "xAxisLabels", "barCharts", "lineCharts", "series", "axisTitles",
              "chartFormat"]


class Falsy:
    """A callable that counts as false: the reader must never call it."""

    calls = 0

    def __bool__(self):
        return False

    def __call__(self, line):
        Falsy.calls += 1


def open_fds():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("make", [
    lambda d: d / "missing.xlsx",
    lambda d: str(d / "missing.xlsx"),
    lambda d: str(d / "file.txt" / "below-a-file.xlsx"),
    lambda d: str(d / "nul\0name.xlsx"),
], ids=["path-object", "text", "below-a-file", "embedded-nul"])
def test_nothing_at_the_path_gives_an_empty_list_silently(plotlens, tmp_path, log, make):
    (tmp_path / "file.txt").write_text("x")
    assert plotlens.inspect_ooxml_charts(make(tmp_path), log_fn=log) == []
    assert log == []


@pytest.mark.parametrize("bad", [None, 12, b"book.xlsx"], ids=["none", "int", "bytes"])
def test_a_path_of_the_wrong_type_raises_before_any_guard(plotlens, log, bad):
    with pytest.raises(TypeError):
        plotlens.inspect_ooxml_charts(bad, log_fn=log)
    assert log == []


def test_a_path_too_long_for_the_file_system_raises(plotlens, tmp_path, log):
    with pytest.raises(OSError, match="Errno 36"):
        plotlens.inspect_ooxml_charts(str(tmp_path / ("x" * 300)), log)
    assert log == []


class PathLike:
    def __init__(self, p):
        self.p = p

    def __fspath__(self):
        return self.p


@pytest.mark.parametrize("wrap", [str, pathlib.Path, PathLike], ids=["text", "path", "fspath"])
def test_path_forms_and_positional_log_fn(plotlens, tmp_path, log, wrap):
    path = chart_package(tmp_path / "book.xlsx", chart_space())
    records = plotlens.inspect_ooxml_charts(wrap(str(path)), log)
    assert [r["file"] for r in records] == ["xl/charts/chart1.xml"]
    assert log == []


@pytest.mark.parametrize("content", [
    b"not a zip archive",
    b"",
    "zip-cut",
], ids=["text-file", "empty-file", "truncated"])
def test_a_file_that_is_no_archive_is_one_package_failure(plotlens, tmp_path, log, content):
    path = tmp_path / "book.xlsx"
    if content == "zip-cut":
        chart_package(path, chart_space(), chart_space())
        data = path.read_bytes()
        path.write_bytes(data[: len(data) - 30])  # the end of central directory is gone
    else:
        path.write_bytes(content)
    assert plotlens.inspect_ooxml_charts(path, log_fn=log) == []
    assert len(log) == 1 and log[0].startswith(PACKAGE_PREFIX)


def test_a_directory_is_one_package_failure_with_the_hosts_text(plotlens, tmp_path, log):
    assert plotlens.inspect_ooxml_charts(tmp_path, log_fn=log) == []
    assert log == [f"{PACKAGE_PREFIX}[Errno 21] Is a directory: {str(tmp_path)!r}"]


def test_package_failure_with_log_fn_unset_or_false(plotlens, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"junk")
    for log_fn in (None, False, Falsy()):
        assert plotlens.inspect_ooxml_charts(path, log_fn=log_fn) == []
    assert plotlens.inspect_ooxml_charts(path) == []
    assert Falsy.calls == 0


def test_package_without_charts(plotlens, tmp_path, log):
    path = write_package(tmp_path / "book.xlsx", {"xl/workbook.xml": "<workbook/>", "xl/charts/": ""})
    assert plotlens.inspect_ooxml_charts(path, log_fn=log) == []
    assert log == []


def test_chart_parts_are_selected_by_name_and_sorted_by_code_point(plotlens, tmp_path, log):
    names = ["xl/charts/chart2.xml", "xl/charts/chart10.xml", "xl/charts/chartEx1.xml",
             "xl/charts/chart1.xml", "xl/charts/style1.xml", "xl/charts/colors1.xml",
             "xl/charts/Chart3.xml", "xl/charts/chart4.XML", "xl/charts/_rels/chart1.xml.rels",
             "xl/charts/chart5.xml.rels", "xl/chartsheets/chart6.xml", "XL/charts/chart7.xml",
             "xl/charts/chart\u00e9.xml"]
    path = write_package(tmp_path / "book.xlsx", {n: chart_space() for n in names})
    files = [r["file"] for r in plotlens.inspect_ooxml_charts(path, log_fn=log)]
    assert files == ["xl/charts/chart1.xml", "xl/charts/chart10.xml", "xl/charts/chart2.xml",
                     "xl/charts/chartEx1.xml", "xl/charts/chart\u00e9.xml"]
    assert log == []


def test_record_frame_and_chart_format(plotlens, tmp_path, log):
    path = write_package(tmp_path / "book.xlsx", {
        "xl/drawings/drawing1.xml": drawing(two_cell(frame("rId1"))),
        "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", "../charts/chart1.xml")),
        "xl/charts/chart1.xml": chart_space(),
        "xl/charts/chart2.xml": chart_space(),
    })
    anchored, loose = plotlens.inspect_ooxml_charts(path, log_fn=log)
    for record in (anchored, loose):
        assert list(record)[: len(FRAME_KEYS)] == FRAME_KEYS
    assert anchored["file"] == "xl/charts/chart1.xml"
    assert anchored["drawing"]["drawingFile"] == "xl/drawings/drawing1.xml"
    assert anchored["chartFormat"] is None
    assert loose["file"] == "xl/charts/chart2.xml"
    assert loose["drawing"] is None
    assert loose["chartFormat"] == "classic"
    assert log == []


def test_records_are_fresh_for_each_call(plotlens, tmp_path):
    path = chart_package(tmp_path / "book.xlsx", chart_space())
    first = plotlens.inspect_ooxml_charts(path)
    first[0]["series"].append("changed")
    assert plotlens.inspect_ooxml_charts(path)[0]["series"] == []


@pytest.mark.parametrize("bad_xml", [
    "<c:chartSpace",
    "<chartSpace></chart>",
    "",
    "<a/><b/>",
], ids=["unclosed", "mismatched", "empty", "two-roots"])
def test_a_malformed_chart_part_becomes_an_error_record_in_place(plotlens, tmp_path, log, bad_xml):
    path = chart_package(tmp_path / "book.xlsx", chart_space(), bad_xml, chart_space())
    records = plotlens.inspect_ooxml_charts(path, log_fn=log)
    assert [r["file"] for r in records] == [f"xl/charts/chart{i}.xml" for i in (1, 2, 3)]
    assert list(records[1]) == ["file", "error"]
    assert isinstance(records[1]["error"], str) and records[1]["error"]
    assert records[0]["drawing"] is None and records[2]["chartFormat"] == "classic"
    assert log == []


def test_chart_part_in_a_single_byte_encoding_of_the_host(plotlens, tmp_path):
    xml = chart_space("<c:title/>").replace('encoding="UTF-8"', 'encoding="cp1252"')
    path = write_package(tmp_path / "book.xlsx", {
        "xl/charts/chart1.xml": xml.encode("cp1252"),
        "xl/charts/chart2.xml": xml.replace("cp1252", "shift_jis").encode(),
        "xl/charts/chart3.xml": xml.replace("cp1252", "no-such-codec").encode(),
    })
    ok, multi_byte, unknown = plotlens.inspect_ooxml_charts(path)
    assert "error" not in ok
    assert "error" in multi_byte and "error" in unknown


def test_log_fn_that_raises_on_a_drawing_failure_ends_the_pass_as_a_package_failure(plotlens, tmp_path):
    path = write_package(tmp_path / "book.xlsx", {
        "xl/drawings/drawing1.xml": "<broken",
        "xl/charts/chart1.xml": chart_space(),
    })
    lines = []

    def log_fn(line):
        lines.append(line)
        if len(lines) == 1:
            raise ValueError("log refused")

    assert plotlens.inspect_ooxml_charts(path, log_fn=log_fn) == []
    assert lines[0].startswith("[OOXML DRAWING INSPECT] xl/drawings/drawing1.xml: ")
    assert lines[1:] == [PACKAGE_PREFIX + "log refused"]


def test_log_fn_that_raises_on_the_package_failure_reaches_the_caller(plotlens, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"junk")

    def log_fn(line):
        raise LookupError("log down")

    with pytest.raises(LookupError, match="log down"):
        plotlens.inspect_ooxml_charts(path, log_fn=log_fn)


def interrupting_log(kind):
    def log_fn(line):
        if kind == "raise":
            raise KeyboardInterrupt
        import _thread

        _thread.interrupt_main()  # a Ctrl-C that arrives while the reader works

    return log_fn


@pytest.fixture
def ctrl_c_handler():
    """The interpreter's own Ctrl-C handler: a run started in the background inherits SIGINT
    ignored, and interrupt_main() then does nothing."""
    import signal

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("kind", ["raise", "signal"])
def test_interruption_passes_every_guard_and_closes_the_archive(plotlens, tmp_path, kind,
                                                                ctrl_c_handler):
    path = write_package(tmp_path / "book.xlsx", {
        "xl/drawings/drawing1.xml": "<broken",
        "xl/drawings/drawing2.xml": "<broken",
        "xl/charts/chart1.xml": chart_space(),
    })
    before = open_fds()
    with pytest.raises(KeyboardInterrupt):
        plotlens.inspect_ooxml_charts(path, log_fn=interrupting_log(kind))
    assert open_fds() == before


def test_exit_request_from_log_fn_passes(plotlens, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(b"junk")

    def log_fn(line):
        raise SystemExit(3)

    with pytest.raises(SystemExit):
        plotlens.inspect_ooxml_charts(path, log_fn=log_fn)


def test_the_archive_is_closed_after_each_call(plotlens, tmp_path):
    good = chart_package(tmp_path / "good.xlsx", chart_space(), "<bad")
    junk = tmp_path / "junk.xlsx"
    junk.write_bytes(b"PK\x03\x04 not really")
    before = open_fds()
    for _ in range(20):
        plotlens.inspect_ooxml_charts(good)
        plotlens.inspect_ooxml_charts(junk)
        plotlens.inspect_ooxml_charts(tmp_path)
    assert open_fds() == before


def test_the_package_is_never_written(plotlens, tmp_path):
    path = chart_package(tmp_path / "book.xlsx", chart_space(), "<bad")
    stat = path.stat()
    data = path.read_bytes()
    plotlens.inspect_ooxml_charts(path)
    assert path.read_bytes() == data and path.stat().st_mtime_ns == stat.st_mtime_ns
    assert sorted(p.name for p in tmp_path.iterdir()) == ["book.xlsx"]


def test_stored_and_deflated_entries_read_alike(plotlens, tmp_path):
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2):
        path = write_package(tmp_path / f"book{method}.xlsx", {"xl/charts/chart1.xml": chart_space()}, method)
        assert "error" not in plotlens.inspect_ooxml_charts(path)[0]
