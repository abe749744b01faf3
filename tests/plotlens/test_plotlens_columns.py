"""Zero-based A1 column letters and their inverse."""
import pytest

import plotlens


@pytest.mark.parametrize("index, letters", [
    (0, "A"), (25, "Z"), (26, "AA"), (701, "ZZ"), (702, "AAA"), (16383, "XFD"),
    (-1, ""), (-27, ""), (-10**30, ""),
    (-0.5, "A"),        # cut toward zero before 1 is added
    (2.9, "C"),
    (True, "B"),        # int(True) is 1
    (" 27 ", "AB"),     # int() of a text: blanks and sign allowed
    ("+1_0", "K"),
    ("٤", "E"),         # digits of any script
    (2**63 - 1, "CRPXNLSKVLJFHH"),
    (2**64, "GKGWBYLWRXTLPQ"),  # no upper bound: beyond a machine integer
])
def test_col_to_name(index, letters):
    assert plotlens.col_to_name(index) == letters


@pytest.mark.parametrize("bad, error", [
    ("1.5", ValueError), ("", ValueError), ("0x10", ValueError), (None, TypeError),
    ([1], TypeError), (float("nan"), ValueError), (float("inf"), OverflowError),
])
def test_col_to_name_refuses_what_int_refuses(bad, error):
    with pytest.raises(error):
        plotlens.col_to_name(bad)


@pytest.mark.parametrize("name, index", [
    ("", -1), ("A", 0), ("a", 0), ("Z", 25), ("AA", 26), ("aA", 26), ("XFD", 16383),
    ("XFE", 16384),                  # no sheet limit
    ("ß", 19 * 26 + 19 - 1),         # upper-cased by the host first: SS
    ("GKGWBYLWRXTLPQ", 2**64),
])
def test_column_name_to_index(name, index):
    assert plotlens._column_name_to_index(name) == index


@pytest.mark.parametrize("bad", ["B2", "b2", "$A", " A", "A ", "Ä", "-", "@", "["])
def test_column_name_to_index_refuses_non_letters(bad):
    with pytest.raises(ValueError) as e:
        plotlens._column_name_to_index(bad)
    assert str(e.value) == "Некорректная колонка: " + bad  # the argument as given


def test_column_name_to_index_message_uses_str_of_argument():
    with pytest.raises(ValueError, match="^Некорректная колонка: 12$"):
        plotlens._column_name_to_index(12)


def test_the_two_are_inverse():
    for i in list(range(0, 20000)) + [10**12, 26**9 - 1, 26**9]:
        assert plotlens._column_name_to_index(plotlens.col_to_name(i)) == i
