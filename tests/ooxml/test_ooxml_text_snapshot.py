"""Records of committed office-saved charts, compared exactly with their types, and the same
workbook saved again by the office."""
import copy
import importlib.util

import plotlens
import pytest

from ooxml_text_typed import typed

# The keys filled by the legend, title, axis-title and value-axis sections, in record order.
KEYS = ["file", "xAxisLabels", "axisTitles", "legend", "title", "plotAreaLayout", "valueAxes"]

OFFICE_SAVED = [
    {"file": "xl/charts/chart1.xml",
     "xAxisLabels": {"explicitRotation": -45.0, "majorTickMark": "none", "minorTickMark": "none"},
     "axisTitles": {"x": {"text": "Month",
                          "style": {"fontSizePt": 10.0,
                                    "bold": True,
                                    "fontName": "Calibri",
                                    "color": {"type": "srgb", "value": "000000"}}},
                    "secondaryX": {"text": "Month",
                                   "style": {"fontSizePt": 10.0,
                                             "bold": True,
                                             "fontName": "Calibri",
                                             "color": {"type": "srgb", "value": "000000"}}},
                    "y": {"text": "Amount",
                          "style": {"fontSizePt": 10.0,
                                    "bold": True,
                                    "fontName": "Calibri",
                                    "color": {"type": "srgb", "value": "000000"}}},
                    "secondaryY": {"text": "Margin",
                                   "style": {"fontSizePt": 10.0,
                                             "bold": True,
                                             "fontName": "Calibri",
                                             "color": {"type": "srgb", "value": "000000"}}}},
     "legend": {"present": True, "position": "b"},
     "title": {"text": "Sales by month",
               "style": {"fontSizePt": 14.0,
                         "bold": True,
                         "fontName": "Arial",
                         "color": {"type": "srgb", "value": "c00000"}}},
     "plotAreaLayout": {"layoutTarget": "inner",
                        "xMode": "edge",
                        "yMode": "edge",
                        "x": 0.1,
                        "y": 0.15,
                        "w": 0.749933333333333,
                        "h": 0.599866666666667},
     "valueAxes": [{"min": 0.0,
                    "max": 100.0,
                    "majorUnit": 20.0,
                    "minorUnit": 5.0,
                    "id": 9098261,
                    "position": "l",
                    "majorTickMark": "none",
                    "minorTickMark": "none",
                    "majorGridlines": True,
                    "minorGridlines": False,
                    "line": {"present": True,
                             "noFill": False,
                             "widthPt": 0.7370078740157481,
                             "color": {"type": "srgb", "value": "878787"}}},
                   {"min": 0.0,
                    "max": 0.5,
                    "majorUnit": 0.1,
                    "id": 10731330,
                    "position": "r",
                    "majorTickMark": "none",
                    "minorTickMark": "none",
                    "majorGridlines": False,
                    "minorGridlines": False,
                    "line": {"present": True,
                             "noFill": False,
                             "widthPt": 0.7370078740157481,
                             "color": {"type": "srgb", "value": "878787"}}}]},
    {"file": "xl/charts/chart2.xml",
     "xAxisLabels": {},
     "axisTitles": {"y": {"text": "Costs",
                          "style": {"fontSizePt": 10.0,
                                    "bold": True,
                                    "fontName": "Calibri",
                                    "color": {"type": "srgb", "value": "000000"}}}},
     "legend": {"present": False},
     "title": {"text": "Costs against sales",
               "style": {"fontSizePt": 18.0,
                         "bold": True,
                         "fontName": "Calibri",
                         "color": {"type": "srgb", "value": "000000"}}},
     "valueAxes": [{"min": 30.0,
                    "max": 90.0,
                    "id": 56928928,
                    "position": "b",
                    "majorTickMark": "none",
                    "minorTickMark": "none",
                    "majorGridlines": True,
                    "minorGridlines": False,
                    "line": {"present": True,
                             "noFill": False,
                             "widthPt": 0.7370078740157481,
                             "color": {"type": "srgb", "value": "878787"}}},
                   {"majorUnit": 10.0,
                    "id": 89450754,
                    "position": "l",
                    "majorTickMark": "none",
                    "minorTickMark": "none",
                    "majorGridlines": True,
                    "minorGridlines": False,
                    "line": {"present": True,
                             "noFill": False,
                             "widthPt": 0.7370078740157481,
                             "color": {"type": "srgb", "value": "878787"}}}]},
    {"file": "xl/charts/chart3.xml",
     "xAxisLabels": {"explicitRotation": None, "majorTickMark": "none", "minorTickMark": "none"},
     "axisTitles": {},
     "legend": {"present": True,
                "position": "r",
                "layout": {"xMode": "edge",
                           "yMode": "edge",
                           "x": 0.8,
                           "y": 0.05,
                           "w": 0.18,
                           "h": 0.2}},
     "valueAxes": [{"id": 36345477,
                    "position": "l",
                    "majorTickMark": "none",
                    "minorTickMark": "none",
                    "majorGridlines": True,
                    "minorGridlines": False,
                    "line": {"present": True,
                             "noFill": False,
                             "widthPt": 0.7370078740157481,
                             "color": {"type": "srgb", "value": "878787"}}}]},
]


def own_keys(records):
    return [{k: v for k, v in r.items() if k in KEYS} for r in records]


def test_committed_office_package(fixtures_dir):
    records = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml_text/charts_office.xlsx")
    assert typed(own_keys(records)) == typed(OFFICE_SAVED)


def test_committed_openpyxl_package_in_default_namespace(fixtures_dir):
    # openpyxl writes the chart vocabulary as the default namespace and keeps its own layout
    # modes and widths, which the office rewrites.
    first = plotlens.inspect_ooxml_charts(fixtures_dir / "ooxml_text/charts_openpyxl.xlsx")[0]
    assert typed(first["plotAreaLayout"]) == typed(
        {"layoutTarget": "inner", "xMode": "edge", "yMode": "edge", "wMode": "factor",
         "hMode": "factor", "x": 0.1, "y": 0.15, "w": 0.75, "h": 0.6})
    assert typed(first["axisTitles"]) == typed(
        {"x": {"text": "Month", "style": {}}, "y": {"text": "Margin", "style": {}}})
    assert [(a["id"], a.get("min"), a.get("max")) for a in first["valueAxes"]] == [
        (100, 0.0, 100.0), (200, 0.0, 0.5)]


def without_axis_ids(records):
    for r in records:
        for axis in r["valueAxes"]:
            assert type(axis.pop("id")) is int
    return records


@pytest.fixture(scope="module")
def make_fixtures(fixtures_dir):
    spec = importlib.util.spec_from_file_location(
        "ooxml_text_make_fixtures", fixtures_dir / "ooxml_text/make_fixtures.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_resaved_by_office(make_fixtures, tmp_path):
    # A fresh office process, as the snapshot was made: one that has saved other workbooks
    # before numbers the chart parts on from there. It picks new axis identifiers on every
    # save; everything else must match.
    make_fixtures.build(tmp_path / "charts.xlsx")
    target = tmp_path / "resaved.xlsx"
    make_fixtures.office_save(tmp_path / "charts.xlsx", target)
    records = own_keys(plotlens.inspect_ooxml_charts(str(target)))
    expected = copy.deepcopy(OFFICE_SAVED)
    assert typed(without_axis_ids(records)) == typed(without_axis_ids(expected))
