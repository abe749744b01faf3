// Entry of the extension module: multi-phase initialisation with one execution slot that runs the
// module body (imports first, then the functions in their documented order).
#include <Python.h>
#include <pybind11/pybind11.h>

#include "plotlens/functions.hpp"

namespace py = pybind11;

namespace plotlens {
namespace {

// Each docstring starts with the text signature, so inspect.signature shows names and defaults.
int exec_module(PyObject* raw) {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(raw);
        // The five host facilities, loaded before any function so that one that cannot be loaded
        // fails the import: paths (os.path is the POSIX path arithmetic here), ZIP archives,
        // trace formatting, the element tree and regular expressions.
        m.attr("os") = py::module_::import("os");
        m.attr("zipfile") = py::module_::import("zipfile");
        m.attr("traceback") = py::module_::import("traceback");
        m.attr("ET") = py::module_::import("xml.etree.ElementTree");
        m.attr("re") = py::module_::import("re");

        // py::options restores the previous settings when it goes out of scope, so the change
        // covers every def below. Without it, pybind11 would put its own generated signature ahead
        // of each docstring, and the "name($module, ...)\n--\n\n" header would no longer open it.
        py::options options;
        options.disable_function_signatures();
        using py::arg;
        // Each name is bound by plain attribute assignment with no sibling. An existing attribute
        // of that name is therefore replaced rather than chained as an overload, and py::scope(m)
        // ties the function to this module.
        auto def = [&](const char* name, auto fn, const char* doc, auto... args) {
            m.attr(name) = py::cpp_function(fn, py::name(name), py::scope(m),
                                            py::sibling(py::none()), doc, args...);
        };
        // A keyword default such as log_fn=None must agree in two places: the arg(...) = default,
        // which sets the real behaviour, and the docstring header, which is what introspection
        // shows.
        def("col_to_name", &col_to_name, "col_to_name($module, index)\n--\n\n", arg("index"));
        def("_chart_ranges_to_info", &chart_ranges_to_info,
            "_chart_ranges_to_info($module, doc, ranges, log_fn=None)\n--\n\n", arg("doc"),
            arg("ranges"), arg("log_fn") = py::none());
        def("_get_chart_type", &get_chart_type, "_get_chart_type($module, diagram)\n--\n\n",
            arg("diagram"));
        def("_find_cell_for_uno_point", &find_cell_for_uno_point,
            "_find_cell_for_uno_point($module, sheet, x, y, start_column=0, start_row=0)\n--\n\n",
            arg("sheet"), arg("x"), arg("y"), arg("start_column") = 0, arg("start_row") = 0);
        def("_column_name_to_index", &column_name_to_index,
            "_column_name_to_index($module, name)\n--\n\n", arg("name"));
        def("_read_chart_source_range", &read_chart_source_range,
            "_read_chart_source_range($module, doc, source_range)\n--\n\n", arg("doc"),
            arg("source_range"));
        def("_hydrate_chart_live_data", &hydrate_chart_live_data,
            "_hydrate_chart_live_data($module, doc, chart_info)\n--\n\n", arg("doc"),
            arg("chart_info"));
        def("_chart_info_has_real_values", &chart_info_has_real_values,
            "_chart_info_has_real_values($module, chart_info)\n--\n\n", arg("chart_info"));
        def("_hydrate_chart_from_table_range", &hydrate_chart_from_table_range,
            "_hydrate_chart_from_table_range($module, doc, chart_info)\n--\n\n", arg("doc"),
            arg("chart_info"));
        def("inspect_ooxml_charts", &inspect_ooxml_charts,
            "inspect_ooxml_charts($module, file_path, log_fn=None)\n--\n\n", arg("file_path"),
            arg("log_fn") = py::none());
        def("_apply_ooxml_drawing_geometry", &apply_ooxml_drawing_geometry,
            "_apply_ooxml_drawing_geometry($module, sheet, shape_info, ooxml_info)\n--\n\n",
            arg("sheet"), arg("shape_info"), arg("ooxml_info"));
        // Everything after payload is keyword-only. ooxml_charts may have a default between
        // required keywords because keyword-only arguments need no ordering of defaults.
        def("inspect_charts", &inspect_charts,
            "inspect_charts($module, payload, *, doc, current_path, ooxml_charts=None, ok_fn, "
            "fail_fn, fail_exc_fn, log_fn)\n--\n\n",
            arg("payload"), py::kw_only(), arg("doc"), arg("current_path"),
            arg("ooxml_charts") = py::none(), arg("ok_fn"), arg("fail_fn"), arg("fail_exc_fn"),
            arg("log_fn"));
        // 0 tells the interpreter that execution succeeded and the module is ready.
        return 0;
    } catch (py::error_already_set& e) {
        // The Python error is put back as the current exception, so the import raises it
        // unchanged.
        e.restore();
    } catch (const std::exception& e) {
        // Any other C++ exception becomes an ImportError carrying its message.
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    // Both handlers leave an exception set, which a -1 from an exec slot requires.
    return -1;
}

// The zero entry ends the slot array; the only slot runs exec_module on the new module.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// m_size 0 asks for no per-module state. m_methods is null because every function is attached in
// exec_module, not declared here.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "plotlens",
    "Chart inspection for workbooks: live charts over UNO and the charts of saved packages.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace plotlens

extern "C" PYBIND11_EXPORT PyObject* PyInit_plotlens() {
    // PyModuleDef_Init only returns the initialised definition. The interpreter then creates the
    // module and runs its exec slot, so a failure surfaces at that later point.
    return PyModuleDef_Init(&plotlens::module_def);
}
