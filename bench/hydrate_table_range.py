"""Time of the table-range rebuild on a real document against a bare Python loop making the same
UNO cell reads (goal: within 1.05x), in interleaved pairs (bench/pairing.py); a side makes thousands of
UNO calls (minutes at the default size), so the default is the fewest pairs.

Run after `make build`:  /usr/bin/python3 bench/hydrate_table_range.py [--rows 1000] [--cols 20] [--pairs 5]
"""
import argparse
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, os.environ.get("PLOTLENS_BUILD", str(ROOT / "build/plotlens")))

import plotlens  # noqa: E402
from pairing import MIN_PAIRS, Paired, run_pairs, verdict  # noqa: E402
from conftest import Office  # noqa: E402  (the tests' headless office with a private profile)


def record(rows, cols):
    return {"ranges": [{"sheet": "Sheet1", "sheetIndex": 0, "range": "", "startColumn": 0,
                        "startRow": 0, "endColumn": cols - 1, "endRow": rows - 1}],
            "hasColumnHeaders": True, "hasRowHeaders": True, "dataRowSourceValue": "COLUMNS",
            "series": [{"sequences": [{"index": 0, "valuesRole": "values-y", "valuesData": [None]}]}
                       for _ in range(cols - 1)]}


def read_cell(sheet, column, row):
    # The same reads, in the same order, as the module's cell reader.
    cell = sheet.getCellByPosition(column, row)
    try:
        cell_type = str(cell.Type)
    except Exception:
        cell_type = ""
    if "VALUE" in cell_type:
        try:
            return float(cell.Value)
        except Exception:
            pass
    try:
        value = cell.Value
        text = cell.String
        if text is not None and text != "":
            return float(value) if isinstance(value, (int, float)) and value != 0 else str(text)
        if isinstance(value, (int, float)):
            return float(value)
    except Exception:
        pass
    try:
        return cell.String
    except Exception:
        return None


def python_loop(doc, info):
    src = info["ranges"][0]
    sheet = doc.Sheets.getByIndex(src["sheetIndex"])
    c0, r0, c1, r1 = src["startColumn"], src["startRow"], src["endColumn"], src["endRow"]
    info.setdefault("categories", {})["data"] = [read_cell(sheet, c0, r) for r in range(r0 + 1, r1 + 1)]
    for offset, series in enumerate(info["series"]):
        column = c0 + 1 + offset
        if column > c1:
            break
        seq = series["sequences"][0]
        values = [read_cell(sheet, column, r) for r in range(r0 + 1, r1 + 1)]
        seq["valuesRole"] = "values-y"
        seq["valuesData"] = values
        seq["labelData"] = [read_cell(sheet, column, r0)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--cols", type=int, default=20)
    ap.add_argument("--pairs", type=int, default=MIN_PAIRS)
    args = ap.parse_args()

    office = Office()
    try:
        doc = office.new_calc()
        sheet = doc.Sheets.getByIndex(0)
        grid = [tuple(["label"] + [f"s{c}" for c in range(1, args.cols)])]
        grid += [tuple([f"r{r}"] + [float(r * args.cols + c) for c in range(1, args.cols)])
                 for r in range(1, args.rows)]
        sheet.getCellRangeByPosition(0, 0, args.cols - 1, args.rows - 1).setDataArray(tuple(grid))

        cells = args.rows * args.cols - 1
        print(f"table {args.rows} x {args.cols}: {cells} cell reads per run")
        loop_result, module_result = [], []

        def module():
            b = record(args.rows, args.cols)
            t = time.perf_counter()
            plotlens._hydrate_chart_from_table_range(doc, b)
            elapsed = time.perf_counter() - t
            module_result.append(b)
            return elapsed

        def loop():
            a = record(args.rows, args.cols)
            t = time.perf_counter()
            python_loop(doc, a)
            elapsed = time.perf_counter() - t
            loop_result.append(a)
            return elapsed

        paired = Paired(*run_pairs(module, loop, args.pairs))
        assert all(a == b for a, b in zip(loop_result, module_result)), "module and loop disagree"
        print("\n".join(paired.lines("_hydrate_chart_from_table_range", "python loop", unit="s", scale=1.0)))
        print(f"  per cell: module {paired.median_a / cells * 1e3:.3f} ms, loop {paired.median_b / cells * 1e3:.3f} ms")
        print(f"  goal <= 1.05x: {verdict(paired.ratio, 1.05)}")
    finally:
        office.close()


if __name__ == "__main__":
    main()
