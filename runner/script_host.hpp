// The script's scope, its run with standard output captured, and the line-numbering print.
#pragma once
#include <pybind11/pybind11.h>

#include <exception>

namespace runner {

// The script's global namespace: os, sys, openpyxl, the seven operations and print, in that order.
// Raises the import error when the workbook library is missing.
pybind11::dict make_scope();

// Runs code in scope with standard output captured; the printed text, "OK" when it is blank, or
// the text followed by the trace of an ordinary error. Errors outside the ordinary family propagate.
pybind11::str run_script(pybind11::dict scope, pybind11::str code);

// The line-numbering print bound as `print`: prefixes the caller's line, shifted by the scope's
// _VEXA_USER_LINE_OFFSET; "[ ? ] " when there is no calling frame.
pybind11::object vexa_print(pybind11::dict scope, pybind11::args args, pybind11::kwargs kwargs);

// Sets the host's error for a C++ exception that nothing below took: MemoryError for bad_alloc, else
// RuntimeError with its text decoded as file names are ("Caught an unknown exception!" for none).
void set_stray_error(const std::exception* e);

}  // namespace runner
