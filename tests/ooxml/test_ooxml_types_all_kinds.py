"""The records of a real workbook with a chart of every kind, as openpyxl wrote it and as the office
saved it again, against their committed snapshots (regenerate both with make_all_kinds.py)."""
import json
import sys

import pytest

import plotlens
from ooxml_records import same

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "fixtures/ooxml_all_kinds"))
from make_all_kinds import PACKAGES, decode, snapshot_of  # noqa: E402


@pytest.mark.parametrize("package", PACKAGES, ids=[p.stem for p in PACKAGES])
def test_records_match_snapshot(package):
    expected = decode(json.loads(snapshot_of(package).read_text(encoding="utf-8")))
    same(plotlens.inspect_ooxml_charts(package), expected)


def test_office_package_has_every_kind():
    records = plotlens.inspect_ooxml_charts(str(PACKAGES[0]))
    assert [r["file"] for r in records] == sorted(f"xl/charts/chart{i}.xml" for i in range(1, 16))
    assert not [r for r in records if "error" in r]
    kinds = {s["kind"] for r in records for s in r["series"]}
    assert kinds == {"bar", "line", "pie", "doughnut", "area"}
    assert {a["is3D"] for r in records for a in r["areaCharts"]} == {False, True}
    assert sum(len(r[k]) for r in records for k in ("scatterCharts", "bubbleCharts", "radarCharts")) == 5
    assert sum(r["view3D"] is not None for r in records) == 3
    # The office writes numeric caches, so every scatter series carries its numbers.
    assert all(s["xValues"] and s["yValues"] for r in records for sc in r["scatterCharts"] for s in sc["series"])
