// The script's scope (the main module's namespace), its run with standard output captured, and the
// line-numbering print.
#pragma once
#include <pybind11/pybind11.h>

#include <exception>

namespace runner {

// The script's global namespace: the main module's own dictionary, its module attributes with __file__
// "<stdin>" and __cached__ None as the host gives a script read from standard input, then os, sys, openpyxl,
// the seven operations and print, in that order; sys.argv is ["-"]. Raises the import error when the workbook
// library is missing.
pybind11::dict make_scope();

// Takes the wrapper out of the scope when the script left it there, once the result is written: finalisation sets
// the main module's names to None one by one, and a finaliser's print must then find the builtins' print, as it
// does under the host, rather than a name already cleared. Nothing prints into the result any more by then.
void unbind_print();

// Runs code in scope with standard output captured (capture.hpp), compiled first so that it runs at the host's
// recursion depth; the capture's main code ends with it. None when it ends normally, the trace text of an
// ordinary error that ends it. Errors outside the ordinary family propagate.
pybind11::object run_script(pybind11::dict scope, pybind11::str code);

// The line-numbering print is bound as `print`: a print into the capture (no file while sys.stdout is the
// capture, or the capture as file) while the main code runs is prefixed with the caller's line, shifted by the
// scope's _VEXA_USER_LINE_OFFSET, "[ ? ] " when there is no calling frame, and written in one piece; any other
// print is the host's own.

// Sets the host's error for a C++ exception that nothing below took: MemoryError for bad_alloc, else
// RuntimeError with its text decoded as file names are ("Caught an unknown exception!" for none).
void set_stray_error(const std::exception* e);

}  // namespace runner
