"""Chart-type settings of saved chart parts: bar, line, 3-D view, area, scatter, bubble, radar."""
import math

import pytest

from ooxml_records import read_plot_area, read_plot_areas, same

NAN = float("nan")


def bar(inner):
    return f"<c:barChart>{inner}</c:barChart>"


def bar_info(gap=None, overlap=None, grouping=None, bar_dir=None):
    return {"gapWidth": gap, "overlap": overlap, "grouping": grouping, "barDir": bar_dir}


@pytest.mark.parametrize("inner, expected", [
    ('<c:barDir val="col"/><c:grouping val="clustered"/><c:gapWidth val="150"/>'
     '<c:overlap val="-100"/>', bar_info(150, -100, "clustered", "col")),
    ("", bar_info()),
    ('<c:gapWidth/><c:overlap/><c:grouping/><c:barDir/>', bar_info()),
    ('<c:gapWidth val=" 80 "/><c:overlap val="+1_0"/>', bar_info(80, 10)),
    ('<c:gapWidth val="\u0661\u0665\u0660"/>', bar_info(150)),
    ('<c:gapWidth val="123456789012345678901234567890"/>', bar_info(123456789012345678901234567890)),
    ('<c:grouping val=""/><c:barDir val="Bar"/>', bar_info(None, None, "", "Bar")),
    ('<c:gapWidth val="1"/><c:gapWidth val="x"/>', bar_info(1)),
    ('<c:extra><c:gapWidth val="9"/></c:extra>', bar_info()),
], ids=["full", "none", "no-val", "blanks-sign-underscore", "arabic-digits", "huge", "texts-as-written",
        "first-child-only", "grandchild-ignored"])
def test_bar_chart_settings(tmp_path, inner, expected):
    rec = read_plot_area(tmp_path, bar(inner))
    same(rec["barCharts"], [expected])


def test_bar_line_area_lists(tmp_path):
    rec = read_plot_area(tmp_path,
                         bar('<c:gapWidth val="1"/>') + "<c:lineChart/>" + "<c:bar3DChart/>"
                         + "<c:line3DChart/>" + "<c:area3DChart/>" + '<c:lineChart><c:ser/></c:lineChart>'
                         + bar('<c:gapWidth val="2"/>') + '<c:areaChart><c:grouping val=""/></c:areaChart>'
                         + '<c:areaChart><c:grouping val="stacked"/></c:areaChart><c:areaChart><c:grouping/></c:areaChart>')
    same(rec["barCharts"], [bar_info(1), bar_info(2)])
    same(rec["lineCharts"], [{"present": True}, {"present": True}])
    assert rec["lineCharts"][0] is not rec["lineCharts"][1]
    same(rec["areaCharts"], [{"grouping": "", "is3D": False}, {"grouping": "stacked", "is3D": False},
                             {"grouping": "standard", "is3D": False},
                             {"grouping": "standard", "is3D": True}])


def test_nested_and_foreign_chart_elements(tmp_path):
    # Chart elements are found at any depth in document order; another namespace never matches.
    rec = read_plot_area(tmp_path,
                         bar('<c:gapWidth val="1"/><c:x><c:barChart><c:gapWidth val="2"/></c:barChart></c:x>'
                             '<c:ser/>')
                         + '<o:barChart xmlns:o="urn:other"><c:gapWidth val="9"/><c:ser/></o:barChart>'
                         + '<barChart><c:ser/></barChart>' + bar('<c:gapWidth val="3"/><c:ser/>'))
    same(rec["barCharts"], [bar_info(1), bar_info(2), bar_info(3)])
    assert [s["index"] for s in rec["series"]] == [0, 1]


def test_part_without_chart_types(tmp_path):
    rec = read_plot_area(tmp_path, "")
    for key, value in [("barCharts", []), ("lineCharts", []), ("view3D", None), ("areaCharts", []),
                       ("scatterCharts", []), ("bubbleCharts", []), ("radarCharts", []), ("series", [])]:
        same(rec[key], value, key)
    keys = list(rec)
    assert keys[:7] == ["file", "drawing", "xAxisLabels", "barCharts", "lineCharts", "series", "axisTitles"]
    assert keys[-6:] == ["valueAxes", "view3D", "areaCharts", "scatterCharts", "bubbleCharts", "radarCharts"]


def view3d(**values):
    keys = ["rotX", "rotY", "perspective", "depthPercent", "heightPercent", "rightAngleAxes"]
    return {k: values.get(k) for k in keys}


@pytest.mark.parametrize("xml, expected", [
    ("", None),
    ("<c:view3D/>", view3d()),
    ('<c:view3D><c:rAngAx val="1"/><c:perspective val="30"/><c:hPercent val="100"/>'
     '<c:depthPercent val="200"/><c:rotY val="20"/><c:rotX val="-20"/></c:view3D>',
     view3d(rotX=-20, rotY=20, perspective=30, depthPercent=200, heightPercent=100, rightAngleAxes=1)),
    ('<c:view3D><c:rAngAx val="true"/><c:hPercent val="100%"/><c:rotX val=""/><c:rotY/></c:view3D>',
     view3d(rightAngleAxes="true", heightPercent="100%", rotX="")),
    ('<c:view3D><c:heightPercent val="5"/><c:hPercent val="1.5"/></c:view3D>', view3d(heightPercent="1.5")),
    ('<c:view3D><c:rotX val="5"/></c:view3D><c:view3D><c:rotY val="6"/></c:view3D>', view3d(rotX=5)),
], ids=["absent", "empty", "every-child", "texts-kept", "local-name-hPercent", "first-only"])
def test_view3d(tmp_path, xml, expected):
    # The 3-D view sits in the chart element, beside the plot area.
    from ooxml_pkg import chart_package, chart_space
    import plotlens

    path = chart_package(tmp_path / "v.xlsx", chart_space(xml + "<c:plotArea/>"))
    (rec,) = plotlens.inspect_ooxml_charts(str(path))
    same(rec["view3D"], expected)


def scatter(style, *series):
    style_xml = "" if style is None else f'<c:scatterStyle val="{style}"/>'
    return f"<c:scatterChart>{style_xml}{''.join(series)}</c:scatterChart>"


def cache(*points):
    """A c:yVal holding a numeric reference whose cache has the given c:pt inner texts."""
    pts = "".join(f'<c:pt idx="{i}">{p}</c:pt>' for i, p in enumerate(points))
    return f"<c:numRef><c:f>S!$B$1</c:f><c:numCache><c:ptCount val='9'/>{pts}</c:numCache></c:numRef>"


@pytest.mark.parametrize("smooth, expected", [
    ("", False), ("<c:smooth/>", True), ('<c:smooth val="0"/>', False),
    ('<c:smooth val="false"/>', False), ('<c:smooth val="False"/>', False),
    ('<c:smooth val="FALSE"/>', True), ('<c:smooth val=""/>', True), ('<c:smooth val="1"/>', True),
], ids=["absent", "no-val", "0", "false", "False", "FALSE", "empty", "1"])
def test_scatter_smooth_flag(tmp_path, smooth, expected):
    rec = read_plot_area(tmp_path, scatter("lineMarker", f"<c:ser>{smooth}</c:ser>"))
    assert rec["scatterCharts"][0]["series"][0]["smooth"] is expected


@pytest.mark.parametrize("style, sp_pr, show_line", [
    ("marker", "", False),
    ("lineMarker", "", True),
    ("lineMarker", "<c:spPr><a:ln><a:noFill/></a:ln></c:spPr>", False),
    ("lineMarker", "<c:spPr><a:noFill/><a:ln><a:solidFill/></a:ln></c:spPr>", True),
    ("lineMarker", "<c:spPr><a:noFill/></c:spPr>", True),
    ("Marker", "", True),
    (None, "<c:spPr><a:ln><a:noFill/></a:ln></c:spPr>", False),
    (None, "", True),
], ids=["marker-style", "line-style", "line-no-fill", "area-no-fill-only", "spPr-noFill",
        "Marker-case", "no-style-no-fill", "no-style"])
def test_scatter_show_line(tmp_path, style, sp_pr, show_line):
    rec = read_plot_area(tmp_path, scatter(style, f"<c:ser>{sp_pr}</c:ser>"))
    assert rec["scatterCharts"][0]["style"] == style
    assert rec["scatterCharts"][0]["series"][0]["showLine"] is show_line


def test_scatter_records(tmp_path):
    first = ('<c:ser><c:idx val="3"/><c:marker><c:symbol val="diamond"/></c:marker>'
             f'<c:xVal>{cache("<c:v>1</c:v>", "<c:v>2</c:v>")}</c:xVal>'
             f'<c:yVal>{cache("<c:v>5.5</c:v>")}</c:yVal></c:ser>')
    second = ('<c:ser><c:marker/><c:marker><c:symbol val=""/></c:marker>'
              '<c:xVal><c:strRef><c:f>S!A1</c:f><c:strCache><c:pt idx="0"><c:v>7</c:v></c:pt>'
              '</c:strCache></c:strRef></c:xVal></c:ser>')
    rec = read_plot_area(tmp_path, scatter("lineMarker", first, second) + scatter(""))
    same(rec["scatterCharts"], [
        {"style": "lineMarker", "series": [
            {"idx": 3, "smooth": False, "marker": "diamond", "showLine": True,
             "xValues": [1.0, 2.0], "yValues": [5.5]},
            {"idx": None, "smooth": False, "marker": "", "showLine": True, "xValues": [], "yValues": []},
        ]},
        {"style": "", "series": []},
    ])


@pytest.mark.parametrize("points, expected", [
    (['<c:v>1</c:v>', '<c:v>x</c:v>', '<c:v>2.5</c:v>'], [1.0, 2.5]),
    (['', '<c:v></c:v>', '<c:v>3</c:v>'], [3.0]),
    (['<c:v>NaN</c:v>', '<c:v>-Infinity</c:v>', '<c:v>inf</c:v>', '<c:v>1e400</c:v>'],
     [NAN, -math.inf, math.inf, math.inf]),
    (['<c:v>0x10</c:v>', '<c:v> 1_0 </c:v>', '<c:v>+.5</c:v>', '<c:v>1.</c:v>', '<c:v>-2E-3</c:v>'],
     [10.0, 0.5, 1.0, -0.002]),
    (['<c:v>0.1</c:v>', '<c:v>2.2250738585072011e-308</c:v>', '<c:v>1e-400</c:v>', '<c:v>1e</c:v>',
      '<c:v>--1</c:v>', '<c:v>1_</c:v>'], [0.1, 2.2250738585072011e-308, 0.0]),
    (['<c:v> </c:v>', '<c:v>\u0663</c:v>', '<c:v>nan(1)</c:v>'], [3.0]),
    (['<c:v>4</c:v><c:v>5</c:v>', '<c:x/><c:v>6</c:v>'], [4.0, 6.0]),
], ids=["non-number-skipped", "missing-or-empty-v", "words", "host-forms", "rounding-and-junk",
        "blank-and-unicode", "first-v"])
def test_numeric_cache(tmp_path, points, expected):
    rec = read_plot_area(tmp_path, scatter("marker", f"<c:ser><c:yVal>{cache(*points)}</c:yVal></c:ser>"))
    same(rec["scatterCharts"][0]["series"][0]["yValues"], expected)


def test_numeric_cache_order_and_literals(tmp_path):
    # Point indexes are not read: values stand in document order, repeats included; literals and
    # text caches give nothing; a cache at any depth below the value reference counts.
    y = ('<c:yVal><c:numRef><c:numCache><c:pt idx="5"><c:v>1</c:v></c:pt><c:pt idx="0"><c:v>2</c:v></c:pt>'
         '<c:pt idx="0"><c:v>3</c:v></c:pt></c:numCache></c:numRef>'
         '<c:numLit><c:pt idx="0"><c:v>9</c:v></c:pt></c:numLit>'
         '<c:x><c:y><c:numCache><c:pt><c:v>4</c:v></c:pt></c:numCache></c:y></c:x></c:yVal>')
    x = '<c:xVal><c:numLit><c:pt idx="0"><c:v>9</c:v></c:pt></c:numLit></c:xVal>'
    rec = read_plot_area(tmp_path, scatter("marker", f"<c:ser>{x}{y}</c:ser>"))
    series = rec["scatterCharts"][0]["series"][0]
    same(series["yValues"], [1.0, 2.0, 3.0, 4.0])
    same(series["xValues"], [])


def ref(tag, formula):
    return f"<c:{tag}><c:numRef><c:f>{formula}</c:f></c:numRef></c:{tag}>"


def test_bubble_records(tmp_path):
    s1 = ('<c:ser><c:idx val="0"/>' + ref("xVal", "Sheet1!$A$2:$A$9") + ref("yVal", "'My sheet'!$B$2:$B$9 ")
          + '<c:bubbleSize><c:numLit><c:pt idx="0"><c:v>1</c:v></c:pt></c:numLit></c:bubbleSize>'
          '<c:dLbls><c:showBubbleSize val="1"/><c:dLblPos val="ctr"/></c:dLbls></c:ser>')
    s2 = ('<c:ser><c:xVal><c:strRef><c:f></c:f></c:strRef></c:xVal><c:bubbleSize>'
          '<c:numRef><c:f>S!$C$1</c:f></c:numRef></c:bubbleSize><c:dLbls/></c:ser>')
    s3 = '<c:ser><c:dLbls><c:showBubbleSize/><c:dLblPos/></c:dLbls></c:ser>'
    rec = read_plot_area(tmp_path,
                         '<c:bubbleChart><c:bubbleScale val="150"/><c:showNegBubbles val="FALSE"/>'
                         f'<c:sizeRepresents val="w"/>{s1}{s2}{s3}</c:bubbleChart>'
                         '<c:bubbleChart><c:showNegBubbles/></c:bubbleChart>')
    same(rec["bubbleCharts"], [
        {"bubbleScale": 150, "showNegBubbles": True, "sizeRepresents": "w", "series": [
            {"idx": 0, "xFormula": "Sheet1!$A$2:$A$9", "yFormula": "'My sheet'!$B$2:$B$9 ",
             "sizeFormula": None, "showBubbleSize": True, "hasDataLabels": True,
             "bubbleLabelPosition": "ctr"},
            {"idx": None, "xFormula": None, "yFormula": None, "sizeFormula": "S!$C$1",
             "showBubbleSize": None, "hasDataLabels": True, "bubbleLabelPosition": None},
            {"idx": None, "xFormula": None, "yFormula": None, "sizeFormula": None,
             "showBubbleSize": None, "hasDataLabels": True, "bubbleLabelPosition": None},
        ]},
        {"bubbleScale": None, "showNegBubbles": None, "sizeRepresents": None, "series": []},
    ])


def test_bubble_series_without_labels(tmp_path):
    rec = read_plot_area(tmp_path, '<c:bubbleChart><c:ser><c:showBubbleSize val="1"/></c:ser></c:bubbleChart>')
    same(rec["bubbleCharts"][0]["series"][0],
         {"idx": None, "xFormula": None, "yFormula": None, "sizeFormula": None,
          "showBubbleSize": None, "hasDataLabels": False, "bubbleLabelPosition": None})


def test_radar_records(tmp_path):
    rec = read_plot_area(tmp_path,
                         '<c:radarChart><c:radarStyle val="marker"/>'
                         '<c:ser><c:marker><c:symbol val="x"/><c:size val="7"/></c:marker></c:ser>'
                         '<c:ser><c:idx val="7"/><c:marker/></c:ser>'
                         '<c:ser><c:idx/><c:marker><c:size/></c:marker><c:symbol val="no"/></c:ser>'
                         '</c:radarChart>'
                         '<c:radarChart><c:ser><c:idx val="0"/></c:ser><c:ser/></c:radarChart>')
    same(rec["radarCharts"], [
        {"radarStyle": "marker", "series": [
            {"idx": 0, "markerSymbol": "x", "markerSize": 7},
            {"idx": 7, "markerSymbol": None, "markerSize": None},
            {"idx": 2, "markerSymbol": None, "markerSize": None},
        ]},
        {"radarStyle": None, "series": [
            {"idx": 0, "markerSymbol": None, "markerSize": None},
            {"idx": 1, "markerSymbol": None, "markerSize": None},
        ]},
    ])


def int_error(text):
    return f"invalid literal for int() with base 10: {text!r}"


@pytest.mark.parametrize("inner, bad", [
    (bar('<c:gapWidth val="150%"/>'), "150%"),
    (bar('<c:gapWidth val="1.5"/>'), "1.5"),
    (bar('<c:overlap val=""/>'), ""),
    (bar('<c:gapWidth val="1e2"/>'), "1e2"),
    (scatter("marker", '<c:ser><c:idx val="1.0"/></c:ser>'), "1.0"),
    (scatter("marker", '<c:ser><c:idx val=""/></c:ser>'), ""),
    ('<c:bubbleChart><c:bubbleScale val="100%"/></c:bubbleChart>', "100%"),
    ('<c:bubbleChart><c:ser><c:idx val="one"/></c:ser></c:bubbleChart>', "one"),
    ('<c:radarChart><c:ser><c:idx val="x"/></c:ser></c:radarChart>', "x"),
    ('<c:radarChart><c:ser><c:marker><c:size val="7.5"/></c:marker></c:ser></c:radarChart>', "7.5"),
    # The first failure in reading order decides the text.
    (bar('<c:overlap val="b"/>') + bar('<c:gapWidth val="a"/>'), "b"),
    ('<c:radarChart><c:ser><c:idx val="r"/></c:ser></c:radarChart>'
     '<c:bubbleChart><c:bubbleScale val="q"/></c:bubbleChart>'
     + scatter("marker", '<c:ser><c:idx val="p"/></c:ser>'), "p"),
    ('<c:bubbleChart><c:ser><c:idx val="s"/></c:ser><c:bubbleScale val="t"/></c:bubbleChart>', "t"),
    ('<c:radarChart><c:ser><c:marker><c:size val="m"/></c:marker><c:idx val="i"/></c:ser></c:radarChart>',
     "i"),
    (bar('<c:gapWidth val="g"/>') + scatter("marker", '<c:ser><c:idx val="h"/></c:ser>'), "g"),
], ids=["gap-percent", "gap-fraction", "overlap-empty", "gap-exponent", "scatter-idx-fraction",
        "scatter-idx-empty", "bubble-scale-percent", "bubble-idx-word", "radar-idx-word",
        "radar-size-fraction", "bar-order", "scatter-before-bubble-before-radar",
        "scale-before-series", "radar-idx-before-size", "bar-before-scatter"])
def test_bad_integer_fails_whole_chart_part(tmp_path, inner, bad):
    good = bar('<c:gapWidth val="5"/>')
    records = read_plot_areas(tmp_path, good, inner, good)
    same(records[1], {"file": "xl/charts/chart2.xml", "error": int_error(bad)})
    for rec in records[0], records[2]:
        same(rec["barCharts"], [bar_info(5)])
