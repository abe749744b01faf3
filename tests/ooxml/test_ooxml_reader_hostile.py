"""Hostile packages: each failure lands where it belongs (chart error record, drawing log line,
package log line) and the call returns."""
import zipfile

import pytest

from ooxml_pkg import (chart_space, drawing, frame, patch_entry, rels, two_cell, write_large_entry,
                       write_package)

PACKAGE_PREFIX = "[OOXML CHART INSPECT] failed: "
DRAWING_PREFIX = "[OOXML DRAWING INSPECT] "
CHART1 = "xl/charts/chart1.xml"
OVER_LIMIT = (256 << 20) + 1

LAUGHS = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
          + "".join(f'<!ENTITY lol{i} "{("&lol" + (str(i - 1) if i > 1 else "") + ";") * 10}">' for i in range(1, 10))
          + ']><lolz>&lol9;</lolz>')


def deep(n):
    return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">" + \
        "<c:chart>" * n + "</c:chart>" * n + "</c:chartSpace>"


def flip_stored_byte(path, name, marker=b"c:chart>"):
    data = bytearray(path.read_bytes())
    at = data.index(marker)
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


def records(plotlens, path, log):
    return {r["file"]: r for r in plotlens.inspect_ooxml_charts(path, log_fn=log)}


@pytest.fixture
def secret(tmp_path):
    p = tmp_path / "secret.txt"
    p.write_text("TOP-SECRET")
    return p


@pytest.mark.parametrize("case", ["laughs", "external-entity", "external-dtd", "plain-doctype",
                                  "crc", "over-limit", "corrupt-deflate", "encrypted"])
def test_a_hostile_chart_part_becomes_its_error_record(plotlens, tmp_path, log, secret, case):
    path = tmp_path / "book.xlsx"
    good = {"xl/charts/chart2.xml": chart_space()}
    if case == "laughs":
        write_package(path, {CHART1: LAUGHS, **good})
    elif case == "external-entity":
        write_package(path, {CHART1: f'<!DOCTYPE a [<!ENTITY s SYSTEM "{secret.as_uri()}">]><a>&s;</a>', **good})
    elif case == "external-dtd":
        write_package(path, {CHART1: f'<!DOCTYPE a SYSTEM "{secret.as_uri()}"><a/>', **good})
    elif case == "plain-doctype":
        write_package(path, {CHART1: "<!DOCTYPE chartSpace>" + chart_space().split("?>", 1)[1], **good})
    elif case == "crc":
        write_package(path, {CHART1: chart_space(), **good}, zipfile.ZIP_STORED)
        flip_stored_byte(path, CHART1)
    elif case == "over-limit":
        write_large_entry(path, CHART1, OVER_LIMIT, other_parts=good)
    elif case == "corrupt-deflate":
        write_package(path, {CHART1: chart_space("<c:title/>" * 200), **good})
        data = bytearray(path.read_bytes())
        start = data.index(b"chart1.xml") + len(b"chart1.xml")
        data[start + 10:start + 60] = b"\xff" * 50
        path.write_bytes(bytes(data))
    elif case == "encrypted":
        write_package(path, {CHART1: chart_space(), **good})
        patch_entry(path, CHART1, set_flags=0x1)
    got = records(plotlens, path, log)
    assert list(got[CHART1]) == ["file", "error"], got[CHART1]
    assert "TOP-SECRET" not in got[CHART1]["error"]
    assert "error" not in got["xl/charts/chart2.xml"]
    assert log == []


def test_refusal_names_the_size_limit(plotlens, tmp_path, log):
    path = write_large_entry(tmp_path / "book.xlsx", CHART1, OVER_LIMIT)
    (record,) = plotlens.inspect_ooxml_charts(path, log_fn=log)
    assert "exceeds 268435456 bytes" in record["error"]


def test_deep_nesting_in_chart_and_drawing_parts_returns(plotlens, tmp_path, log):
    path = write_package(tmp_path / "book.xlsx", {
        "xl/drawings/drawing1.xml": drawing(two_cell(frame("rId1")) + "<xdr:sp>" * 100_000 + "</xdr:sp>" * 100_000),
        "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", "../charts/chart2.xml")),
        CHART1: deep(100_000),
        "xl/charts/chart2.xml": chart_space(),
    })
    got = records(plotlens, path, log)
    assert set(got) == {CHART1, "xl/charts/chart2.xml"}
    assert got["xl/charts/chart2.xml"]["drawing"]["shapeName"] == "Chart 1"
    assert log == []


@pytest.mark.parametrize("case", ["laughs", "over-limit", "crc"])
def test_a_hostile_drawing_part_is_its_log_line(plotlens, tmp_path, log, case):
    path = tmp_path / "book.xlsx"
    name = "xl/drawings/drawing1.xml"
    others = {"xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", "../charts/chart1.xml")),
              CHART1: chart_space()}
    if case == "laughs":
        write_package(path, {name: LAUGHS, **others})
    elif case == "over-limit":
        write_large_entry(path, name, OVER_LIMIT, other_parts=others)
    else:
        write_package(path, {name: drawing(two_cell(frame("rId1"))), **others}, zipfile.ZIP_STORED)
        flip_stored_byte(path, name, b"xdr:wsDr")
    got = records(plotlens, path, log)
    assert got[CHART1]["drawing"] is None and "error" not in got[CHART1]
    assert len(log) == 1 and log[0].startswith(f"{DRAWING_PREFIX}{name}: ")


def test_hostile_workbook_parts_only_lose_the_sheet_name(plotlens, tmp_path, log):
    path = write_package(tmp_path / "book.xlsx", {
        "xl/workbook.xml": LAUGHS,
        "xl/drawings/drawing1.xml": drawing(two_cell(frame("rId1"))),
        "xl/drawings/_rels/drawing1.xml.rels": rels(("rId1", "../charts/chart1.xml")),
        CHART1: chart_space(),
    })
    assert records(plotlens, path, log)[CHART1]["drawing"]["sheetName"] is None
    assert log == []


def test_a_name_flagged_utf8_that_is_not_is_a_package_failure(plotlens, tmp_path, log):
    path = write_package(tmp_path / "book.xlsx", {CHART1: chart_space(), "xl/charts/chart\u00e9.xml": chart_space()})
    patch_entry(path, "xl/charts/chart\u00e9.xml", raw_name=b"xl/charts/chart\xff\xfe.xml")
    assert plotlens.inspect_ooxml_charts(path, log_fn=log) == []
    assert len(log) == 1 and log[0].startswith(PACKAGE_PREFIX)


@pytest.mark.parametrize("raw, clear_utf8, want", [
    (b"xl/charts/chart\x82.xml", True, "xl/charts/chart\u00e9.xml"),  # code page 437
    (b"xl/charts/chart\xc3\xa9.xml", True, "xl/charts/chart\u251c\u2310.xml"),  # UTF-8 bytes, no flag
    (b"xl/charts/chart\xc3\xa9.xml", False, "xl/charts/chart\u00e9.xml"),
], ids=["cp437", "unflagged-utf8-bytes", "flagged-utf8"])
def test_entry_name_decoding(plotlens, tmp_path, log, raw, clear_utf8, want):
    placeholder = "xl/charts/chart" + "Q" * (len(raw) - len("xl/charts/chart.xml")) + ".xml"
    path = write_package(tmp_path / "book.xlsx", {placeholder: chart_space()})
    patch_entry(path, placeholder, raw_name=raw, set_flags=0 if clear_utf8 else 0x800,
                clear_flags=0x800 if clear_utf8 else 0)
    assert [r["file"] for r in plotlens.inspect_ooxml_charts(path, log_fn=log)] == [want]
    assert "error" not in plotlens.inspect_ooxml_charts(path)[0]
    assert log == []


def test_a_repeated_entry_name_is_listed_twice_and_reads_the_last(plotlens, tmp_path, log):
    path = tmp_path / "book.xlsx"
    with pytest.warns(UserWarning, match="Duplicate name"):
        with zipfile.ZipFile(path, "w") as z:
            z.writestr(CHART1, chart_space())
            z.writestr(CHART1, "<broken")
    got = plotlens.inspect_ooxml_charts(path, log_fn=log)
    assert [list(r) for r in got] == [["file", "error"], ["file", "error"]]
    assert log == []
