// Filling chart data that the live chart model does not deliver yet: straight reads of the
// chart's absolute source ranges, and the cell-by-cell rebuild from the chart's table range.
#include <climits>

#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"

namespace plotlens {

namespace {

// The chart model's absolute range form: $Sheet.$A$1 or $'Quoted ''name'''.$A$1:$B$2. The quoted
// alternative comes first, so a name with unbalanced apostrophes falls back to the plain form.
constexpr const char* kAbsoluteRange =
    R"(^\$(?:'((?:[^']|'')+)'|([^\.]+))\.\$([A-Za-z]+)\$(\d+)(?::\$([A-Za-z]+)\$(\d+))?$)";

py::object none() { return py::none(); }

bool less(py::handle a, py::handle b) { return host::compare(a, b, Py_LT); }

// `record.get(key) or []` walked with the host's own iteration: missing, None or empty is nothing.
template <class F>
void for_each_item(py::handle record, const char* key, F&& fn) {
    py::object items = host::get(record, key);
    if (!host::truthy(items)) return;
    for (py::handle item : items) fn(py::reinterpret_borrow<py::object>(item));
}

// Stored data holds real values when it is a list with at least one item that is not None.
bool holds_non_null(py::handle data) {
    if (!host::is_list(data)) return false;
    for (py::handle item : data) {
        if (!item.is_none()) return true;
    }
    return false;
}

// isinstance(v, (int, float)): bools count, as they do for the host.
bool is_number(py::handle v) { return PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()); }

// Saturating at a quarter of the 64-bit range, so the header offsets added to a bound cannot
// overflow; a cell read that far out fails in the office with the same "VALUE is out of range!"
// as at the unsaturated index.
long long saturate(py::handle v) { return host::clamp(v, LLONG_MIN / 4, LLONG_MAX / 4); }

// One cell of the rebuild's sheet: a float for numbers, else the text, else None.
class CellReader {
public:
    explicit CellReader(py::handle sheet) : sheet_(py::reinterpret_borrow<py::object>(sheet)) {}

    py::object operator()(long long column, long long row) const {
        host::check_signals();
        // The lookup itself is not contained: a position outside the sheet reaches the caller.
        if (!get_cell_) get_cell_ = sheet_.attr("getCellByPosition");
        py::object cell = get_cell_(py::int_(column), py::int_(row));
        py::object cell_type = py::str("");
        host::silently([&] { cell_type = host::text(cell.attr("Type")); });
        // The binding's text of a number cell's content type names VALUE; formulas say FORMULA.
        if (host::contains(cell_type, value_word_)) {
            py::object number;
            host::silently([&] { number = host::to_float(cell.attr("Value")); });
            if (number) return number;
        }
        py::object result;
        host::silently([&] {
            py::object value = cell.attr("Value");
            py::object text = cell.attr("String");
            if (!text.is_none() && !host::compare(text, empty_, Py_EQ)) {
                // A formula's number has its own value; a 0 beside a text is the text's stand-in.
                if (is_number(value) && !host::compare(value, zero_, Py_EQ)) {
                    result = host::to_float(value);
                } else {
                    result = host::text(text);
                }
            } else if (is_number(value)) {
                result = host::to_float(value);
            }
        });
        if (result) return result;
        py::object last = none();
        host::silently([&] { last = cell.attr("String"); });
        return last;
    }

private:
    py::object sheet_;
    mutable py::object get_cell_;  // the bound lookup, fetched at the first cell read
    py::str value_word_{"VALUE"};
    py::str empty_{""};
    py::int_ zero_{0};
};

}  // namespace

// None for an empty text, another form, a missing sheet or reversed bounds; office errors propagate.
py::object read_chart_source_range(py::object doc, py::object source_range) {
    py::object raw = host::truthy(source_range) ? py::object(host::text(source_range)) : py::str("");
    raw = raw.attr("strip")();
    if (!host::truthy(raw)) return none();

    py::object match = py::module_::import("re").attr("match")(kAbsoluteRange, raw);
    if (match.is_none()) return none();
    py::object group = match.attr("group");
    py::object quoted = group(1);
    py::object sheet_name =
        quoted.is_none() ? group(2) : quoted.attr("replace")("''", "'");

    if (!host::truthy(doc.attr("Sheets").attr("hasByName")(sheet_name))) return none();
    py::object sheet = doc.attr("Sheets").attr("getByName")(sheet_name);

    py::object one = py::int_(1);
    py::object start_column = column_name_to_index(group(3));
    py::object start_row = host::to_int(group(4)) - one;
    py::object end_letters = group(5);
    // The pattern admits ASCII letters only, so the column conversion cannot refuse them.
    py::object end_column =
        host::truthy(end_letters) ? column_name_to_index(end_letters) : start_column;
    py::object end_digits = group(6);
    py::object end_row = host::truthy(end_digits) ? host::to_int(end_digits) - one : start_row;

    py::object zero = py::int_(0);
    // No upper bound here: the sheet itself refuses a block beyond its last column or row.
    if (less(start_column, zero) || less(start_row, zero) || less(end_column, start_column) ||
        less(end_row, start_row)) {
        return none();
    }

    py::object cell_range =
        sheet.attr("getCellRangeByPosition")(start_column, start_row, end_column, end_row);
    py::object rows = cell_range.attr("getDataArray")();
    py::list values;
    for (py::handle row : rows) {
        for (py::handle value : row) values.append(value);
    }
    return values;
}

// Unreadable range texts leave their keys as they were; malformed records and office errors raise.
py::object hydrate_chart_live_data(py::object doc, py::object chart_info) {
    py::object categories = host::get(chart_info, "categories");
    if (host::is_record(categories)) {
        py::object source = host::get(categories, "sourceRange");
        if (host::truthy(source)) {
            // The range is read before the stored data is looked at.
            py::object direct = read_chart_source_range(doc, source);
            py::object current = host::get(categories, "data");
            if (!direct.is_none() && !holds_non_null(current)) categories["data"] = direct;
        }
        py::object label_source = host::get(categories, "labelSourceRange");
        if (host::truthy(label_source) && !host::truthy(host::get(categories, "labelData"))) {
            py::object direct = read_chart_source_range(doc, label_source);
            if (!direct.is_none()) categories["labelData"] = direct;
        }
    }
    for_each_item(chart_info, "series", [&](py::object series) {
        for_each_item(series, "sequences", [&](py::object sequence) {
            py::object values_source = host::get(sequence, "valuesSourceRange");
            if (host::truthy(values_source)) {
                py::object direct = read_chart_source_range(doc, values_source);
                py::object current = host::get(sequence, "valuesData");
                if (!direct.is_none() && !holds_non_null(current)) sequence["valuesData"] = direct;
            }
            py::object label_source = host::get(sequence, "labelSourceRange");
            if (host::truthy(label_source)) {
                py::object direct = read_chart_source_range(doc, label_source);
                py::object current = host::get(sequence, "labelData");
                if (!direct.is_none() && !holds_non_null(current)) sequence["labelData"] = direct;
            }
        });
    });
    return none();
}

namespace {

// Roles whose sequences hold a series' own values: values-y, and the four of a stock series,
// which has no values-y. values-x alone is no data of its own.
bool holds_series_values(py::handle role) {
    for (const char* name :
         {"values-y", "values-first", "values-min", "values-max", "values-last"}) {
        if (host::compare(role, py::str(name), Py_EQ)) return true;
    }
    return false;
}

// The value name of an orientation: the `value` of an enum held as it is, else the name that a
// pyuno enum text quotes (<Enum instance com.sun.star.chart.ChartDataRowSource ('COLUMNS')>),
// else what follows the last dot of a qualified name, else the whole text. The enum's type name
// contains "ROWS" itself, so it never takes part in the decision.
py::object orientation_name(py::handle orientation) {
    py::object value = PyUnicode_Check(orientation.ptr())
                           ? py::object(py::none())
                           : host::attr_or(orientation, "value", py::none());
    py::object text = host::text(value.is_none() ? orientation : value);
    py::object quoted = py::module_::import("re").attr("search")(R"(\('([^']*)'\))", text);
    if (!quoted.is_none()) return quoted.attr("group")(1);
    return text.attr("rpartition")(".")[py::int_(2)];
}

bool has_real_values(py::handle chart_info) {
    py::str empty("");
    py::object series_list = host::get(chart_info, "series");
    if (!host::truthy(series_list)) return false;
    for (py::handle series : series_list) {
        py::object sequences = host::get(series, "sequences");
        if (!host::truthy(sequences)) continue;
        for (py::handle sequence : sequences) {
            if (!holds_series_values(host::get(sequence, "valuesRole"))) continue;
            py::object values = host::get(sequence, "valuesData");
            if (!host::is_list(values)) continue;
            for (py::handle item : values) {
                if (!item.is_none() && !host::compare(item, empty, Py_EQ)) return true;
            }
        }
    }
    return false;
}

// The sequence that receives a series' rebuilt values: the first values-y one, else the first,
// else a new one that becomes the series' only sequence.
py::object target_sequence(py::handle series) {
    py::str values_y("values-y");
    py::object sequences = host::get(series, "sequences");
    if (host::truthy(sequences)) {
        for (py::handle sequence : sequences) {
            if (host::compare(host::get(sequence, "valuesRole"), values_y, Py_EQ)) {
                return py::reinterpret_borrow<py::object>(sequence);
            }
        }
        return sequences[py::int_(0)];
    }
    py::dict fresh;
    fresh["index"] = py::int_(0);
    fresh["valuesRole"] = values_y;
    py::list only;
    only.append(fresh);
    py::reinterpret_borrow<py::object>(series)["sequences"] = only;
    return fresh;
}

}  // namespace

// False for missing or empty series and sequences; a malformed record raises.
py::object chart_info_has_real_values(py::object chart_info) {
    return py::bool_(has_real_values(chart_info));
}

// Quietly nothing for missing ranges, bad bounds or a sheet index outside the document; malformed
// series and office errors raise, keeping the writes made before them.
py::object hydrate_chart_from_table_range(py::object doc, py::object chart_info) {
    if (has_real_values(chart_info)) return none();
    py::object ranges = host::get(chart_info, "ranges");
    if (!host::truthy(ranges)) return none();
    py::object source = ranges[py::int_(0)];

    // The bounds are the rebuild's one contained step: a bad record means there is nothing to do.
    py::object sheet_index, start_column_v, start_row_v, end_column_v, end_row_v;
    bool converted = host::silently([&] {
        sheet_index = host::to_int(host::get(source, "sheetIndex"));
        start_column_v = host::to_int(host::get(source, "startColumn"));
        start_row_v = host::to_int(host::get(source, "startRow"));
        end_column_v = host::to_int(host::get(source, "endColumn"));
        end_row_v = host::to_int(host::get(source, "endRow"));
    });
    if (!converted) return none();

    py::object sheets = doc.attr("Sheets");
    if (less(sheet_index, py::int_(0))) return none();
    if (!less(sheet_index, sheets.attr("getCount")())) return none();
    py::object sheet = sheets.attr("getByIndex")(sheet_index);
    if (less(end_column_v, start_column_v) || less(end_row_v, start_row_v)) return none();

    const bool column_headers = host::truthy(host::get(chart_info, "hasColumnHeaders"));
    const bool row_headers = host::truthy(host::get(chart_info, "hasRowHeaders"));
    py::object orientation = host::get(chart_info, "dataRowSourceValue");
    if (!host::truthy(orientation)) orientation = host::get(chart_info, "dataRowSource");
    if (!host::truthy(orientation)) orientation = py::str("COLUMNS");
    const bool by_rows =
        host::contains(orientation_name(orientation).attr("upper")(), py::str("ROWS"));

    const long long start_column = saturate(start_column_v);
    const long long start_row = saturate(start_row_v);
    const long long end_column = saturate(end_column_v);
    const long long end_row = saturate(end_row_v);
    const CellReader read_cell(sheet);

    // Along a series: columns in row orientation, rows in column orientation.
    const long long first_value = by_rows ? start_column + (row_headers ? 1 : 0)
                                          : start_row + (column_headers ? 1 : 0);
    const long long last_value = by_rows ? end_column : end_row;
    const long long first_series = by_rows ? start_row + (column_headers ? 1 : 0)
                                           : start_column + (row_headers ? 1 : 0);
    const long long last_series = by_rows ? end_row : end_column;
    const bool read_categories = by_rows ? column_headers : row_headers;
    const bool read_labels = by_rows ? row_headers : column_headers;
    auto cell_at = [&](long long along, long long across) {
        return by_rows ? read_cell(along, across) : read_cell(across, along);
    };

    if (read_categories) {
        py::list categories_data;
        const long long header = by_rows ? start_row : start_column;
        for (long long i = first_value; i <= last_value; ++i) {
            categories_data.append(cell_at(i, header));
        }
        py::object categories = host::get(chart_info, "categories");
        if (!host::is_record(categories)) {
            categories = py::dict();
            chart_info["categories"] = categories;
        }
        categories["data"] = categories_data;
    }

    py::object series_list = host::get(chart_info, "series");
    if (!host::truthy(series_list)) return none();
    long long position = first_series;
    for (py::handle series : series_list) {
        if (position > last_series) break;
        py::list values_data;
        for (long long i = first_value; i <= last_value; ++i) {
            values_data.append(cell_at(i, position));
        }
        py::object sequence = target_sequence(series);
        if (!by_rows) sequence["valuesRole"] = py::str("values-y");
        sequence["valuesData"] = values_data;
        if (read_labels) {
            py::list label;
            label.append(cell_at(by_rows ? start_column : start_row, position));
            sequence["labelData"] = label;
        }
        ++position;
    }
    return none();
}

}  // namespace plotlens
