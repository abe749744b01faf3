"""Value axes of a chart record: scaling, units, identifier, position, ticks, gridlines, line."""
import math

import pytest

from ooxml_pkg import chart_space, plot_area
from ooxml_text_typed import read_one, typed

INF = float("inf")


def val_ax(children):
    return f"<c:valAx>{children}</c:valAx>"


def axis_of(tmp_path, children):
    [axis] = read_one(tmp_path, chart_space(plot_area(val_ax(children))))["valueAxes"]
    return axis


def ax(line=None, major=None, minor=None, grid=(False, False), **head):
    """The axis_info the reader builds: head keys (min, max, majorUnit, minorUnit, id, position)
    in the record's order, then the keys every axis has."""
    order = ["min", "max", "majorUnit", "minorUnit", "id", "position"]
    info = {k: head[k] for k in order if k in head}
    info.update({"majorTickMark": major, "minorTickMark": minor, "majorGridlines": grid[0],
                 "minorGridlines": grid[1], "line": line or {"present": False}})
    return info


FULL = ('<c:axId val="9098261"/><c:scaling><c:orientation val="minMax"/><c:max val="100"/>'
        '<c:min val="0"/></c:scaling><c:delete val="0"/><c:axPos val="l"/><c:majorGridlines/>'
        '<c:numFmt formatCode="General" sourceLinked="1"/><c:majorTickMark val="out"/>'
        '<c:minorTickMark val="none"/><c:spPr><a:ln w="9360"><a:solidFill>'
        '<a:srgbClr val="878787"/></a:solidFill></a:ln></c:spPr><c:crossAx val="1"/>'
        '<c:majorUnit val="20"/><c:minorUnit val="5"/>')

# One value axis: (children of c:valAx, expected axis_info).
AXIS_CASES = [
    ("bare", "", ax()),
    ("office-written", FULL,
     ax(min=0.0, max=100.0, majorUnit=20.0, minorUnit=5.0, id=9098261, position="l",
        major="out", minor="none", grid=(True, False),
        line={"present": True, "noFill": False, "widthPt": 9360 / 12700.0,
              "color": {"type": "srgb", "value": "878787"}})),
    ("bounds-host-float-forms",
     '<c:scaling><c:min val=" -5 "/><c:max val="1E3"/></c:scaling><c:majorUnit val="inf"/>'
     '<c:minorUnit val="2_5"/>', ax(min=-5.0, max=1000.0, majorUnit=INF, minorUnit=25.0)),
    ("min-not-a-number", '<c:scaling><c:min val="abc"/><c:max val="9"/></c:scaling>',
     ax(max=9.0)),
    ("min-without-val", '<c:scaling><c:min/></c:scaling>', ax()),
    ("min-empty", '<c:scaling><c:min val=""/></c:scaling>', ax()),
    ("bounds-outside-scaling", '<c:min val="1"/><c:max val="2"/>', ax()),
    ("first-of-two-min", '<c:scaling><c:min val="1"/><c:min val="2"/></c:scaling>', ax(min=1.0)),
    ("unit-word", '<c:majorUnit val="auto"/><c:minorUnit val="0.5"/>', ax(minorUnit=0.5)),
    ("id-with-spaces", '<c:axId val=" 42 "/>', ax(id=42)),
    ("id-fraction", '<c:axId val="12.0"/>', ax()),
    ("id-beyond-64-bits", f'<c:axId val="{10**30}"/>', ax(id=10**30)),
    ("id-negative", '<c:axId val="-7"/>', ax(id=-7)),
    ("position-as-written", '<c:axPos val=""/>', ax(position="")),
    ("position-without-val", "<c:axPos/>", ax()),
    ("tick-mark-without-val", "<c:majorTickMark/><c:minorTickMark val=\"cross\"/>",
     ax(minor="cross")),
    ("gridlines-empty-elements", "<c:minorGridlines/><c:majorGridlines/>",
     ax(grid=(True, True))),
    ("shape-properties-without-line", "<c:spPr><a:solidFill><a:srgbClr val=\"FF0000\"/>"
                                      "</a:solidFill></c:spPr>", ax(line={"present": True})),
    ("hidden-line", '<c:spPr><a:ln w="12700"><a:noFill/></a:ln></c:spPr>',
     ax(line={"present": True, "noFill": True, "widthPt": 1.0})),
    ("width-fraction", '<c:spPr><a:ln w="12700.5"/></c:spPr>',
     ax(line={"present": True, "noFill": False})),
    ("width-beyond-double", f'<c:spPr><a:ln w="1{"0" * 400}"/></c:spPr>',
     ax(line={"present": True, "noFill": False})),
    ("width-negative", '<c:spPr><a:ln w="-25400"/></c:spPr>',
     ax(line={"present": True, "noFill": False, "widthPt": -2.0})),
    ("empty-srgb-falls-to-scheme",
     '<c:spPr><a:ln><a:solidFill><a:srgbClr val=""/><a:schemeClr val="tx1"><a:lumMod '
     'val="50000"/></a:schemeClr></a:solidFill></a:ln></c:spPr>',
     ax(line={"present": True, "noFill": False, "color": {"type": "scheme", "value": "tx1"}})),
    ("preset-colour-gives-none",
     '<c:spPr><a:ln><a:solidFill><a:prstClr val="red"/></a:solidFill></a:ln></c:spPr>',
     ax(line={"present": True, "noFill": False})),
    ("fill-of-shape-not-line",
     '<c:spPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:ln w="0"/></c:spPr>',
     ax(line={"present": True, "noFill": False, "widthPt": 0.0})),
]


@pytest.mark.parametrize("children,expected", [c[1:] for c in AXIS_CASES],
                         ids=[c[0] for c in AXIS_CASES])
def test_value_axis(tmp_path, children, expected):
    assert typed(axis_of(tmp_path, children)) == typed(expected)


def test_nan_bound(tmp_path):
    axis = axis_of(tmp_path, '<c:scaling><c:max val="nan"/></c:scaling>')
    assert type(axis["max"]) is float and math.isnan(axis["max"])


def pos_axes(*positions):
    return "".join(val_ax(f'<c:axPos val="{p}"/>') for p in positions)


# Which axes are listed: (children of c:chart, expected positions in list order).
LIST_CASES = [
    ("no-value-axis", plot_area('<c:catAx><c:axPos val="b"/></c:catAx>'), []),
    ("scatter-two-value-axes", plot_area(pos_axes("b", "l")), ["b", "l"]),
    ("secondary-value-axis",
     plot_area('<c:catAx><c:axPos val="b"/></c:catAx>' + pos_axes("l") +
               '<c:catAx><c:axPos val="t"/></c:catAx>' + pos_axes("r")), ["l", "r"]),
    ("several-plot-areas", plot_area(pos_axes("l")) + plot_area(pos_axes("r", "b")),
     ["l", "r", "b"]),
    ("date-and-series-axes-not-listed",
     plot_area('<c:dateAx><c:axPos val="b"/></c:dateAx><c:serAx><c:axPos val="r"/></c:serAx>'
               + pos_axes("l")), ["l"]),
]


@pytest.mark.parametrize("inner,positions", [c[1:] for c in LIST_CASES],
                         ids=[c[0] for c in LIST_CASES])
def test_value_axes_list(tmp_path, inner, positions):
    axes = read_one(tmp_path, chart_space(inner))["valueAxes"]
    assert type(axes) is list
    assert [a["position"] for a in axes] == positions


def test_bad_numbers_leave_the_rest_of_the_chart_intact(tmp_path):
    inner = plot_area(val_ax('<c:axId val="x1"/><c:scaling><c:min val="abc"/></c:scaling>'
                             '<c:axPos val="l"/><c:title><c:tx><c:rich><a:p><a:r><a:t>V</a:t>'
                             '</a:r></a:p></c:rich></c:tx></c:title>')) + '<c:legend/>'
    rec = read_one(tmp_path, chart_space(inner))
    assert typed(rec["valueAxes"]) == typed([ax(position="l")])
    assert rec["axisTitles"] == {"y": {"text": "V"}}
    assert rec["legend"] == {"present": True}
