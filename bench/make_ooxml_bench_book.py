"""Writes a workbook with N charts of mixed kinds with openpyxl and saves it again through a
headless office (so the chart parts look like the office's, numeric caches included).

    /usr/bin/python3 bench/make_ooxml_bench_book.py N out.xlsx
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def write_book(n, path):
    from openpyxl import Workbook
    from openpyxl.chart import (AreaChart, BarChart, BarChart3D, BubbleChart, DoughnutChart,
                                LineChart, PieChart, RadarChart, Reference, ScatterChart, Series)
    from openpyxl.chart.label import DataLabelList
    from openpyxl.chart.marker import Marker

    wb = Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["Name", "A", "B", "C"])
    for i in range(12):
        ws.append([f"r{i}", i * 3 % 7 + 1, i * 5 % 11 + 2, i % 4 + 1])
    cats = Reference(ws, min_col=1, min_row=2, max_row=13)
    data = Reference(ws, min_col=2, max_col=3, min_row=1, max_row=13)
    xs = Reference(ws, min_col=2, min_row=2, max_row=13)

    def make(k):
        kind = k % 9
        if kind in (0, 1, 2, 3, 4, 5, 6):
            chart = [BarChart, LineChart, PieChart, AreaChart, DoughnutChart, RadarChart, BarChart3D][kind]()
            chart.add_data(data, titles_from_data=True)
            chart.set_categories(cats)
            if kind == 1:
                chart.series[0].marker = Marker(symbol="circle", size=7)
                chart.dataLabels = DataLabelList(showVal=True)
            return chart
        if kind == 7:
            chart = ScatterChart()
            chart.scatterStyle = "lineMarker"
            for col in (3, 4):
                chart.series.append(Series(Reference(ws, min_col=col, min_row=1, max_row=13), xs,
                                           title_from_data=True))
            return chart
        chart = BubbleChart()
        chart.series.append(Series(values=Reference(ws, min_col=3, min_row=2, max_row=13), xvalues=xs,
                                   zvalues=Reference(ws, min_col=4, min_row=2, max_row=13), title="b"))
        return chart

    for k in range(n):
        chart = make(k)
        chart.title = f"Chart {k + 1}"
        chart.width, chart.height = 8, 5
        ws.add_chart(chart, f"{'FPZ'[k % 3]}{2 + (k // 3) * 12}")
    wb.save(path)


def save_through_office(src, out):
    profile = Path(tempfile.mkdtemp(prefix="office-profile-"))
    out_dir = Path(tempfile.mkdtemp(prefix="office-out-"))
    try:
        subprocess.run(
            ["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--nologo",
             "--nolockcheck", "--nodefault", "--convert-to", "xlsx", "--outdir", str(out_dir), str(src)],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
        result = out_dir / (Path(src).stem + ".xlsx")
        if not result.is_file():
            raise SystemExit("the office wrote no package")
        shutil.move(str(result), out)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(out_dir, ignore_errors=True)


def main():
    n, out = int(sys.argv[1]), Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp) / "bench_source.xlsx"
        write_book(n, src)
        save_through_office(src, out)


if __name__ == "__main__":
    main()
