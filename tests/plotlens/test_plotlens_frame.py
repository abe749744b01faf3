"""The module as the interpreter sees it: entry, namespace, signatures and refused calls."""
import inspect
import subprocess
import sys

import pytest

import plotlens

TABLE = [
    ("col_to_name", "(index)"),
    ("_chart_ranges_to_info", "(doc, ranges, log_fn=None)"),
    ("_get_chart_type", "(diagram)"),
    ("_find_cell_for_uno_point", "(sheet, x, y, start_column=0, start_row=0)"),
    ("_column_name_to_index", "(name)"),
    ("_read_chart_source_range", "(doc, source_range)"),
    ("_hydrate_chart_live_data", "(doc, chart_info)"),
    ("_chart_info_has_real_values", "(chart_info)"),
    ("_hydrate_chart_from_table_range", "(doc, chart_info)"),
    ("inspect_ooxml_charts", "(file_path, log_fn=None)"),
    ("_apply_ooxml_drawing_geometry", "(sheet, shape_info, ooxml_info)"),
    ("inspect_charts", "(payload, *, doc, current_path, ooxml_charts=None, ok_fn, fail_fn, "
                       "fail_exc_fn, log_fn)"),
]


def test_namespace_holds_facilities_then_functions_in_table_order():
    names = [n for n in vars(plotlens) if not n.startswith("__")]
    facilities = [n for n in names if inspect.ismodule(getattr(plotlens, n))]
    assert facilities == ["os", "zipfile", "traceback", "ET", "re"]
    assert plotlens.ET.__name__ == "xml.etree.ElementTree"
    functions = [n for n in names if callable(getattr(plotlens, n)) and n not in facilities]
    expected = [n for n, _ in TABLE]
    # inspect_charts arrives later; whatever is there keeps the table's order.
    assert functions == [n for n in expected if n in functions]
    assert expected[:11] == functions[:11]
    assert names == facilities + functions


@pytest.mark.parametrize("name, signature", TABLE, ids=[n for n, _ in TABLE])
def test_signatures(name, signature):
    if not hasattr(plotlens, name):
        pytest.skip(f"{name} not registered yet")
    assert str(inspect.signature(getattr(plotlens, name))) == signature


@pytest.mark.parametrize("call", [
    lambda: plotlens.col_to_name(),
    lambda: plotlens.col_to_name(1, 2),
    lambda: plotlens.col_to_name(index=1, column=2),
    lambda: plotlens._get_chart_type(),
    lambda: plotlens._chart_ranges_to_info(None, [], None, None),
    lambda: plotlens._find_cell_for_uno_point(None, 1),
    lambda: plotlens._find_cell_for_uno_point(None, 1, 2, 0, 0, 0),
    lambda: plotlens._find_cell_for_uno_point(None, 1, 2, startColumn=0),
    lambda: plotlens._apply_ooxml_drawing_geometry(None, {}),
    lambda: plotlens._column_name_to_index(text="A"),
], ids=["missing", "extra-positional", "unknown-keyword", "no-diagram", "four-positional",
        "no-y", "six-positional", "camel-keyword", "no-ooxml-info", "wrong-keyword"])
def test_refused_calls_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_keywords_and_positions_both_work():
    assert plotlens.col_to_name(index=27) == "AB"
    assert plotlens._column_name_to_index(name="AB") == 27
    assert plotlens._get_chart_type(diagram=None) == ""
    assert plotlens._chart_ranges_to_info(doc=type("D", (), {"Sheets": None})(), ranges=(),
                                          log_fn=None) == []


def test_inspect_charts_is_keyword_only_after_payload():
    if not hasattr(plotlens, "inspect_charts"):
        pytest.skip("inspect_charts not registered yet")
    params = inspect.signature(plotlens.inspect_charts).parameters
    assert [p.name for p in params.values() if p.default is not inspect.Parameter.empty] == \
        ["ooxml_charts"]
    with pytest.raises(TypeError):
        plotlens.inspect_charts({}, None, current_path="", ok_fn=print, fail_fn=print,
                                fail_exc_fn=print, log_fn=print)
    with pytest.raises(TypeError):
        plotlens.inspect_charts({}, doc=None, current_path="", ok_fn=print, fail_fn=print,
                                fail_exc_fn=print)


def _run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env={"PYTHONPATH": str(plotlens.__spec__.origin.rsplit("/", 1)[0])})


def test_a_facility_that_cannot_load_fails_the_import_and_a_retry_runs_the_body_again():
    r = _run(
        "import sys\n"
        "sys.modules['zipfile'] = None\n"
        "try:\n"
        "    import plotlens\n"
        "except ImportError as e:\n"
        "    print('refused', 'plotlens' in sys.modules)\n"
        "del sys.modules['zipfile']\n"
        "import plotlens\n"
        "print(plotlens.col_to_name(3), plotlens.zipfile.__name__)\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:2] == ["refused False", "D zipfile"]


def test_import_has_no_side_effects_beyond_the_five_facilities():
    r = _run(
        "import sys, threading\n"
        "before = set(sys.modules); hooks = (sys.gettrace(), sys.getprofile(), len(sys.meta_path))\n"
        "import os, zipfile, traceback, xml.etree.ElementTree, re\n"
        "base = set(sys.modules)\n"
        "import plotlens\n"
        "print(sorted(set(sys.modules) - base), threading.active_count(),\n"
        "      hooks == (sys.gettrace(), sys.getprofile(), len(sys.meta_path)))\n")
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "['plotlens'] 1 True"


def test_only_the_init_entry_is_exported():
    r = subprocess.run(["nm", "-D", "--defined-only", plotlens.__spec__.origin],
                       capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in r.stdout.splitlines()] == ["PyInit_plotlens"]
