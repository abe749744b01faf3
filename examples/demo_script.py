# Refreshes the stale cached results of the bundled workbook in a copy and prints them.
import shutil
import tempfile

source = os.environ["DEMO_BOOK"]
work = tempfile.mkdtemp(prefix="vexa_demo_")
book = os.path.join(work, "demo_book.xlsx")
shutil.copy(source, book)


def totals(path):
    ws = openpyxl.load_workbook(path, data_only=True)["Sales"]
    return [(ws.cell(r, 1).value, ws.cell(r, 4).value) for r in range(2, 8) if ws.cell(r, 4).value is not None]


print("before:", totals(book))
vexaSetCellValue(book, "Sales", "B4", 10)
print("patched:", vexaRecalcFormulas(book) == book)
print("after:", totals(book))
shutil.rmtree(work)
