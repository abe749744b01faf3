/*
 * Converts between zero-based column indices and A1 letters and builds A1 text from a column and a
 * row. Both directions go through the host's int() and str(). Each direction works on a C++
 * integer while the value fits and moves to host integers once it could overflow, so any size of
 * index or name gives an answer.
 */
#include "plotlens/columns.hpp"

#include <climits>
#include <string>

#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"

namespace plotlens {

namespace {

constexpr const char* kBadColumn = "Некорректная колонка: ";

// Bijective base 26 over a C++ integer; n is index + 1 and at least 1.
std::string letters_of(unsigned long long n) {
    std::string name;
    while (n > 0) {
        // Bijective base 26: n = 28 (index 27) gives r = 1 ('B') and then n = 1, r = 0 ('A'), so
        // "AB"; n = 26 gives 'Z' alone.
        unsigned long long r = (n - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + r));
        n = (n - 1) / 26;
    }
    return name;
}

}  // namespace

py::str column_letters(py::handle index) {
    py::int_ i = host::to_int(index);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // A negative overflow is an index below the C++ range, so every negative index, however large,
    // gives "".
    if (overflow < 0 || (overflow == 0 && v < 0)) return py::str("");
    // v is at most LLONG_MAX here, so v + 1 still fits the unsigned type.
    if (overflow == 0) return py::str(letters_of(static_cast<unsigned long long>(v) + 1));
    // The host's integers have no upper bound: divide the host integer itself.
    std::string name;
    py::object n = i + py::int_(1);
    const py::int_ one(1), base(26), zero(0);
    while (n > zero) {
        py::tuple qr = py::reinterpret_steal<py::tuple>(PyNumber_Divmod((n - one).ptr(), base.ptr()));
        if (!qr) throw py::error_already_set();
        name.insert(name.begin(), static_cast<char>('A' + host::to_ll(qr[1])));
        n = qr[0];
    }
    return py::str(name);
}

py::str a1_text(py::handle column, py::handle row) {
    py::object next_row = py::reinterpret_borrow<py::object>(row) + py::int_(1);
    return py::reinterpret_steal<py::str>(
        PyUnicode_Concat(column_letters(column).ptr(), host::text(next_row).ptr()));
}

py::object col_to_name(py::object index) { return column_letters(index); }

py::object column_name_to_index(py::object name) {
    py::str given = host::text(name);
    // Upper-casing can lengthen the text, and every character of the result must lie in A to Z.
    py::object upper = given.attr("upper")();  // the host's case mapping: "ß" becomes "SS"
    PyObject* u = upper.ptr();
    Py_ssize_t len = PyUnicode_GetLength(u);
    long long small = 0;
    py::object big;  // takes over once the value outgrows a C++ integer
    for (Py_ssize_t k = 0; k < len; ++k) {
        Py_UCS4 c = PyUnicode_ReadChar(u, k);
        if (c < 'A' || c > 'Z') {
            PyObject* msg = PyUnicode_Concat(host::str_of(kBadColumn).ptr(), given.ptr());
            if (!msg) throw py::error_already_set();
            PyErr_SetObject(PyExc_ValueError, msg);
            Py_DECREF(msg);
            throw py::error_already_set();
        }
        // 'A' is 1 and 'Z' is 26: "AB" gives 1 * 26 + 2 = 28, and 28 - 1 = 27.
        long long digit = static_cast<long long>(c) - 64;
        // A value at or below this bound still fits after one more step, since small * 26 + 26
        // stays within LLONG_MAX.
        if (!big && small > (LLONG_MAX - 26) / 26) big = py::int_(small);
        if (big)
            big = big * py::int_(26) + py::int_(digit);
        else
            small = small * 26 + digit;
    }
    if (big) return big - py::int_(1);
    // An empty name leaves small at 0 and returns -1.
    return py::int_(small - 1);
}

}  // namespace plotlens
