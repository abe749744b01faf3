// Range records of a table chart's source ranges, and the type text of its legacy diagram.
#include "plotlens/columns.hpp"
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"

namespace plotlens {

py::object chart_ranges_to_info(py::object doc, py::object ranges, py::object log_fn) {
    py::list result;
    // Neither the container read nor the iteration is contained: the caller gets no list.
    py::object sheets = doc.attr("Sheets");
    py::iterator it = py::reinterpret_steal<py::iterator>(PyObject_GetIter(ranges.ptr()));
    if (!it) throw py::error_already_set();
    while (true) {
        PyObject* next = PyIter_Next(it.ptr());
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        py::object address = py::reinterpret_steal<py::object>(next);
        host::check_signals();
        host::guarded_log(log_fn, "[UNO CHART INSPECT] range read failed: ", [&] {
            py::object sheet = sheets.attr("getByIndex")(host::to_int(address.attr("Sheet")));
            // The bounds go through int() before the A1 texts are made of them, so that a row
            // given as 2.0 or "2" reads B3 in the text as it reads 2 in "startRow".
            py::int_ start_column = host::to_int(address.attr("StartColumn"));
            py::int_ start_row = host::to_int(address.attr("StartRow"));
            py::int_ end_column = host::to_int(address.attr("EndColumn"));
            py::int_ end_row = host::to_int(address.attr("EndRow"));
            py::str start_cell = a1_text(start_column, start_row);
            py::str end_cell = a1_text(end_column, end_row);
            py::object range_a1 = start_cell;
            if (!start_cell.equal(end_cell)) range_a1 = start_cell + py::str(":") + end_cell;
            py::dict info;
            info["sheet"] = host::text(sheet.attr("Name"));
            info["sheetIndex"] = host::to_int(address.attr("Sheet"));
            info["range"] = range_a1;
            info["startColumn"] = start_column;
            info["startRow"] = start_row;
            info["endColumn"] = end_column;
            info["endRow"] = end_row;
            result.append(info);
        });
    }
    return result;
}

py::object get_chart_type(py::object diagram) {
    py::object type_text = py::str("");
    // Every ordinary error, a missing method included, means "no type".
    host::silently([&] {
        py::object r = diagram.attr("getDiagramType")();
        if (host::truthy(r)) type_text = host::text(r);
    });
    return type_text;
}

}  // namespace plotlens
