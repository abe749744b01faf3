"""Runners at once under one TEMP on workbooks of the same file name: each gets its own fresh results."""
import os

import pytest

from runner_processes import fresh_results, make_book, start_runner

WORK = "tallyhub_lo_recalc_py"
FOLDERS = ["a", "b", "c", "d"]


@pytest.mark.parametrize("op", ["vexaRecalc", "vexaRecalcFormulas"])
def test_same_named_workbooks_at_once_keep_their_own_results(runner_bin, tmp_path, op):
    temp, tmpdir = tmp_path / "temp", tmp_path / "tmpdir"
    temp.mkdir()
    tmpdir.mkdir()
    env = {"TEMP": str(temp), "TMPDIR": str(tmpdir)}
    for round_ in range(3):
        # Other numbers and other sizes in every folder and round: a result taken from another workbook,
        # or left from an earlier round, cannot pass for this one's.
        books = {}
        for i, folder in enumerate(FOLDERS):
            first, rows = 1000 * (10 * round_ + i + 1), 40 + 150 * i
            books[folder] = (make_book(tmp_path / folder / "book.xlsx", first, rows), first, rows)
        procs = {folder: start_runner(runner_bin, f"print({op}({str(path)!r}))", env)
                 for folder, (path, _, _) in books.items()}
        for folder, proc in procs.items():
            out, err = proc.communicate(timeout=600)
            path, first, rows = books[folder]
            assert (proc.returncode, out, err) == (0, f"[  2 ]  {path}\n\n".encode(), b""), folder
            assert fresh_results(path, first, rows), (round_, folder)
    # Every call's private directories went with it; the work directory stays, empty.
    assert os.listdir(temp / WORK) == [] and os.listdir(tmpdir) == []
