"""Reading an absolute chart source range straight from its sheet."""
import pytest

import plotlens
from standins import Doc, OfficeError, Sheet

GRID = [
    ["k", "s1", "s2", "s3"],
    ["a", 1, 2, 3],
    ["b", 4, 5, 6],
    ["c", 7, 8, None],
]


def doc():
    return Doc(Sheet("Data", GRID), Sheet("Лист 2", [["x", 9]]), Sheet("it's", [["q"]]),
               Sheet("a.b", [[1.5]]), Sheet("'abc", [["odd"]]), Sheet("  pad ", [["p"]]))


@pytest.mark.parametrize("text", [None, "", "   \t\n", 0, False, [], "Data.A1", "$Data.B1",
                                  "$Data.$A$1:$Data.$B$2", "$a.b.$A$1", "$Data.$A1", "$Data.$A$1:",
                                  "$Data.$A$1 junk", "$Data.$1$1", 5],
                         ids=["none", "empty", "blanks", "zero", "false", "empty-list",
                              "relative", "relative-cell", "end-repeats-sheet", "dotted-plain-name",
                              "half-absolute", "dangling-colon", "trailing-text", "no-letters",
                              "number"])
def test_texts_of_another_form_return_none_without_office_calls(text):
    d = doc()
    assert plotlens._read_chart_source_range(d, text) is None
    assert d.log == []


@pytest.mark.parametrize("text, values", [
    ("$Data.$B$2", [1.0]),
    ("  $Data.$B$2:$D$3 \n", [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    ("$Data.$b$2:$c$2", [1.0, 2.0]),
    ("$Data.$A$1:$A$4", ["k", "a", "b", "c"]),
    ("$Data.$D$3:$D$4", [6.0, ""]),
    ("$Data.$B$٢", [1.0]),
    ("$'Лист 2'.$B$1", [9.0]),
    ("$'it''s'.$A$1", ["q"]),
    ("$'a.b'.$A$1", [1.5]),
    ("$'abc.$A$1", ["odd"]),
    ("$  pad .$A$1", ["p"]),
    ("$Data.$B$2:$B$2", [1.0]),
], ids=["one-cell", "2x3-row-major-padded", "lower-case-letters", "texts", "empty-cell",
        "arabic-indic-digit", "quoted-with-blank", "doubled-apostrophe", "quoted-dotted-name",
        "unbalanced-quote-is-plain", "plain-name-keeps-blanks", "same-start-and-end"])
def test_reads_the_block_row_by_row(text, values):
    d = doc()
    assert plotlens._read_chart_source_range(d, text) == values
    # The container is fetched once for the name test and once for the sheet; one block read.
    assert len(d.calls("Sheets")) == 2
    assert len(d.calls("block")) == 1
    assert d.calls("cell") == []


def test_block_bounds_are_zero_based():
    d = doc()
    plotlens._read_chart_source_range(d, "$Data.$b$2:$AA$10")
    assert d.calls("block") == [("block", 1, 1, 26, 9)]


@pytest.mark.parametrize("text", ["$Data.$A$0", "$Data.$A$0:$A$3", "$Data.$C$1:$B$1",
                                  "$Data.$A$3:$A$2"],
                         ids=["row-zero", "row-zero-start", "end-left-of-start", "end-above-start"])
def test_bad_bounds_return_none_before_any_block_read(text):
    d = doc()
    assert plotlens._read_chart_source_range(d, text) is None
    assert d.calls("block") == []


def test_missing_sheet_returns_none_after_one_name_test():
    d = doc()
    assert plotlens._read_chart_source_range(d, "$Nope.$A$1") is None
    assert d.log == [("Sheets",), ("hasByName", "Nope")]


@pytest.mark.parametrize("text", ["$Data.$A$1:$XFE$1", "$Data.$A$1:$A$1048577",
                                  "$Data.$AAAAAAAAAAAAAAAA$1"],
                         ids=["past-last-column", "past-last-row", "letters-beyond-64-bits"])
def test_blocks_beyond_the_sheet_raise_the_office_error(text):
    with pytest.raises(OfficeError):
        plotlens._read_chart_source_range(doc(), text)


def test_office_failures_reach_the_caller():
    class NoNames:
        @property
        def Sheets(self):
            raise RuntimeError("sheets gone")

    with pytest.raises(RuntimeError, match="sheets gone"):
        plotlens._read_chart_source_range(NoNames(), "$Data.$A$1")
