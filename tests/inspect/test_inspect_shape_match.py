"""The chart's own shape among the draw-page records, and the geometry-property probe.

Charts made over UNO carry their name as the OLE shape's PersistName and an empty Name; plain
rectangles can take a chart's name as their Name and then match too.
"""
import pytest

from inspect_draw_support import DATA, Raise, chart_sheet, patched_doc, raising, walk_marker
from inspect_support import add_chart, fill, run_inspect

RECTANGLE = (12000, 1500, 2000, 1000)
MATCH_KEYS = ["shape", "ooxml", "view3D", "scatterStyle", "bubbleStyle", "radarStyle",
              "areaStyle"]
GEOMETRY_FRAGMENTS = ("anchor", "position", "size", "start", "end")


def match_keys(chart):
    return [k for k in chart if k in MATCH_KEYS]


@pytest.fixture(scope="module")
def chart_and_rectangle(office):
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE])
    yield doc, sheet
    doc.close(True)


def test_the_chart_s_own_shape_without_a_saved_chart(chart_and_rectangle):
    doc, _ = chart_and_rectangle
    [chart] = run_inspect(doc, ooxml_charts=[]).charts
    own, plain = chart["drawPageShapes"]
    assert chart["shape"] is own
    assert own["persistName"] == "C1"
    assert match_keys(chart) == MATCH_KEYS[:-1]
    for key in MATCH_KEYS[1:-1]:
        assert chart[key] is None, key
    assert not {"ooxmlGeometryApplied", "ooxmlGeometryError"} & set(own)


def rectangle_names(persist=None, name=None):
    """Members of the rectangle giving it a PersistName and a Name (a Raise makes it fail)."""
    members = {}
    if persist is not None:
        members["PersistName"] = persist
    if name is not None:
        members["Name"] = name
    return {(0, 1): lambda real: dict(members)}


@pytest.mark.parametrize("shapes, own_index", [
    (rectangle_names(name="C1"), 1),
    (rectangle_names(name="c1"), 0),
    (rectangle_names(name="C1 "), 0),
    (rectangle_names(persist="C1", name="other"), 1),
    (rectangle_names(persist="other", name="C1"), 1),
    (rectangle_names(persist=Raise(RuntimeError("no persist")), name="C1"), 1),
], ids=["name-equal", "name-case-differs", "name-with-blank", "persist-name-equal",
        "persist-differs-name-equal", "persist-fails-name-equal"])
def test_a_shape_of_any_kind_matches_by_persist_name_or_name(chart_and_rectangle, shapes,
                                                             own_index):
    doc, _ = chart_and_rectangle
    [chart] = run_inspect(patched_doc(doc, shapes=shapes), ooxml_charts=[]).charts
    # The chart's own OLE shape matches first; a later match takes "shape" over.
    assert chart["shape"] is chart["drawPageShapes"][own_index]
    assert match_keys(chart) == MATCH_KEYS[:-1]


def test_no_matching_shape_writes_none_of_the_match_keys(chart_and_rectangle):
    doc, _ = chart_and_rectangle
    # The survey reads the OLE shape's real PersistName; only the pass sees another one.
    state = {"walking": False}

    def renamed(real):
        return {"PersistName": "Object 9" if state["walking"] else real.PersistName}

    wrapped = patched_doc(doc, shapes={(0, 0): renamed}, sheets={0: walk_marker(state)})
    [chart] = run_inspect(wrapped, ooxml_charts=[]).charts
    assert chart["drawPageShapes"][0]["persistName"] == "Object 9"
    assert chart["shape"] is None
    assert match_keys(chart) == ["shape"]


def geometry_names(shape):
    names = [p.Name for p in shape.getPropertySetInfo().getProperties()]
    return sorted(n for n in names if any(f in n.lower() for f in GEOMETRY_FRAGMENTS))


def test_the_probe_lists_geometry_properties_of_the_last_shape_only(office):
    doc, sheet = chart_sheet(office, charts=(("C1", (3000, 2000, 8000, 6000)),
                                             ("C2", (12000, 9000, 6000, 4000))),
                             rectangles=[RECTANGLE])
    try:
        last = sheet.getDrawPage().getByIndex(2)
        out = run_inspect(doc)
        assert len(out.charts) == 2
        for chart in out.charts:
            *others, final = chart["drawPageShapes"]
            assert final["geometryProperties"] == geometry_names(last)
            # Names keep their case: the page's shapes have "Anchor" and "LineStart".
            assert {"Anchor", "LineStart"} <= set(final["geometryProperties"])
            assert not [r for r in others if "geometryProperties" in r]
            assert "geometryProperties" not in chart["shape"]
    finally:
        doc.close(True)


class Description:
    def __init__(self, name):
        self.Name = name


class FailingName:
    @property
    def Name(self):
        raise RuntimeError("nameless")


def property_set(*descriptions):
    info = type("Info", (), {"getProperties": lambda self: descriptions})()
    return {(0, 1): lambda real: {"getPropertySetInfo": lambda: info}}


@pytest.mark.parametrize("shapes, key, value", [
    (property_set(*map(Description, ["xEndAnchor", "position", "Size", "Color", "Size",
                                     "StartEnd", "ZOrder", "anchor"])),
     "geometryProperties", ["Size", "Size", "StartEnd", "anchor", "position", "xEndAnchor"]),
    (property_set(), "geometryProperties", []),
    (property_set(Description("Anchor"), FailingName()), "geometryPropertiesError", "nameless"),
    ({(0, 1): lambda real: {"getPropertySetInfo": raising(RuntimeError("no info"))}},
     "geometryPropertiesError", "no info"),
    ({(0, 1): lambda real: {"getPropertySetInfo": lambda: None}},
     "geometryPropertiesError", "'NoneType' object has no attribute 'getProperties'"),
], ids=["names-sorted-by-code-point", "no-properties", "description-fails", "info-fails",
        "info-null"])
def test_probe_results_and_failures(chart_and_rectangle, shapes, key, value):
    doc, _ = chart_and_rectangle
    [chart] = run_inspect(patched_doc(doc, shapes=shapes)).charts
    record = chart["drawPageShapes"][-1]
    assert record[key] == value
    other = {"geometryProperties", "geometryPropertiesError"} - {key}
    assert not other & set(record)
    # The probe's failure stays in the shape record; the chart goes on.
    assert "error" not in chart


def test_a_pass_without_shapes_leaves_earlier_charts_and_sheets_alone(office):
    """Sheet 1 is walked first; on sheet 2 the pass's count read fails, so its pass begins no
    record and the probe must not return to sheet 1's last shape."""
    doc, sheet = chart_sheet(office, rectangles=[RECTANGLE])
    doc.Sheets.insertNewByName("Second", 1)
    second = doc.Sheets.getByIndex(1)
    fill(second, DATA)
    add_chart(doc, second, "C2", "A1:C4")
    probes = []

    def counted(real):
        def info():
            probes.append(1)
            return real.getPropertySetInfo()
        return {"getPropertySetInfo": info}

    state = {"walking": False}

    # Sheet 2's count fails once its walk starts; sheet 1 is walked before it.
    def second_page(real):
        def get_count():
            if state["walking"]:
                raise RuntimeError("no count")
            return real.getCount()
        return {"getCount": get_count}

    try:
        wrapped = patched_doc(doc, shapes={(0, 1): counted}, page={1: second_page},
                              sheets={1: walk_marker(state)})
        first, later = run_inspect(wrapped).charts
        assert probes == [1]
        assert "geometryProperties" in first["drawPageShapes"][-1]
        assert later["drawPageError"] == "no count"
        assert later["drawPageShapes"] == []
        assert "error" not in later
    finally:
        doc.close(True)
