// inspect_charts: takes the request, reads the saved package's chart records once, selects the
// sheets and ends the call through exactly one of the application's callbacks.
#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"
#include "plotlens/inspect/guards.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens {

namespace {

// The saved records grouped by the shape name of their drawing, in list order; the very record
// objects, so a record stored in a chart_info is the one the application finds in ooxmlCharts.
py::dict group_by_shape_name(py::handle ooxml_charts) {
    py::dict groups;
    for (py::handle element : ooxml_charts) {
        py::object drawing = host::or_empty_record(element.attr("get")("drawing"));
        py::str shape_name = host::text_or_empty(drawing.attr("get")("shapeName"));
        if (py::len(shape_name) == 0) continue;
        py::object list = groups.attr("setdefault")(shape_name, py::list());
        list.attr("append")(element);
    }
    return groups;
}

py::object run(py::object payload, py::object doc, py::object current_path,
               py::object ooxml_charts, py::object ok_fn, py::object fail_fn,
               py::object log_fn) {
    inspect::Call call;
    call.doc = doc;
    call.log_fn = log_fn;
    call.sheets = doc.attr("Sheets");
    // Identity with None: an empty list passed in is used as it is.
    if (ooxml_charts.is_none()) ooxml_charts = inspect_ooxml_charts(current_path, log_fn);
    call.ooxml_charts_by_shape_name = group_by_shape_name(ooxml_charts);

    py::str requested_sheet = host::text_or_empty(payload.attr("get")("sheet")).attr("strip")();

    py::list sheet_items;
    if (py::len(requested_sheet) != 0) {
        if (!host::truthy(call.sheets.attr("hasByName")(requested_sheet))) {
            return fail_fn(py::str("Лист не найден: ") + requested_sheet);
        }
        sheet_items.append(call.sheets.attr("getByName")(requested_sheet));
    } else {
        long long count = host::to_ll(call.sheets.attr("getCount")());
        for (long long i = 0; i < count; ++i) sheet_items.append(call.sheets.attr("getByIndex")(i));
    }

    for (py::handle sheet : sheet_items) {
        inspect::Sheet survey;
        if (inspect::survey_sheet(call, sheet, survey)) inspect::walk_charts(call, survey);
    }
    return ok_fn(py::arg("charts") = call.result, py::arg("count") = py::len(call.result),
                 py::arg("ooxmlCharts") = ooxml_charts);
}

}  // namespace

py::object inspect_charts(py::object payload, py::object doc, py::object current_path,
                          py::object ooxml_charts, py::object ok_fn, py::object fail_fn,
                          py::object fail_exc_fn, py::object log_fn) {
    // The outer guard: an ordinary failure from anywhere, the callbacks ok_fn and fail_fn
    // included, ends the call through fail_exc_fn with the error object; interruptions and exit
    // requests pass, and so does a failure of fail_exc_fn itself.
    py::object returned;
    auto failure = host::capture([&] {
        returned = run(payload, doc, current_path, ooxml_charts, ok_fn, fail_fn, log_fn);
    });
    if (!failure) return returned;
    // The error object as a host except clause in this function hands it on: its trace starts
    // here and goes down to where it was raised. Attaching it is no step of the call, so a
    // failure to attach it changes nothing else.
    py::object error = failure->value();
    host::silently([&] {
        py::object trace = inspect::guard_traceback(*failure, "inspect_charts", __LINE__);
        if (PyException_SetTraceback(error.ptr(), trace.ptr()) != 0) throw py::error_already_set();
    });
    return fail_exc_fn(error);
}

}  // namespace plotlens
