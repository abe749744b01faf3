"""Categories of each coordinate system's x axis and the legacy axes' scale properties: real
charts built through UNO and an openpyxl workbook loaded in the office, stand-ins for the reads
a real document does not fail."""
import re

import uno
import pytest

from inspect_diagram_support import (Stand, chart_sheet, fails, gives, inspect_one,
                                     with_chart_doc, with_coordinate_systems, with_table_chart)
from inspect_support import run_inspect

AXES = ["XAxis", "YAxis", "SecondaryXAxis", "SecondaryYAxis"]
SCALE_WORDS = re.compile("min|max|step|auto|number|format")


@pytest.fixture(scope="module")
def book(office):
    doc = office.new_calc()
    chart_sheet(doc, "bar", row_headers=True)
    chart_sheet(doc, "xy", diagram="com.sun.star.chart.XYDiagram")
    return doc


def test_categories_of_a_bar_chart(book):
    info = inspect_one(book, "bar")
    # "labelData" comes from the later data completion.
    categories = {k: v for k, v in info["categories"].items() if k != "labelData"}
    assert categories == {"sourceRange": "$bar.$A$2:$A$4", "role": "categories",
                          "data": ["x", "y", "z"], "labelSourceRange": "$bar.$A$1"}
    assert list(categories) == ["sourceRange", "role", "data", "labelSourceRange"]
    assert "categoriesError" not in info
    keys = list(info)
    assert keys.index("diagramSize") < keys.index("categories") < keys.index("legacyAxes")


def test_scatter_chart_has_no_categories(book):
    info = inspect_one(book, "xy")
    assert "categories" not in info and "categoriesError" not in info


def test_legacy_axes_hold_the_scale_properties(book):
    info = inspect_one(book, "bar")
    axes = info["legacyAxes"]
    assert list(axes) == AXES
    table_chart = book.Sheets.getByName("bar").getCharts().getByName("bar")
    diagram = table_chart.getEmbeddedObject().getDiagram()
    for name in AXES:
        axis = getattr(diagram, name)
        listed = [p.Name for p in axis.getPropertySetInfo().getProperties()]
        assert list(axes[name]) == [n for n in listed if SCALE_WORDS.search(n.lower())]
        assert {"Max", "Min", "StepMain", "AutoMax", "NumberFormat"} <= set(axes[name])
        for key, value in axes[name].items():
            assert type(value) in (bool, int, float), (name, key, value)
    assert axes["YAxis"]["Max"] == diagram.YAxis.Max


def test_openpyxl_chart_categories_have_no_label(office, tmp_path):
    from openpyxl import Workbook
    from openpyxl.chart import BarChart, Reference

    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    for row in [["k", "v"], ["p", 1], ["q", 2], ["r", 3]]:
        ws.append(row)
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=4), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=4))
    ws.add_chart(chart, "D2")
    path = tmp_path / "cats.xlsx"
    wb.save(path)
    doc = office.load(path)
    info = run_inspect(doc, current_path=path).charts[0]
    assert info["categories"] == {"sourceRange": "$Data.$A$2:$A$4", "role": "categories",
                                  "data": ["p", "q", "r"]}


ELSEWHERE_VALUES = "$elsewhere.$A$2:$A$4"
ELSEWHERE_LABEL = "$elsewhere.$A$1"


def without_ranges(doc):
    """doc whose bar chart lists no source ranges, so the table fallback of the later data
    completion leaves the categories as the walk wrote them."""
    return with_table_chart(doc, "bar", lambda t: Stand(t, getRanges=gives(())))


def with_categories(book, make):
    """book whose bar chart's x axis holds make(categories): the real categories with source
    ranges on a sheet the document lacks, which the later data completion leaves alone."""

    def away(cats):
        values, label = cats.getValues(), cats.getLabel()
        return Stand(
            cats,
            getValues=gives(Stand(values, getSourceRangeRepresentation=gives(ELSEWHERE_VALUES))),
            getLabel=gives(Stand(label, getSourceRangeRepresentation=gives(ELSEWHERE_LABEL))))

    def system(cs):
        axis = cs.getAxisByDimension(0, 0)
        scale = Stand(axis.getScaleData(), Categories=make(away(axis.getScaleData().Categories)))
        return Stand(cs, getAxisByDimension=gives(Stand(axis, getScaleData=gives(scale))))

    return without_ranges(
        with_coordinate_systems(book, "bar", lambda systems: [system(systems[0])]))


def values_replaced(**members):
    return lambda cats: Stand(cats, getValues=gives(Stand(cats.getValues(), **members)))


def label_replaced(**members):
    return lambda cats: Stand(cats, getLabel=gives(Stand(cats.getLabel(), **members)))


@pytest.mark.parametrize("make, expected", [
    (lambda cats: Stand(cats, getValues=gives(None), getLabel=gives(None)), {}),
    (values_replaced(Role=RuntimeError("role")),
     {"sourceRange": ELSEWHERE_VALUES, "data": ["x", "y", "z"],
      "labelSourceRange": ELSEWHERE_LABEL}),
    (lambda cats: Stand(cats, getValues=fails(RuntimeError("values"))),
     {"valuesError": "values", "labelSourceRange": ELSEWHERE_LABEL}),
    (values_replaced(getSourceRangeRepresentation=fails(RuntimeError("range"))),
     {"sourceRangeError": "range", "role": "categories", "data": ["x", "y", "z"],
      "labelSourceRange": ELSEWHERE_LABEL}),
    (values_replaced(getData=gives(None)),
     {"sourceRange": ELSEWHERE_VALUES, "role": "categories",
      "dataError": "'NoneType' object is not iterable", "labelSourceRange": ELSEWHERE_LABEL}),
    # Items stay as delivered: numbers, texts and nulls for empty cells.
    (values_replaced(getData=gives((1.5, None, "t"))),
     {"sourceRange": ELSEWHERE_VALUES, "role": "categories", "data": [1.5, None, "t"],
      "labelSourceRange": ELSEWHERE_LABEL}),
    (lambda cats: Stand(cats, getLabel=fails(RuntimeError("label"))),
     {"sourceRange": ELSEWHERE_VALUES, "role": "categories", "data": ["x", "y", "z"],
      "labelError": "label"}),
    (label_replaced(getSourceRangeRepresentation=fails(RuntimeError("label range"))),
     {"sourceRange": ELSEWHERE_VALUES, "role": "categories", "data": ["x", "y", "z"],
      "labelSourceRangeError": "label range"}),
], ids=["no-sequences", "role-fails", "values-fail", "source-range-fails", "data-none",
        "data-items", "label-fails", "label-range-fails"])
def test_categories_record(book, make, expected):
    info = inspect_one(with_categories(book, make), "bar")
    assert info["categories"] == expected
    assert list(info["categories"]) == list(expected)
    assert "categoriesError" not in info
    assert len(info["series"]) == 2


@pytest.mark.parametrize("system, error", [
    (lambda cs: Stand(cs, getAxisByDimension=gives(None)), None),
    (lambda cs: Stand(cs, getAxisByDimension=gives(Stand(
        None, getScaleData=gives(Stand(None, Categories=None))))), None),
    (lambda cs: Stand(cs, getAxisByDimension=fails(RuntimeError("no axis"))), "no axis"),
    (lambda cs: Stand(cs, getAxisByDimension=gives(Stand(None))), "getScaleData"),
], ids=["axis-none", "categories-none", "axis-fails", "scale-data-missing"])
def test_categories_absent_or_failing(book, system, error):
    info = inspect_one(without_ranges(with_coordinate_systems(
        book, "bar", lambda systems: [system(systems[0])])), "bar")
    assert "categories" not in info
    assert info.get("categoriesError") == error
    # The legacy axes and the series of the same system are still read.
    assert list(info["legacyAxes"]) == AXES
    assert len(info["series"]) == 2


def test_later_coordinate_system_categories_replace_in_place(book):
    def relabelled(cs):
        axis = cs.getAxisByDimension(0, 0)
        cats = axis.getScaleData().Categories
        other = Stand(cats, getLabel=gives(None),
                      getValues=gives(Stand(cats.getValues(), getData=gives(("second",)))))
        scale = Stand(None, Categories=other)
        return Stand(cs, getAxisByDimension=gives(Stand(None, getScaleData=gives(scale))))

    info = inspect_one(without_ranges(with_coordinate_systems(
        book, "bar", lambda systems: [systems[0], relabelled(systems[0])])), "bar")
    assert info["categories"] == {"sourceRange": "$bar.$A$2:$A$4", "role": "categories",
                                  "data": ["second"]}
    keys = list(info)
    assert keys.index("categories") < keys.index("legacyAxes")
    assert [s["coordinateSystemIndex"] for s in info["series"]] == [0, 0, 1, 1]


def test_categories_and_error_from_different_systems(book):
    failing = lambda cs: Stand(cs, getAxisByDimension=fails(RuntimeError("second")))
    info = inspect_one(with_coordinate_systems(
        book, "bar", lambda systems: [systems[0], failing(systems[0])]), "bar")
    assert info["categories"]["data"] == ["x", "y", "z"]
    assert info["categoriesError"] == "second"


class FakeAxis:
    """A legacy axis listing the given properties; a value given as an exception fails."""

    def __init__(self, values, listing=None):
        self.values = values
        self.listing = listing if listing is not None else [Stand(None, Name=n) for n in values]

    def getPropertySetInfo(self):
        return Stand(None, getProperties=gives(self.listing))

    def getPropertyValue(self, name):
        value = self.values[name]
        if isinstance(value, BaseException):
            raise value
        return value


def with_legacy_axes(book, **axes):
    """book whose bar chart's legacy diagram has the given axes in place of the real ones."""
    return with_chart_doc(book, "bar", lambda cd: Stand(
        cd, getDiagram=gives(Stand(cd.getDiagram(), **axes))))


def test_axis_value_rule_and_word_test(book):
    point = uno.createUnoStruct("com.sun.star.awt.Point")
    enum = uno.Enum("com.sun.star.chart.ChartAxisPosition", "ZERO")
    axis = FakeAxis({"Color": 5, "MAXIMUM": 2.5, "AutoStepHelp": True, "TextMinWidth": None,
                     "FormatPoint": point, "NumberKind": enum, "StepCount": 3,
                     "StepMain": RuntimeError("step"), "Label": "auto", "stepText": "min",
                     "Numbers": (1, 2)})
    info = inspect_one(with_legacy_axes(book, XAxis=axis), "bar")
    assert info["legacyAxes"]["XAxis"] == {
        "MAXIMUM": 2.5, "AutoStepHelp": True, "TextMinWidth": None, "FormatPoint": str(point),
        "NumberKind": str(enum), "StepCount": 3, "StepMainError": "step", "stepText": "min",
        "Numbers": "(1, 2)"}
    assert list(info["legacyAxes"]["XAxis"])[:3] == ["MAXIMUM", "AutoStepHelp", "TextMinWidth"]
    assert list(info["legacyAxes"]) == AXES


@pytest.mark.parametrize("axes, expected", [
    ({"SecondaryXAxis": RuntimeError("gone"), "SecondaryYAxis": None}, ["XAxis", "YAxis"]),
    ({"XAxis": AttributeError("XAxis")}, ["YAxis", "SecondaryXAxis", "SecondaryYAxis"]),
], ids=["secondary-unreadable", "x-missing"])
def test_unreadable_axes_are_skipped(book, axes, expected):
    info = inspect_one(with_legacy_axes(book, **axes), "bar")
    assert list(info["legacyAxes"]) == expected
    assert "legacyAxesError" not in info


@pytest.mark.parametrize("axis, expected", [
    (Stand(None, getPropertySetInfo=fails(RuntimeError("no info"))),
     {"propertiesError": "no info"}),
    (FakeAxis({"Max": 1.0, "Min": 0.0},
              listing=[Stand(None, Name="Max"), Stand(None, Name=RuntimeError("bad name")),
                       Stand(None, Name="Min")]),
     {"Max": 1.0, "propertiesError": "bad name"}),
], ids=["property-info-fails", "name-fails-midway"])
def test_failing_property_listing_keeps_the_axis(book, axis, expected):
    info = inspect_one(with_legacy_axes(book, YAxis=axis), "bar")
    assert info["legacyAxes"]["YAxis"] == expected
    assert list(info["legacyAxes"]) == AXES


def test_failing_legacy_diagram_in_axes_step(book):
    # The legacy diagram step reads getDiagram first; the axes step's second read fails.
    def make(cd):
        calls = []

        def get_diagram():
            calls.append(1)
            if len(calls) == 2:
                raise RuntimeError("second read")
            return cd.getDiagram()

        return Stand(cd, getDiagram=get_diagram)

    info = inspect_one(with_chart_doc(book, "bar", make), "bar")
    assert info["legacyAxesError"] == "second read"
    assert "legacyAxes" not in info
    assert "diagramError" not in info and info["diagramType"] == "com.sun.star.chart.BarDiagram"
    assert len(info["series"]) == 2


def test_legacy_axes_only_for_the_first_system(book):
    calls = []

    def counting(cd):
        def get_diagram():
            calls.append(1)
            return cd.getDiagram()

        return Stand(cd, getDiagram=get_diagram)

    doc = with_chart_doc(book, "bar", counting)
    # Two coordinate systems through the same real one.
    real = doc.Sheets.getByName("bar").getCharts().getByName("bar").getEmbeddedObject()
    systems = real.getFirstDiagram().getCoordinateSystems()
    calls.clear()
    info = inspect_one(with_coordinate_systems(
        doc, "bar", lambda s: [systems[0], systems[0]]), "bar")
    assert len(info["series"]) == 4
    # One read by the legacy diagram step, one by the axes step.
    assert len(calls) == 2
