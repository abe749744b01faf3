"""Reading tiny chart parts and comparing records with their exact host types and key order."""
import math

import plotlens
from ooxml_pkg import chart_package, chart_space, plot_area


def read_plot_areas(tmp_path, *inners):
    """The records of a package whose chart parts each hold one plot area with the given XML."""
    path = chart_package(tmp_path / "book.xlsx", *(chart_space(plot_area(i)) for i in inners))
    return plotlens.inspect_ooxml_charts(str(path))


def read_plot_area(tmp_path, inner):
    (record,) = read_plot_areas(tmp_path, inner)
    assert "error" not in record, record
    return record


def same(actual, expected, where="record"):
    """Equal values of the same types (bool is not int, int is not float), dict keys in order."""
    assert type(actual) is type(expected), f"{where}: {actual!r} vs {expected!r}"
    if isinstance(expected, dict):
        assert list(actual) == list(expected), f"{where}: keys {list(actual)} vs {list(expected)}"
        for key in expected:
            same(actual[key], expected[key], f"{where}[{key!r}]")
    elif isinstance(expected, list):
        assert len(actual) == len(expected), f"{where}: {actual!r} vs {expected!r}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            same(a, e, f"{where}[{i}]")
    elif isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(actual), f"{where}: {actual!r} is not NaN"
    else:
        assert actual == expected, f"{where}: {actual!r} vs {expected!r}"
