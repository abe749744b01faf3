"""Records compared with their exact types and key order, and one-chart packages from XML texts."""
import plotlens

from ooxml_pkg import chart_package


def typed(v):
    """v with each value paired with its exact type: == then also tells 1 from 1.0 from True and
    compares key order."""
    if type(v) is dict:
        return ("dict", [(k, typed(x)) for k, x in v.items()])
    if type(v) is list:
        return ("list", [typed(x) for x in v])
    return (type(v).__name__, v)


def read_one(tmp_path, xml):
    """The one record of a package holding the chart part xml; fails on a chart_error_info."""
    records = plotlens.inspect_ooxml_charts(str(chart_package(tmp_path / "one.xlsx", xml)))
    assert len(records) == 1
    assert list(records[0])[:2] != ["file", "error"], records[0]
    return records[0]


def rich_title(paragraphs, extra=""):
    """A c:title whose rich text holds the given a:p elements."""
    return (f"<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/>{paragraphs}</c:rich></c:tx>"
            f"{extra}</c:title>")


def manual_layout(children):
    return f"<c:layout><c:manualLayout>{children}</c:manualLayout></c:layout>"
