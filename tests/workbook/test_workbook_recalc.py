"""vexaRecalc and vexaRecalcFormulas with the real office: fresh results, untouched parts, the work directory."""
import os
import re
import shutil
import stat
import subprocess
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
import pytest

from workbook_support import (NS_MAIN, NS_REL, calls, install_counting_office, install_office,  # noqa: F401
                              minimal_parts, open_folder, run_calls, write_parts, zip_entries)

WORK = "tallyhub_lo_recalc_py"
FRESH = {"B1": 6, "C1": "x2", "D1": True, "E1": "#DIV/0!", "F1": 8}


def _restale(path, edits):
    """Rewrites parts of a package through text substitutions (name -> list of (old, new))."""
    with zipfile.ZipFile(path) as z:
        parts = [(i, z.read(i)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            text = data.decode()
            for old, new in edits.get(info.filename, []):
                assert old in text, (info.filename, old)
                text = text.replace(old, new)
            z.writestr(info, text.encode())
        for name, data in edits.get("+", []):
            z.writestr(name, data)


@pytest.fixture(scope="module")
def stale_book(tmp_path_factory):
    """Number, text, boolean and error formulas whose cached results are stale, in a package that says
    another application saved it, with a calculation chain."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"], ws["C1"], ws["D1"], ws["E1"], ws["F1"] = 2, "=A1*3", '="x"&A1', "=A1>1", "=1/0", "=SUM(A1:B1)"
    ws["A2"] = "constant"
    path = tmp_path_factory.mktemp("stale") / "book.xlsx"
    wb.save(path)
    _restale(path, {
        "xl/worksheets/sheet1.xml": [
            ('<c r="B1"><f>A1*3</f><v></v></c>', '<c r="B1"><f>A1*3</f><v>99</v></c>'),
            ('<c r="C1"><f>"x"&amp;A1</f><v></v></c>', '<c r="C1" t="str"><f>"x"&amp;A1</f><v>stale</v></c>'),
            ('<c r="D1"><f>A1&gt;1</f><v></v></c>', '<c r="D1" t="b"><f>A1&gt;1</f><v>0</v></c>'),
            ('<c r="E1"><f>1/0</f><v></v></c>', '<c r="E1"><f>1/0</f><v>5</v></c>'),
            ('<c r="F1"><f>SUM(A1:B1)</f><v></v></c>', '<c r="F1"><f>SUM(A1:B1)</f><v>1</v></c>')],
        "docProps/app.xml": [("<Application>Microsoft Excel</Application>", "<Application>Microsoft Excel</Application>")],
        "xl/workbook.xml": [('<calcPr calcId="124519" fullCalcOnLoad="1"/>', '<calcPr calcId="191029"/>')],
        "xl/_rels/workbook.xml.rels": [("</Relationships>", f'<Relationship Id="rId99" Type="{NS_REL}/calcChain" '
                                                            'Target="/xl/calcChain.xml"/></Relationships>')],
        "[Content_Types].xml": [("</Types>", '<Override PartName="/xl/calcChain.xml" ContentType="application/'
                                             'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')],
        "+": [("xl/calcChain.xml", f'<calcChain xmlns="{NS_MAIN}"><c r="B1" i="1"/></calcChain>')],
    })
    return path


def _values(path):
    ws = openpyxl.load_workbook(path, data_only=True)["Data"]
    return {ref: ws[ref].value for ref in FRESH}


def test_stale_fixture_is_stale(stale_book):
    assert _values(stale_book) == {"B1": 99, "C1": "stale", "D1": False, "E1": 5, "F1": 1}


def test_recalc_in_place_keeps_mode(calls, stale_book, tmp_path):
    book = tmp_path / "book.xlsx"
    shutil.copy(stale_book, book)
    book.chmod(0o600)
    env = {"TEMP": str(tmp_path / "t")}
    assert calls(f"vexaRecalc({str(book)!r})", env=env) == [("ok", str(book))]
    assert _values(book) == FRESH
    assert stat.S_IMODE(book.stat().st_mode) == 0o600
    work = tmp_path / "t" / WORK
    assert stat.S_IMODE(work.stat().st_mode) == 0o700
    assert os.listdir(work) == []  # the call's own conversion directory went with it


def test_patch_copies_fresh_results_only(calls, stale_book, tmp_path, zip_entries):
    book = tmp_path / "in" / "book.xlsx"
    book.parent.mkdir()
    shutil.copy(stale_book, book)
    out = tmp_path / "new" / "dir" / "out.xlsx"
    tmpdir = tmp_path / "tmpdir"
    tmpdir.mkdir()
    env = {"TEMP": str(tmp_path / "t"), "TMPDIR": str(tmpdir)}
    assert calls(f"vexaRecalcFormulas({str(book)!r}, {str(out)!r})", env=env) == [("ok", str(out))]
    assert book.read_bytes() == stale_book.read_bytes()
    assert os.listdir(tmpdir) == []  # the patch directory is gone
    assert _values(out) == FRESH
    assert openpyxl.load_workbook(out)["Data"]["A2"].value == "constant"

    before, after = zip_entries(book), zip_entries(out)
    assert list(after) == [n for n in before if n != "xl/calcChain.xml"]
    changed = {n for n in after if after[n] != before[n]}
    assert changed == {"xl/worksheets/sheet1.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                       "[Content_Types].xml"}
    with zipfile.ZipFile(out) as z:
        calc = ET.fromstring(z.read("xl/workbook.xml")).find(f"{{{NS_MAIN}}}calcPr")
        assert list(calc.attrib.items()) == [("calcId", "0"), ("calcMode", "auto"), ("fullCalcOnLoad", "1"),
                                             ("forceFullCalc", "1"), ("calcOnSave", "1"), ("calcCompleted", "0")]
        assert "calcChain" not in z.read("xl/_rels/workbook.xml.rels").decode()
        assert "calcChain" not in z.read("[Content_Types].xml").decode()
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    with zipfile.ZipFile(book) as z:
        stale_sheet = z.read("xl/worksheets/sheet1.xml").decode()
    # The formulas stay as the input wrote them; only results and types change.
    assert '<c r="C1" t="str"><f>"x"&amp;A1</f><v>x2</v></c>' in sheet
    assert '<c r="E1" t="e"><f>1/0</f><v>#DIV/0!</v></c>' in sheet
    # Every other byte of the sheet is the input's own.
    assert sheet != stale_sheet and _without_results(sheet) == _without_results(stale_sheet)


def _without_results(sheet):
    """The sheet's text with the cached results and types of its formula cells taken out."""
    def strip(m):
        cell = m.group(0)
        if "<f" not in cell:
            return cell
        head, rest = cell.split(">", 1)
        return re.sub(r'\s+t="[^"]*"', "", head) + ">" + re.sub(r"<v>[^<]*</v>|<v/>", "", rest)
    return re.sub(r"<c\b(?:[^>]*/>|[^>]*>.*?</c>)", strip, sheet)


def test_patch_writes_a_sheet_in_another_encoding_through_its_tree(calls, stale_book, tmp_path):
    """The results are spliced into a sheet's bytes only when they are UTF-8; a sheet declared otherwise is
    patched as a tree and written anew."""
    book = tmp_path / "ascii.xlsx"
    shutil.copy(stale_book, book)
    _restale(book, {"xl/worksheets/sheet1.xml": [("<worksheet ", '<?xml version="1.0" encoding="US-ASCII"?><worksheet ')]})
    assert calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path)}) == [("ok", str(book))]
    assert _values(book) == FRESH
    with zipfile.ZipFile(book) as z:
        assert z.read("xl/worksheets/sheet1.xml").startswith(b'<?xml version="1.0" encoding="utf-8"?>\n<worksheet ')


def _sheet_results(path):
    """sheet name -> {ref: cached value} of formula cells, read through the workbook's relationships."""
    with zipfile.ZipFile(path) as z:
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = {r.get("Id"): r.get("Target") for r in ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))}
        out = {}
        for sh in wb.iter(f"{{{NS_MAIN}}}sheet"):
            target = rels[sh.get(f"{{{NS_REL}}}id")]
            part = target.lstrip("/") if target.startswith("/") else "xl/" + target
            if "worksheets/" not in part:
                continue
            root = ET.fromstring(z.read(part))
            out[sh.get("name")] = {c.get("r"): c.findtext(f"{{{NS_MAIN}}}v") for c in root.iter(f"{{{NS_MAIN}}}c")
                                   if c.find(f"{{{NS_MAIN}}}f") is not None}
    return out


def test_patch_pairs_sheets_by_name_past_a_chart_sheet(calls, tmp_path):
    """Tabs Data, a chart sheet, Summary, Other: the office numbers its parts by tab position."""
    from openpyxl.chart import BarChart, Reference
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"], ws["B1"] = 1, "=A1+1"
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=1))
    wb.create_chartsheet("Chart").add_chart(chart)
    for name, a1, f in [("Summary", 10, "=A1*10"), ("Other", 5, "=A1*5")]:
        s = wb.create_sheet(name)
        s["A1"], s["B1"] = a1, f
    book = tmp_path / "tabs.xlsx"
    wb.save(book)
    assert calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path / "t")}) == [("ok", str(book))]
    assert _sheet_results(book) == {"Data": {"B1": "2"}, "Summary": {"B1": "100"}, "Other": {"B1": "25"}}


def test_names_failures_and_the_default_work_dir(calls, stale_book, tmp_path):
    """With TEMP unset the work directory lands in the working directory. vexaRecalc refuses an .xlsm (the
    office writes .xlsx); vexaRecalcFormulas patches .xlsm and upper-case names; a file that is no package
    fails the patch, naming the input, without writing the output."""
    xlsm, upper, garbage = tmp_path / "macro.xlsm", tmp_path / "UPPER.XLSX", tmp_path / "junk.xlsx"
    for p in (xlsm, upper):
        shutil.copy(stale_book, p)
    garbage.write_bytes(b"not a workbook")
    out = tmp_path / "junk_out.xlsx"
    tmpdir = tmp_path / "tmpdir"
    tmpdir.mkdir()
    before = xlsm.read_bytes()
    got = calls(f"vexaRecalc({str(xlsm)!r})", f"vexaRecalcFormulas({str(xlsm)!r})",
                f"vexaRecalcFormulas({str(upper)!r})", f"vexaRecalcFormulas({str(garbage)!r}, {str(out)!r})",
                env={"TEMP": None, "TMPDIR": str(tmpdir)}, cwd=tmp_path)
    kind, message = got[0]
    assert kind == "RuntimeError"
    assert re.match(re.escape(f"Converted file not found: {tmp_path / WORK}/convert_") + r"\w{6}/macro\.xlsm\nstdout:\n",
                    message), message
    assert "\nstderr:\n" in message
    assert got[1:3] == [("ok", str(xlsm)), ("ok", str(upper))]
    assert got[3] == ("RuntimeError", f"File is not a zip file: {garbage} (Not a zip archive)")
    assert not out.exists() and os.listdir(tmpdir) == []
    assert (tmp_path / WORK).is_dir() and os.listdir(tmp_path / WORK) == []
    assert xlsm.read_bytes() != before
    for p in (xlsm, upper):
        assert _values(p) == FRESH


def test_input_inside_the_work_dir_is_never_deleted(calls, stale_book, tmp_path):
    work = tmp_path / WORK
    work.mkdir(mode=0o700)
    book = work / "book.xlsx"
    shutil.copy(stale_book, book)
    assert calls(f"vexaRecalc({str(book)!r})", env={"TEMP": str(tmp_path)}) == [("ok", str(book))]
    assert _values(book) == FRESH


def _symlinked(work):
    (work.parent / (work.name + "-elsewhere")).mkdir(mode=0o700)
    work.symlink_to(work.parent / (work.name + "-elsewhere"))


def _group_writable(work):
    work.mkdir()
    work.chmod(0o770)


def _foreign(work):
    work.mkdir(mode=0o700)
    os.chown(work, 65534, 65534)


def _not_a_dir(work):
    work.write_text("x")


UNSAFE = {"symlink": (_symlinked, "it is a symbolic link"),
          "group-writable": (_group_writable, "it is writable by group or others"),
          "foreign owner": (_foreign, "it belongs to another user"),
          "file": (_not_a_dir, "it is not a directory")}


def _state(path):
    st = os.lstat(path)
    return st.st_mode, st.st_uid, st.st_mtime_ns


@pytest.mark.parametrize("case", UNSAFE)
def test_unsafe_shared_work_dir_leaves_the_work_to_one_of_the_callers_own(calls, stale_book, tmp_path, case):
    make, _ = UNSAFE[case]
    if make is _foreign and os.geteuid() != 0:
        pytest.skip("needs root to hand the directory to another user")
    shared, own = tmp_path / WORK, tmp_path / f"{WORK}-{os.geteuid()}"
    make(shared)
    before = _state(shared)
    book = tmp_path / "book.xlsx"
    shutil.copy(stale_book, book)
    script = f"vexaRecalc({str(book)!r})", f"vexaRecalcFormulas({str(book)!r})"
    assert calls(*script, env={"TEMP": str(tmp_path)}) == [("ok", str(book))] * 2
    assert _values(book) == FRESH
    assert own.is_dir() and not own.is_symlink() and stat.S_IMODE(own.stat().st_mode) == 0o700
    assert os.listdir(own) == []
    assert _state(shared) == before

    # The caller's own one is held to the same rules: where it fails them too, the work goes to a fresh folder
    # that goes with the call, and both stay as they were.
    shutil.rmtree(own)
    make(own)
    before_own, names = _state(own), sorted(os.listdir(tmp_path))
    shutil.copy(stale_book, book)
    assert calls(*script, env={"TEMP": str(tmp_path)}) == [("ok", str(book))] * 2
    assert _values(book) == FRESH
    assert (_state(shared), _state(own)) == (before, before_own)
    assert sorted(os.listdir(tmp_path)) == names


VICTIM, OTHER = (1234, 1234), (65534, 65534)


def _as(uid, gid):
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups"]


def _tree(d):
    """A folder as root sees it: its own state and that of everything inside, with the files' contents."""
    out = {".": _state(d)}
    for root, dirs, files in os.walk(d):
        for n in dirs + files:
            p = os.path.join(root, n)
            out[os.path.relpath(p, d)] = _state(p) + ((open(p, "rb").read(),) if n in files else ())
    return out


@pytest.mark.skipif(os.geteuid() != 0, reason="other users are set up as root only (setpriv runs them)")
@pytest.mark.parametrize("mode", [0o700, 0o777], ids=["closed", "open to all"])
def test_another_users_folders_of_the_work_dir_names_keep_no_one_from_recalculating(stale_book, runner_bin,
                                                                                    open_folder, mode):
    """Another user makes, first, a folder of every name the victim's runner looks for in a shared sticky TEMP:
    the victim's recalculations still work, each in a fresh folder of the victim's own that goes with it, and
    the other's folders stay as they were."""
    temp = open_folder / "temp"
    temp.mkdir()
    temp.chmod(0o1777)
    taken = [temp / WORK, temp / f"{WORK}-{VICTIM[0]}"]
    subprocess.run(_as(*OTHER) + ["sh", "-c", 'for d; do mkdir -m "$0" "$d" && echo theirs > "$d/note"; done',
                                  f"{mode:o}", *map(str, taken)], check=True)
    before = {d: _tree(d) for d in taken}
    home = open_folder / "home"
    home.mkdir(mode=0o700)
    books = [home / "recalc.xlsx", home / "patch.xlsx"]
    for b in books:
        shutil.copy(stale_book, b)
    for p in [home, *books]:
        os.chown(p, *VICTIM)
    # The real office, behind a script that notes the folder each conversion's own directory is made in.
    seen = open_folder / "work_dirs"
    seen.write_text("")
    seen.chmod(0o666)
    note = f'for a; do [ "$prev" = --outdir ] && stat -c "%u %a %n" "${{a%/*}}" >> \'{seen}\'; prev=$a; done\n'
    runner = install_office(open_folder, runner_bin, note + 'exec /usr/bin/soffice "$@"\n')
    script = [f"vexaRecalc({str(books[0])!r})", f"vexaRecalcFormulas({str(books[1])!r})"]
    got = run_calls(_as(*VICTIM) + [runner], script, env={"TEMP": str(temp), "TMPDIR": str(temp), "HOME": str(home)})
    assert got == [("ok", str(b)) for b in books]
    assert [_values(b) for b in books] == [FRESH] * 2
    lines = seen.read_text().splitlines()
    assert len(lines) == 2, lines
    for line in lines:
        assert re.fullmatch(rf"{VICTIM[0]} 700 {re.escape(str(temp))}/{WORK}-{VICTIM[0]}-\w{{6}}", line), line
    assert {d: _tree(d) for d in taken} == before
    assert sorted(os.listdir(temp)) == [d.name for d in taken]


def test_missing_input(calls, tmp_path):
    tmpdir = tmp_path / "tmpdir"
    tmpdir.mkdir()
    missing = str(tmp_path / "none.xlsx")
    got = calls(f"vexaRecalc({missing!r})", f"vexaRecalcFormulas({missing!r}, {str(tmp_path / 'o.xlsx')!r})",
                env={"TEMP": str(tmp_path), "TMPDIR": str(tmpdir)})
    assert got == [("FileNotFoundError", f"Input file not found: {missing}")] * 2
    assert os.listdir(tmpdir) == [] and not (tmp_path / WORK).exists()


def test_patch_ignores_a_worksheet_part_no_sheet_names(calls, stale_book, tmp_path):
    """The input's parts are read while the office runs; a malformed part that no sheet of the workbook
    names fails that head start, and the patch still succeeds as when only named parts are read."""
    book = tmp_path / "orphan.xlsx"
    shutil.copy(stale_book, book)
    _restale(book, {"+": [("xl/worksheets/orphan.xml", "<worksheet><sheetData>")]})
    assert calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path)}) == [("ok", str(book))]
    assert _values(book) == FRESH
    with zipfile.ZipFile(book) as z:
        assert z.read("xl/worksheets/orphan.xml") == b"<worksheet><sheetData>"


# A part in another encoding goes to the tree; a plain one is spliced.
HEADS = {"splice": "", "tree": '<?xml version="1.0" encoding="US-ASCII"?>\n'}


@pytest.mark.parametrize("head", HEADS.values(), ids=HEADS.keys())
@pytest.mark.parametrize("part", ["xl/worksheets/sub/s.xml", "xl/sheets/data.xml"])
def test_patch_refreshes_a_worksheet_wherever_the_workbook_puts_its_part(calls, tmp_path, part, head):
    sheet = (f'{head}<worksheet xmlns="{NS_MAIN}"><sheetData><row r="1"><c r="A1"><v>2</v></c>'
             '<c r="B1"><f>A1*21</f><v>0</v></c></row></sheetData></worksheet>')
    parts = minimal_parts(sheet, target=part[len("xl/"):])
    parts[part] = parts.pop("xl/worksheets/sheet1.xml")
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace("/xl/worksheets/sheet1.xml", "/" + part)
    book = write_parts(tmp_path / "book.xlsx", parts)
    assert calls(f"vexaRecalcFormulas({str(book)!r})", env={"TEMP": str(tmp_path / "t")}) == [("ok", str(book))]
    assert openpyxl.load_workbook(book, data_only=True)["Data"]["B1"].value == 42  # the office's result


@pytest.mark.parametrize("data", [b"", b"Item;Amount\nPens;12\n"], ids=["0 bytes", "text"])
def test_patch_names_an_input_that_is_no_package_before_any_office(runner_bin, tmp_path, data):
    """The office made an empty workbook of a 0-byte file, and the patch then failed naming its own temporary
    copy, gone by the time the script saw the error."""
    runner, starts = install_counting_office(tmp_path, runner_bin)
    book, out, tmpdir = tmp_path / "book.xlsx", tmp_path / "out" / "book.xlsx", tmp_path / "tmp"
    book.write_bytes(data)
    tmpdir.mkdir()
    got = run_calls(runner, [f"vexaRecalcFormulas({str(book)!r}, {str(out)!r})", f"vexaRecalcFormulas({str(book)!r})"],
                    env={"TEMP": str(tmp_path / "t"), "TMPDIR": str(tmpdir)})
    assert got == [("RuntimeError", f"File is not a zip file: {book} (Not a zip archive)")] * 2
    assert book.read_bytes() == data and not out.parent.exists() and os.listdir(tmpdir) == []
    assert starts.read_text() == ""
