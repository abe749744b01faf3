"""Tiny packages built from XML texts, for the saved-package chart reader's tests."""
import zipfile

NS = {
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
}


def write_package(path, parts, compression=zipfile.ZIP_DEFLATED):
    """Writes parts (name -> str or bytes) into a ZIP archive at path, in the given order."""
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode("utf-8") if isinstance(data, str) else data)
    return path


def chart_space(chart_inner="", outer=""):
    """A chart part: <c:chartSpace> with the usual prefixes, chart_inner inside <c:chart>."""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<c:chartSpace xmlns:c="{NS["c"]}" xmlns:a="{NS["a"]}" xmlns:r="{NS["r"]}">'
        f"{outer}<c:chart>{chart_inner}</c:chart></c:chartSpace>"
    )


def plot_area(inner=""):
    """chart_inner holding one <c:plotArea> with inner inside it."""
    return f"<c:plotArea>{inner}</c:plotArea>"


def chart_package(path, *chart_parts):
    """A package whose chart parts xl/charts/chart1.xml, chart2.xml, … hold the given texts."""
    parts = {f"xl/charts/chart{i}.xml": xml for i, xml in enumerate(chart_parts, 1)}
    return write_package(path, parts)
