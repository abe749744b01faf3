"""Legend, chart title, plot-area layout, axis titles and category-axis labels of a chart record."""
import pytest

from ooxml_pkg import chart_space, plot_area
from ooxml_text_typed import manual_layout, read_one, rich_title, typed

LAYOUT = manual_layout('<c:xMode val="edge"/><c:x val="0.7"/><c:y val="0.1"/>')
LAYOUT_INFO = {"xMode": "edge", "x": 0.7, "y": 0.1}


def titled(text, rpr=""):
    return rich_title(f"<a:p><a:r>{rpr}<a:t>{text}</a:t></a:r></a:p>")


def axis(kind, pos=None, title=None, extra=""):
    pos_xml = "" if pos is None else f'<c:axPos val="{pos}"/>'
    return f"<c:{kind}><c:axId val=\"1\"/>{pos_xml}{title or ''}{extra}</c:{kind}>"


# Legends: (children of c:chart, expected "legend").
LEGEND_CASES = [
    ("absent", plot_area(), {"present": False}),
    ("bare", "<c:legend/>", {"present": True}),
    ("position", '<c:legend><c:legendPos val="tr"/></c:legend>',
     {"present": True, "position": "tr"}),
    ("position-without-val", "<c:legend><c:legendPos/></c:legend>", {"present": True}),
    ("position-empty", '<c:legend><c:legendPos val=""/></c:legend>',
     {"present": True, "position": ""}),
    ("position-and-layout", f'<c:legend>{LAYOUT}<c:legendPos val="r"/></c:legend>',
     {"present": True, "position": "r", "layout": LAYOUT_INFO}),
    ("empty-layout-left-out", f'<c:legend>{manual_layout("")}</c:legend>', {"present": True}),
]


@pytest.mark.parametrize("inner,expected", [c[1:] for c in LEGEND_CASES],
                         ids=[c[0] for c in LEGEND_CASES])
def test_legend(tmp_path, inner, expected):
    assert typed(read_one(tmp_path, chart_space(inner))["legend"]) == typed(expected)


# Chart titles: (children of c:chart, expected "title", None for an absent key).
TITLE_CASES = [
    ("absent", plot_area(axis("valAx", "l")), None),
    ("empty", "<c:title/>", {}),
    ("text-style-layout",
     rich_title('<a:p><a:r><a:rPr sz="1400" b="1"/><a:t>Sales</a:t></a:r></a:p>', LAYOUT),
     {"text": "Sales", "style": {"fontSizePt": 14.0, "bold": True}, "layout": LAYOUT_INFO}),
    ("own-title-before-axis-title",
     titled("Chart") + plot_area(axis("valAx", "l", titled("Axis"))), {"text": "Chart"}),
    ("value-axis-title-stands-in",
     plot_area(axis("catAx", "b") + axis("valAx", "l", rich_title(
         '<a:p><a:pPr><a:defRPr sz="900"/></a:pPr><a:r><a:t>Amount</a:t></a:r></a:p>',
         LAYOUT))),
     {"text": "Amount", "style": {"fontSizePt": 9.0}, "layout": LAYOUT_INFO}),
    ("date-axis-title-stands-in", plot_area(axis("dateAx", "b", titled("When"))),
     {"text": "When"}),
    ("end-paragraph-not-read",
     rich_title('<a:p><a:r><a:t>T</a:t></a:r><a:endParaRPr sz="1200"/></a:p>'), {"text": "T"}),
]


@pytest.mark.parametrize("inner,expected", [c[1:] for c in TITLE_CASES],
                         ids=[c[0] for c in TITLE_CASES])
def test_chart_title(tmp_path, inner, expected):
    rec = read_one(tmp_path, chart_space(inner))
    if expected is None:
        assert "title" not in rec
    else:
        assert typed(rec["title"]) == typed(expected)


def test_stand_in_title_also_in_axis_titles_without_layout(tmp_path):
    title = rich_title("<a:p><a:r><a:t>Amount</a:t></a:r></a:p>", LAYOUT)
    rec = read_one(tmp_path, chart_space(plot_area(axis("valAx", "r", title))))
    assert typed(rec["title"]) == typed({"text": "Amount", "layout": LAYOUT_INFO})
    assert typed(rec["axisTitles"]) == typed({"secondaryY": {"text": "Amount"}})


def test_plot_area_without_manual_layout_and_chart_without_plot_area(tmp_path):
    assert "plotAreaLayout" not in read_one(tmp_path, chart_space(plot_area("<c:layout/>")))
    assert "plotAreaLayout" not in read_one(tmp_path, chart_space("<c:legend/>"))


# Axis titles: (children of c:plotArea, expected "axisTitles").
AXIS_TITLE_CASES = [
    ("no-axes", "", {}),
    ("untitled-axes", axis("catAx", "b") + axis("valAx", "l"), {}),
    ("primary-and-secondary-x",
     axis("catAx", "b", titled("Bottom")) + axis("catAx", "t", titled("Top")),
     {"x": {"text": "Bottom"}, "secondaryX": {"text": "Top"}}),
    ("same-key-later-wins",
     axis("catAx", "b", titled("First")) + axis("catAx", "b", titled("Second")),
     {"x": {"text": "Second"}}),
    ("only-t-and-r-are-secondary",
     axis("catAx", "r", titled("C")) + axis("valAx", "t", titled("V")),
     {"x": {"text": "C"}, "y": {"text": "V"}}),
    ("position-case-sensitive",
     axis("catAx", "T", titled("C")) + axis("valAx", "R", titled("V")),
     {"x": {"text": "C"}, "y": {"text": "V"}}),
    ("no-position", axis("catAx", None, titled("C")) + axis("valAx", None, titled("V")),
     {"x": {"text": "C"}, "y": {"text": "V"}}),
    ("secondary-y", axis("valAx", "l", titled("L")) + axis("valAx", "r", titled("R")),
     {"y": {"text": "L"}, "secondaryY": {"text": "R"}}),
    ("scatter-two-value-axes", axis("valAx", "b", titled("X")) + axis("valAx", "l", titled("Y")),
     {"y": {"text": "Y"}}),
    ("category-keys-first",
     axis("valAx", "l", titled("V")) + axis("catAx", "b", titled("C")),
     {"x": {"text": "C"}, "y": {"text": "V"}}),
    ("date-and-series-axes-ignored",
     axis("dateAx", "b", titled("D")) + axis("serAx", "b", titled("S")), {}),
    ("empty-title", axis("valAx", "l", "<c:title/>"), {"y": {}}),
    ("title-must-be-direct-child",
     axis("valAx", "l", extra="<c:extLst>" + titled("Deep") + "</c:extLst>"), {}),
    ("style-from-end-paragraph",
     axis("valAx", "l", rich_title('<a:p><a:r><a:t>V</a:t></a:r>'
                                   '<a:endParaRPr sz="1200" b="1"/></a:p>')),
     {"y": {"text": "V", "style": {"fontSizePt": 12.0, "bold": True}}}),
    ("style-defrpr-before-end-paragraph",
     axis("valAx", "l", rich_title('<a:p><a:endParaRPr sz="1200"/></a:p>'
                                   '<a:p><a:pPr><a:defRPr i="1"/></a:pPr></a:p>')),
     {"y": {"style": {"italic": True}}}),
    ("no-layout-key",
     axis("catAx", "b", rich_title("<a:p><a:r><a:t>C</a:t></a:r></a:p>", LAYOUT)),
     {"x": {"text": "C"}}),
]


@pytest.mark.parametrize("inner,expected", [c[1:] for c in AXIS_TITLE_CASES],
                         ids=[c[0] for c in AXIS_TITLE_CASES])
def test_axis_titles(tmp_path, inner, expected):
    rec = read_one(tmp_path, chart_space(plot_area(inner)))
    assert typed(rec["axisTitles"]) == typed(expected)


def labels(rot=None, major=None, minor=None):
    return {"explicitRotation": rot, "majorTickMark": major, "minorTickMark": minor}


def body(attrs):
    return f"<c:txPr><a:bodyPr {attrs}/><a:lstStyle/><a:p/></c:txPr>"


# Labels of the first category axis: (children of c:plotArea, expected "xAxisLabels").
LABEL_CASES = [
    ("no-category-axis", axis("valAx", "b") + axis("valAx", "l"), {}),
    ("bare-axis", axis("catAx", "b"), labels()),
    ("rotation-one-degree", axis("catAx", "b", extra=body('rot="60000"')), labels(1.0)),
    ("rotation-negative", axis("catAx", "b", extra=body('rot="-2700000"')), labels(-45.0)),
    ("rotation-spaces", axis("catAx", "b", extra=body('rot=" 30000 "')), labels(0.5)),
    ("rotation-fraction", axis("catAx", "b", extra=body('rot="1.5"')), labels()),
    ("rotation-word", axis("catAx", "b", extra=body('rot="vert"')), labels()),
    ("rotation-empty", axis("catAx", "b", extra=body('rot=""')), labels()),
    ("rotation-beyond-double", axis("catAx", "b", extra=body(f'rot="9{"9" * 400}"')), labels()),
    ("no-rot", axis("catAx", "b", extra=body('vert="horz"')), labels()),
    ("tick-marks", axis("catAx", "b", extra='<c:majorTickMark val="out"/>'
                                            '<c:minorTickMark val="none"/>'),
     labels(None, "out", "none")),
    ("tick-mark-without-val", axis("catAx", "b", extra="<c:majorTickMark/>"), labels()),
    ("only-first-category-axis",
     axis("catAx", "b") + axis("catAx", "t", extra=body('rot="60000"')
                               + '<c:majorTickMark val="cross"/>'), labels()),
    ("date-axis-not-read", axis("dateAx", "b", extra='<c:majorTickMark val="out"/>'), {}),
]


@pytest.mark.parametrize("inner,expected", [c[1:] for c in LABEL_CASES],
                         ids=[c[0] for c in LABEL_CASES])
def test_category_axis_labels(tmp_path, inner, expected):
    rec = read_one(tmp_path, chart_space(plot_area(inner)))
    assert typed(rec["xAxisLabels"]) == typed(expected)


def test_keys_stand_where_the_record_shows_them(tmp_path):
    inner = (titled("T") + plot_area(manual_layout('<c:x val="0.1"/>') + axis("catAx", "b")
                                     + axis("valAx", "l", titled("V"))) + "<c:legend/>")
    keys = list(read_one(tmp_path, chart_space(inner)))
    assert keys[:7] == ["file", "drawing", "xAxisLabels", "barCharts", "lineCharts", "series",
                        "axisTitles"]
    assert keys[7:12] == ["chartFormat", "legend", "title", "plotAreaLayout", "valueAxes"]
