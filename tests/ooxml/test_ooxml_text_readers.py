"""Manual layouts, title texts, run styles and solid-fill colours of saved chart parts."""
import math

import pytest

from ooxml_pkg import chart_space, plot_area
from ooxml_text_typed import manual_layout, read_one, rich_title, typed

INF = float("inf")

# Manual layouts, read from the plot area: (children of c:plotArea, expected "plotAreaLayout" or
# None for an absent key).
LAYOUT_CASES = [
    ("no-layout", "", None),
    ("layout-without-manual", "<c:layout/>", None),
    ("empty-manual", manual_layout(""), None),
    ("children-without-val", manual_layout('<c:x/><c:xMode/><c:layoutTarget/>'), None),
    ("only-target", manual_layout('<c:layoutTarget val="inner"/>'), {"layoutTarget": "inner"}),
    ("fixed-key-order",
     manual_layout('<c:h val="0.5"/><c:w val="0.25"/><c:y val="0.125"/><c:x val="1"/>'
                   '<c:hMode val="factor"/><c:xMode val="edge"/><c:layoutTarget val="outer"/>'),
     {"layoutTarget": "outer", "xMode": "edge", "hMode": "factor", "x": 1.0, "y": 0.125,
      "w": 0.25, "h": 0.5}),
    ("first-x-only", manual_layout('<c:x val="0.1"/><c:x val="0.9"/>'), {"x": 0.1}),
    ("word-stays-text", manual_layout('<c:x val="left"/><c:y val="0x10"/>'),
     {"x": "left", "y": "0x10"}),
    ("empty-val-stays-text", manual_layout('<c:w val=""/>'), {"w": ""}),
    ("host-float-forms", manual_layout('<c:x val=" 1e-1 "/><c:y val="1_0"/><c:w val="-Infinity"/>'
                                       '<c:h val="+.5"/>'),
     {"x": 0.1, "y": 10.0, "w": -INF, "h": 0.5}),
    ("modes-never-converted", manual_layout('<c:xMode val="1"/><c:yMode val=""/>'),
     {"xMode": "1", "yMode": ""}),
    ("other-namespace-ignored",
     manual_layout('<x xmlns="urn:other" val="0.5"/><c:y val="0.5"/>'), {"y": 0.5}),
    ("manual-under-a-later-layout",
     '<c:layout/>' + manual_layout('<c:x val="0.5"/>'), {"x": 0.5}),
]


@pytest.mark.parametrize("inner,expected", [c[1:] for c in LAYOUT_CASES],
                         ids=[c[0] for c in LAYOUT_CASES])
def test_manual_layout(tmp_path, inner, expected):
    rec = read_one(tmp_path, chart_space(plot_area(inner)))
    if expected is None:
        assert "plotAreaLayout" not in rec
    else:
        assert typed(rec["plotAreaLayout"]) == typed(expected)


def test_manual_layout_nan(tmp_path):
    rec = read_one(tmp_path, chart_space(plot_area(manual_layout('<c:x val="NaN"/>'))))
    x = rec["plotAreaLayout"]["x"]
    assert type(x) is float and math.isnan(x)


def para(*runs):
    return "<a:p>" + "".join(runs) + "</a:p>"


def run(t, rpr=""):
    return f"<a:r>{rpr}<a:t>{t}</a:t></a:r>"


# Title text: (title element, expected "text" or None for an absent key).
TEXT_CASES = [
    ("runs-joined", rich_title(para(run("Sales "), run("by"), run("month"))), "Sales bymonth"),
    ("paragraphs-joined", rich_title(para(run("One")) + para(run("Two"))), "OneTwo"),
    ("break-adds-nothing", rich_title(para(run("A"), "<a:br/>", run("B"))), "AB"),
    ("blank-run-counts", rich_title(para(run("A"), run(" "), run(""), run("B"))), "A B"),
    ("field-text", rich_title(para(run("p. "), '<a:fld id="{1}" type="slidenum"><a:t>7</a:t>'
                                                '</a:fld>')), "p. 7"),
    ("only-empty-runs", rich_title(para(run(""), "<a:r><a:t/></a:r>")), None),
    ("cell-reference-title", "<c:title><c:tx><c:strRef><c:f>Data!$B$1</c:f><c:strCache>"
                             "<c:pt idx=\"0\"><c:v>Sales</c:v></c:pt></c:strCache></c:strRef>"
                             "</c:tx></c:title>", None),
    ("text-before-child-only", rich_title(para("<a:r><a:t>head<a:x/>tail</a:t></a:r>")), "head"),
    ("entities-and-unicode", rich_title(para(run("A &amp; B — Ω"))), "A & B — Ω"),
]


@pytest.mark.parametrize("title,expected", [c[1:] for c in TEXT_CASES],
                         ids=[c[0] for c in TEXT_CASES])
def test_title_text(tmp_path, title, expected):
    rec = read_one(tmp_path, chart_space(title))
    if expected is None:
        assert "text" not in rec["title"]
    else:
        assert typed(rec["title"]["text"]) == typed(expected)


def rpr(attrs="", children="", tag="a:rPr"):
    return f"<{tag} {attrs}>{children}</{tag}>"


def solid(colours):
    return f"<a:solidFill>{colours}</a:solidFill>"


# Run styles of the chart title: (a:p contents, expected "style" or None for an absent key).
STYLE_CASES = [
    ("no-run-properties", run("T"), None),
    ("empty-run-properties", run("T", rpr()), {}),
    ("all-keys-in-order",
     run("T", rpr('i="1" b="1" sz="1400"',
                  solid('<a:srgbClr val="C00000"/>') + '<a:latin typeface="Arial"/>')),
     {"fontSizePt": 14.0, "bold": True, "italic": True, "fontName": "Arial",
      "color": {"type": "srgb", "value": "C00000"}}),
    ("size-fraction", run("T", rpr('sz="1050"')), {"fontSizePt": 10.5}),
    ("size-not-whole-keeps-rest",
     run("T", rpr('sz="10.5" b="true" i="True"',
                  '<a:latin typeface="Calibri"/>' + solid('<a:schemeClr val="tx1"/>'))),
     {"bold": True, "italic": True, "fontName": "Calibri",
      "color": {"type": "scheme", "value": "tx1"}}),
    ("size-host-int-forms", run("T", rpr('sz=" 1_400 "')), {"fontSizePt": 14.0}),
    ("size-other-script-digits", run("T", rpr('sz="١٤٠٠"')), {"fontSizePt": 14.0}),
    ("size-negative", run("T", rpr('sz="-200"')), {"fontSizePt": -2.0}),
    ("size-word", run("T", rpr('sz="big"')), {}),
    ("size-empty", run("T", rpr('sz=""')), {}),
    ("size-beyond-double", run("T", rpr(f'sz="1{"0" * 400}"')), {}),
    ("size-past-host-digit-limit", run("T", rpr(f'sz="{"1" * 5000}" b="1"')), {"bold": True}),
    ("size-long-but-fits", run("T", rpr(f'sz="1{"0" * 20}"')),
     {"fontSizePt": 10**20 / 100.0}),
    ("flags-false-texts", run("T", rpr('b="0" i="TRUE"')), {"bold": False, "italic": False}),
    ("flags-empty-and-false", run("T", rpr('b="" i="false"')), {"bold": False, "italic": False}),
    ("empty-typeface", run("T", rpr(children='<a:latin typeface=""/>')), {}),
    ("theme-font-as-written", run("T", rpr(children='<a:latin typeface="+mn-lt"/>')),
     {"fontName": "+mn-lt"}),
    ("latin-without-typeface", run("T", rpr(children='<a:latin/>')), {}),
    ("empty-srgb-falls-to-scheme",
     run("T", rpr(children=solid('<a:srgbClr val=""/><a:schemeClr val="accent1"/>'))),
     {"color": {"type": "scheme", "value": "accent1"}}),
    ("srgb-before-scheme",
     run("T", rpr(children=solid('<a:schemeClr val="accent2"/><a:srgbClr val="00FF00"/>'))),
     {"color": {"type": "srgb", "value": "00FF00"}}),
    ("modifiers-not-read",
     run("T", rpr(children=solid('<a:srgbClr val="1F497D"><a:lumMod val="75000"/>'
                                 '</a:srgbClr>'))),
     {"color": {"type": "srgb", "value": "1F497D"}}),
    ("system-colour-gives-none",
     run("T", rpr(children=solid('<a:sysClr val="windowText" lastClr="000000"/>'))), {}),
    ("preset-colour-gives-none", run("T", rpr(children=solid('<a:prstClr val="red"/>'))), {}),
    ("scheme-without-val", run("T", rpr(children=solid('<a:schemeClr/>'))), {}),
    ("fill-must-be-direct-child",
     run("T", rpr(children='<a:ln>' + solid('<a:srgbClr val="FF0000"/>') + '</a:ln>')), {}),
    ("rpr-before-defrpr",
     '<a:pPr><a:defRPr sz="1000" b="1"/></a:pPr>' + run("T", rpr('sz="1800"')),
     {"fontSizePt": 18.0}),
    ("defrpr-when-no-rpr", '<a:pPr><a:defRPr sz="1000" b="1"/></a:pPr>' + run("T"),
     {"fontSizePt": 10.0, "bold": True}),
    ("first-rpr-in-document-order", run("A", rpr('sz="900"')) + run("B", rpr('sz="2000"')),
     {"fontSizePt": 9.0}),
    ("end-paragraph-ignored", run("T") + '<a:endParaRPr sz="1200"/>', None),
]


@pytest.mark.parametrize("contents,expected", [c[1:] for c in STYLE_CASES],
                         ids=[c[0] for c in STYLE_CASES])
def test_chart_title_run_style(tmp_path, contents, expected):
    rec = read_one(tmp_path, chart_space(rich_title(para(contents))))
    if expected is None:
        assert "style" not in rec["title"]
    else:
        assert typed(rec["title"]["style"]) == typed(expected)
