"""Filling categories and sequences from their source ranges where the stored data is empty."""
import pytest

import plotlens
from standins import Doc, OfficeError, Sheet, ordered

GRID = [
    ["k", "s1", "s2"],
    ["a", 1, 2],
    ["b", 3, 4],
]
CATS = "$Data.$A$2:$A$3"
VALS = "$Data.$B$2:$B$3"
LABEL = "$Data.$B$1"


def doc():
    return Doc(Sheet("Data", GRID))


def cats(**kw):
    return {"sourceRange": CATS, **kw}


# (id, chart_info before, chart_info after, number of block reads)
CASES = [
    ("cats-nulls-filled", {"categories": cats(data=[None, None])},
     {"categories": cats(data=["a", "b"])}, 1),
    ("cats-empty-text-is-real", {"categories": cats(data=["", None])},
     {"categories": cats(data=["", None])}, 1),
    ("cats-real-read-anyway", {"categories": cats(data=["x"])},
     {"categories": cats(data=["x"])}, 1),
    ("cats-empty-list-replaced", {"categories": cats(data=[])},
     {"categories": cats(data=["a", "b"])}, 1),
    ("cats-text-replaced", {"categories": cats(data="junk")},
     {"categories": cats(data=["a", "b"])}, 1),
    ("cats-tuple-is-no-list", {"categories": cats(data=("x",))},
     {"categories": cats(data=["a", "b"])}, 1),
    ("cats-missing-data-added-last", {"categories": {"sourceRange": CATS, "z": 1}},
     {"categories": {"sourceRange": CATS, "z": 1, "data": ["a", "b"]}}, 1),
    ("cats-unreadable-range-keeps-null", {"categories": {"sourceRange": "$Gone.$A$1", "data": [None]}},
     {"categories": {"sourceRange": "$Gone.$A$1", "data": [None]}}, 0),
    ("cats-relative-range-keeps-missing", {"categories": {"sourceRange": "$Data.A2"}},
     {"categories": {"sourceRange": "$Data.A2"}}, 0),
    ("cats-label-added-last", {"categories": {"labelSourceRange": "$Data.$A$1", "data": ["a"]}},
     {"categories": {"labelSourceRange": "$Data.$A$1", "data": ["a"], "labelData": ["k"]}}, 1),
    ("cats-label-after-empty-source", {"categories": {"sourceRange": "", "labelSourceRange": "$Data.$A$1"}},
     {"categories": {"sourceRange": "", "labelSourceRange": "$Data.$A$1", "labelData": ["k"]}}, 1),
    ("cats-label-nulls-not-read", {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": [None]}},
     {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": [None]}}, 0),
    ("cats-label-text-not-read", {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": "t"}},
     {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": "t"}}, 0),
    ("cats-label-empty-list-replaced", {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": []}},
     {"categories": {"labelSourceRange": "$Data.$A$1", "labelData": ["k"]}}, 1),
    ("cats-null", {"categories": None, "series": [{"sequences": [{"valuesSourceRange": VALS}]}]},
     {"categories": None, "series": [{"sequences": [{"valuesSourceRange": VALS, "valuesData": [1.0, 3.0]}]}]}, 1),
    ("cats-list", {"categories": [CATS]}, {"categories": [CATS]}, 0),
    ("seq-values-and-label", {"series": [{"sequences": [
        {"index": 0, "valuesSourceRange": VALS, "valuesRole": "values-y", "valuesData": [None, None],
         "labelSourceRange": LABEL, "labelData": [None]}]}]},
     {"series": [{"sequences": [
        {"index": 0, "valuesSourceRange": VALS, "valuesRole": "values-y", "valuesData": [1.0, 3.0],
         "labelSourceRange": LABEL, "labelData": ["s1"]}]}]}, 2),
    ("seq-real-values-kept-label-filled", {"series": [{"sequences": [
        {"valuesSourceRange": VALS, "valuesData": [7.0, None], "labelSourceRange": LABEL}]}]},
     {"series": [{"sequences": [
        {"valuesSourceRange": VALS, "valuesData": [7.0, None], "labelSourceRange": LABEL,
         "labelData": ["s1"]}]}]}, 2),
    ("seq-real-label-kept-values-null-filled", {"series": [{"sequences": [
        {"valuesSourceRange": VALS, "valuesData": None, "labelSourceRange": LABEL, "labelData": ["own", None]}]}]},
     {"series": [{"sequences": [
        {"valuesSourceRange": VALS, "valuesData": [1.0, 3.0], "labelSourceRange": LABEL,
         "labelData": ["own", None]}]}]}, 2),
    ("seq-any-role-filled", {"series": [{"sequences": [
        {"valuesSourceRange": "$Data.$C$2:$C$3", "valuesRole": "values-x"}]}]},
     {"series": [{"sequences": [
        {"valuesSourceRange": "$Data.$C$2:$C$3", "valuesRole": "values-x", "valuesData": [2.0, 4.0]}]}]}, 1),
    ("seq-empty-values-range-label-only", {"series": [{"sequences": [
        {"valuesSourceRange": "", "valuesData": [None], "labelSourceRange": LABEL}]}]},
     {"series": [{"sequences": [
        {"valuesSourceRange": "", "valuesData": [None], "labelSourceRange": LABEL, "labelData": ["s1"]}]}]}, 1),
    ("seq-saved-scatter-entry-untouched", {"series": [{"sequences": [
        {"index": 2, "valuesRole": "values-y", "valuesData": [None]}]}]},
     {"series": [{"sequences": [
        {"index": 2, "valuesRole": "values-y", "valuesData": [None]}]}]}, 0),
    ("seq-null-result-keeps-null", {"series": [{"sequences": [
        {"valuesSourceRange": "$Gone.$A$1", "valuesData": [None]}]}]},
     {"series": [{"sequences": [
        {"valuesSourceRange": "$Gone.$A$1", "valuesData": [None]}]}]}, 0),
    ("series-missing-or-empty", {"categories": cats(data=[None]), "series": []},
     {"categories": cats(data=["a", "b"]), "series": []}, 1),
    ("series-null-and-empty-sequences", {"series": [{"sequences": None}, {}, {"sequences": []}]},
     {"series": [{"sequences": None}, {}, {"sequences": []}]}, 0),
]


@pytest.mark.parametrize("before, after, reads", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_fill_rules(before, after, reads):
    d = doc()
    assert plotlens._hydrate_chart_live_data(d, before) is None
    assert ordered(before) == ordered(after)
    assert len(d.calls("block")) == reads


def test_the_read_list_itself_is_stored():
    info = {"categories": cats(data=[None])}
    plotlens._hydrate_chart_live_data(doc(), info)
    first = info["categories"]["data"]
    plotlens._hydrate_chart_live_data(doc(), info)
    assert info["categories"]["data"] is first  # real now, so the second read is dropped


def test_range_is_read_before_the_stored_data_is_looked_at():
    d = doc()
    blocks_when_data_seen = []

    class Watched(dict):
        def get(self, key, default=None):
            if key == "valuesData":
                blocks_when_data_seen.append(len(d.calls("block")))
            return super().get(key, default)

    info = {"series": [{"sequences": [Watched(valuesSourceRange=VALS, valuesData=[1.0])]}]}
    plotlens._hydrate_chart_live_data(d, info)
    assert blocks_when_data_seen == [1]


@pytest.mark.parametrize("info, error", [
    ({"series": 5}, TypeError),
    ({"series": ["x"]}, AttributeError),
    ({"series": [{"sequences": 3}]}, TypeError),
    ({"series": [{"sequences": [[1]]}]}, AttributeError),
    ({"series": [{"sequences": [{"valuesSourceRange": "$Data.$A$1:$XFE$1"}]}]}, OfficeError),
], ids=["series-int", "series-element-text", "sequences-int", "sequence-list", "office-refuses-block"])
def test_malformed_records_and_office_failures_reach_the_caller(info, error):
    with pytest.raises(error):
        plotlens._hydrate_chart_live_data(doc(), info)


def test_writes_before_a_failure_remain():
    info = {"categories": cats(data=[None]),
            "series": [{"sequences": [{"valuesSourceRange": "$Data.$A$1:$XFE$1"}]}]}
    with pytest.raises(OfficeError):
        plotlens._hydrate_chart_live_data(doc(), info)
    assert info["categories"]["data"] == ["a", "b"]


def test_interrupt_from_the_office_passes_through():
    class Stop:
        @property
        def Sheets(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        plotlens._hydrate_chart_live_data(Stop(), {"categories": cats(data=None)})
