"""Drawing anchors of real packages: openpyxl's (two-cell and its default one-cell anchors) and
the same workbooks saved by the office. Two sheets each hold a chart named "Chart 1"."""
import pytest

# (fixture, [(shape name, sheet name, from point or None for any)] per chart part in order)
TWO_CELL = [("Chart 1", "Data", (4, 180000, 1, 36000)), ("Chart 2", "Data", (4, 0, 18, 0)),
            ("Chart 1", "Лист 2", (3, 0, 2, 0))]
ONE_CELL_SAVED = [("Chart 1", "Data", (4, 0, 1, 0)), ("Chart 2", "Data", (4, 0, 18, 0)),
                  ("Chart 1", "Лист 2", (3, 0, 2, 0))]


def point(p):
    return {"column": p[0], "columnOffset": p[1], "row": p[2], "rowOffset": p[3]}


@pytest.mark.parametrize("name, want", [
    ("charts_two_cell.xlsx", TWO_CELL),
    ("charts_two_cell_office.xlsx", TWO_CELL),
    ("charts_one_cell_office.xlsx", ONE_CELL_SAVED),  # the office writes two-cell anchors
])
def test_anchored_charts(plotlens, fixtures_dir, log, name, want):
    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml" / name, log_fn=log)
    assert [r["file"] for r in records] == [f"xl/charts/chart{i}.xml" for i in (1, 2, 3)]
    got = [(r["drawing"]["shapeName"], r["drawing"]["sheetName"], r["drawing"]["from"]) for r in records]
    assert got == [(shape, sheet, point(frm)) for shape, sheet, frm in want]
    for r in records:
        d = r["drawing"]
        assert r["chartFormat"] is None
        assert d["drawingFile"] == ("xl/drawings/drawing1.xml" if d["sheetName"] == "Data"
                                    else "xl/drawings/drawing2.xml")
        assert d["relationshipId"].startswith("rId")
        assert d["to"]["row"] > d["from"]["row"] and d["to"]["column"] > d["from"]["column"]
    assert log == []


def test_openpyxl_two_cell_end_points(plotlens, fixtures_dir):
    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml" / "charts_two_cell.xlsx")
    assert [r["drawing"]["to"] for r in records] == [point((11, 0, 16, 0)), point((11, 0, 32, 0)),
                                                      point((9, 0, 14, 0))]


def test_openpyxl_one_cell_anchors_give_no_drawing(plotlens, fixtures_dir, log):
    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml" / "charts_one_cell.xlsx", log_fn=log)
    assert [(r["file"], r["drawing"], r["chartFormat"]) for r in records] == [
        (f"xl/charts/chart{i}.xml", None, "classic") for i in (1, 2, 3)]
    assert log == []
