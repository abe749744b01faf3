"""Writes demo_book.xlsx: a small sales sheet whose formula cells carry stale cached results.

Run with Debian's interpreter: /usr/bin/python3 examples/make_demo_workbook.py
"""
import zipfile
from pathlib import Path

import openpyxl

OUT = Path(__file__).resolve().parent / "demo_book.xlsx"

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
ws.append(["Item", "Units", "Price", "Total"])
for row, (item, units, price) in enumerate([("Tea", 12, 2.5), ("Coffee", 7, 3.25), ("Cake", 3, 4.0)], start=2):
    ws.append([item, units, price, f"=B{row}*C{row}"])
ws["A6"], ws["D6"] = "Sum", "=SUM(D2:D4)"
ws["A7"], ws["D7"] = "Best", '=INDEX(A2:A4,MATCH(MAX(D2:D4),D2:D4,0))'
wb.save(OUT)

# openpyxl writes no cached results; give every formula a stale one, as a workbook saved before its
# inputs changed would hold.
with zipfile.ZipFile(OUT) as z:
    parts = [(info, z.read(info)) for info in z.infolist()]
with zipfile.ZipFile(OUT, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in parts:
        if info.filename == "xl/worksheets/sheet1.xml":
            data = data.replace(b"<v></v>", b"<v>0</v>").replace(b"<v />", b"<v>0</v>")
        z.writestr(info, data)
print(OUT)
