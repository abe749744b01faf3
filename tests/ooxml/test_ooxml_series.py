"""Series of bar, line, pie, doughnut and 3-D area charts in saved chart parts."""
import pytest

from ooxml_records import read_plot_area, same


def series_of(tmp_path, ser_inner, chart="barChart"):
    rec = read_plot_area(tmp_path, f"<c:{chart}><c:ser>{ser_inner}</c:ser></c:{chart}>")
    (series,) = rec["series"]
    return series


def base(kind="bar", index=0, **extra):
    """An ooxml_series with the always-present keys around the given optional ones, in order."""
    rec = {"index": index, "kind": kind}
    if "dataLabels" in extra:
        rec["dataLabels"] = extra.pop("dataLabels")
    rec["points"] = extra.pop("points", [])
    marker_present = extra.pop("markerPresent", False)
    marker = extra.pop("marker", None)
    rec.update(extra)
    rec["markerPresent"] = marker_present
    if marker is not None:
        rec["marker"] = marker
    return rec


def test_kind_order_and_running_index(tmp_path):
    rec = read_plot_area(
        tmp_path,
        '<c:lineChart><c:ser><c:idx val="5"/></c:ser></c:lineChart>'
        '<c:areaChart><c:ser/><c:ser/><c:ser/></c:areaChart>'
        '<c:area3DChart><c:ser><c:order val="2"/></c:ser></c:area3DChart>'
        '<c:doughnutChart><c:ser/></c:doughnutChart>'
        '<c:barChart><c:ser><c:idx val="0"/></c:ser><c:ser/><c:tx/></c:barChart>'
        '<c:pieChart><c:firstSliceAng val="90"/><c:ser/></c:pieChart>'
        '<c:bar3DChart><c:ser/></c:bar3DChart><c:scatterChart><c:ser/></c:scatterChart>'
        '<c:barChart><c:ser/></c:barChart>'
        '<c:line3DChart><c:ser/></c:line3DChart><c:pie3DChart><c:ser/></c:pie3DChart>')
    same(rec["series"], [
        base("bar", 0, idx=0), base("bar", 1), base("bar", 2), base("line", 3, idx=5),
        base("pie", 4), base("doughnut", 5), base("area", 6, order=2),
    ])


@pytest.mark.parametrize("chart_xml, extra", [
    ('<c:holeSize val="50"/><c:firstSliceAng val="30"/>', {"holeSize": 50, "firstSliceAngle": 30}),
    ('<c:holeSize val="50%"/><c:firstSliceAng val=" 0 "/>', {"firstSliceAngle": 0}),
    ('<c:holeSize/><c:firstSliceAng val="x"/>', {}),
    ("", {}),
], ids=["both", "percent-hole", "unreadable", "absent"])
def test_doughnut_hole_and_angle(tmp_path, chart_xml, extra):
    rec = read_plot_area(tmp_path, f'<c:doughnutChart><c:ser><c:idx val="1"/></c:ser>{chart_xml}'
                                   f'<c:ser/></c:doughnutChart><c:doughnutChart><c:ser/></c:doughnutChart>')
    same(rec["series"], [base("doughnut", 0, **extra, idx=1), base("doughnut", 1, **extra),
                         base("doughnut", 2)])


def labels(**values):
    keys = ["showValue", "showCategoryName", "showSeriesName", "showPercent", "showLegendKey",
            "showLeaderLines", "separator", "position"]
    rec = {k: values.pop(k, None) for k in keys}
    rec.update(values)
    return rec


@pytest.mark.parametrize("inner, expected", [
    ('<c:delete val="1"/>', labels()),
    ('<c:showVal val="0"/><c:showCatName val="false"/><c:showSerName val="False"/>'
     '<c:showPercent val="FALSE"/><c:showLegendKey val=""/><c:showLeaderLines val="1"/>',
     labels(showValue=False, showCategoryName=False, showSeriesName=False, showPercent=True,
            showLegendKey=True, showLeaderLines=True)),
    ('<c:showVal/><c:separator></c:separator><c:dLblPos/>', labels()),
    ('<c:separator> </c:separator><c:dLblPos val="outEnd"/><c:showVal val="1"/><c:showVal val="0"/>',
     labels(showValue=True, separator=" ", position="outEnd")),
    ('<c:separator>; <c:x/>tail</c:separator><c:dLblPos val=""/>', labels(separator="; ", position="")),
    ('<c:dLbl><c:idx val=" 2 "/><c:layout><c:manualLayout><c:x val="0.25"/><c:xMode val="edge"/>'
     '</c:manualLayout></c:layout></c:dLbl>'
     '<c:dLbl><c:idx val="3"/></c:dLbl>'
     '<c:dLbl><c:layout><c:manualLayout><c:x val="0.5"/></c:manualLayout></c:layout></c:dLbl>'
     '<c:dLbl><c:idx val="1.0"/><c:layout><c:manualLayout><c:x val="0.5"/></c:manualLayout></c:layout></c:dLbl>'
     '<c:dLbl><c:idx val="4"/><c:layout><c:manualLayout/></c:layout></c:dLbl>'
     '<c:dLbl><c:idx val="5"/><c:layout><c:manualLayout><c:y val="up"/></c:manualLayout></c:layout></c:dLbl>',
     labels(items=[{"idx": 2, "layout": {"xMode": "edge", "x": 0.25}},
                   {"idx": 5, "layout": {"y": "up"}}])),
    ('<c:dLbl><c:idx val="3"/></c:dLbl>', labels()),
], ids=["delete-only", "flag-rule", "no-vals", "first-child-wins", "separator-text-before-child",
        "items-need-index-and-layout", "no-items"])
def test_data_labels(tmp_path, inner, expected):
    series = series_of(tmp_path, f'<c:dLbls>{inner}</c:dLbls><c:dLbls><c:showVal val="1"/></c:dLbls>')
    same(series, base(dataLabels=expected))


def test_series_without_labels_has_no_key(tmp_path):
    series = series_of(tmp_path, '<c:tx><c:dLbls/></c:tx>', chart="lineChart")
    same(series, base("line"))


def fill(color):
    return f"<c:spPr><a:solidFill>{color}</a:solidFill></c:spPr>"


@pytest.mark.parametrize("color, expected", [
    ('<a:srgbClr val="FF0000"><a:alpha val="5"/></a:srgbClr>', {"type": "srgb", "value": "FF0000"}),
    ('<a:schemeClr val="accent1"/>', {"type": "scheme", "value": "accent1"}),
    ('<a:srgbClr val=""/><a:schemeClr val="tx1"/>', {"type": "scheme", "value": "tx1"}),
    ('<a:schemeClr val="bg1"/><a:srgbClr val="00FF00"/>', {"type": "srgb", "value": "00FF00"}),
    ('<a:sysClr val="windowText" lastClr="000000"/>', None),
    ('<a:prstClr val="red"/>', None),
    ('<a:scrgbClr r="1" g="2" b="3"/>', None),
    ('<a:srgbClr/><a:schemeClr val=""/>', None),
], ids=["srgb", "scheme", "empty-srgb-falls-through", "srgb-before-scheme", "system-ignored",
        "preset-ignored", "scrgb-ignored", "nothing-usable"])
def test_series_fill(tmp_path, color, expected):
    series = series_of(tmp_path, fill(color))
    assert ("fillColor" in series) == (expected is not None)
    if expected is not None:
        same(series["fillColor"], expected)


@pytest.mark.parametrize("sp_pr, expected", [
    ('<a:ln w="12700"/>', {"widthEmu": 12700, "widthPt": 1.0}),
    ('<a:ln w=" 9525 "><a:solidFill><a:schemeClr val="accent2"/></a:solidFill></a:ln>',
     {"widthEmu": 9525, "widthPt": 0.75, "color": {"type": "scheme", "value": "accent2"}}),
    ('<a:ln w=""><a:solidFill><a:srgbClr val="123456"/></a:solidFill></a:ln>',
     {"color": {"type": "srgb", "value": "123456"}}),
    ('<a:ln w="1.5"><a:noFill/></a:ln>', None),
    ('<a:ln><a:solidFill><a:prstClr val="red"/></a:solidFill></a:ln>', None),
    ('<a:ln w="0"/><a:ln w="5"/>', {"widthEmu": 0, "widthPt": 0.0}),
], ids=["width", "width-and-colour", "empty-width", "fraction-width", "preset-colour", "first-ln"])
def test_series_outline(tmp_path, sp_pr, expected):
    series = series_of(tmp_path, f"<c:spPr>{sp_pr}</c:spPr>")
    assert ("line" in series) == (expected is not None)
    if expected is not None:
        same(series["line"], expected)


@pytest.mark.parametrize("marker, present, expected", [
    ("", False, None),
    ("<c:marker/>", True, None),
    ('<c:marker><c:symbol val=""/><c:size val="7"/></c:marker>', True, {"symbol": "", "size": 7}),
    ('<c:marker><c:symbol/><c:size val="7.5"/></c:marker>', True, None),
    ('<c:marker><c:size val=" 12 "/></c:marker>', True, {"size": 12}),
    ('<c:marker><c:symbol val="circle"/><c:size/></c:marker>', True, {"symbol": "circle"}),
], ids=["absent", "empty", "empty-symbol", "nothing-readable", "size-only", "symbol-only"])
def test_series_marker(tmp_path, marker, present, expected):
    series = series_of(tmp_path, marker)
    same(series, base(markerPresent=present, marker=expected))


def test_index_and_order_unreadable(tmp_path):
    series = series_of(tmp_path, '<c:idx val="1.0"/><c:order val="x"/><c:idx val="2"/>', chart="pieChart")
    same(series, base("pie"))


@pytest.mark.parametrize("dpt, expected", [
    ('<c:idx val="3"/>', {"idx": 3}),
    ('<c:spPr><a:gradFill/></c:spPr>', None),
    ('<c:idx val="x"/><c:bubble3D val="0"/>', None),
    ('<c:idx val="1"/>' + fill('<a:srgbClr val="FF0000"/>'), {"idx": 1, "fillColor": {"type": "srgb", "value": "FF0000"}}),
    (fill('<a:prstClr val="red"/><a:schemeClr val="accent6"/>'), {"fillColor": {"type": "scheme", "value": "accent6"}}),
    (fill('<a:sysClr val="windowText" lastClr="111111"/>'), {"fillColor": {"type": "system", "value": "111111"}}),
    (fill('<a:sysClr val="window" lastClr=""/>'), {"fillColor": {"type": "system", "value": "window"}}),
    (fill('<a:sysClr/><a:prstClr val="red"/>'), None),
    (fill('<a:sysClr val="" lastClr=""/><a:scrgbClr r="1" g="2" b="3"/>'), None),
    (fill('<a:scrgbClr r="100%" b=""/>'), {"fillColor": {"type": "scrgb", "r": "100%", "g": None, "b": ""}}),
    (fill('<a:prstClr val="gold"/>'), {"fillColor": {"type": "preset", "value": "gold"}}),
    (fill('<a:srgbClr val=""/><a:prstClr val="blue"/>'), {"fillColor": {"type": "preset", "value": "blue"}}),
    (fill('<a:prstClr val=""/><a:hslClr hue="0" sat="0" lum="0"/>'), None),
    ('<c:spPr><a:ln><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln></c:spPr>', None),
], ids=["index-only", "gradient", "bad-index", "srgb", "scheme-before-preset", "system-last",
        "system-val", "system-ends-search", "empty-system-ends-search", "scrgb-texts", "preset",
        "empty-srgb-falls-through", "hsl-ignored", "outline-not-fill"])
def test_data_points(tmp_path, dpt, expected):
    series = series_of(tmp_path, f'<c:dPt>{dpt}</c:dPt><c:dPt><c:idx val="9"/></c:dPt>')
    same(series["points"], ([expected] if expected else []) + [{"idx": 9}])
