// The seven workbook operations bound for the script; the one place where C++ errors become its errors.
#pragma once
#include <pybind11/pybind11.h>

namespace runner {

// Adds the seven workbook operations to the scope under their script names, in scope order. The one-sheet
// export holds openpyxl, the workbook library it copies the sheet through, as long as the export itself
// lives: called from a finaliser at the end of the run, when imports fail, it still reaches the library,
// which then decides as it does under the host.
void bind_operations(pybind11::dict scope, pybind11::object openpyxl);

}  // namespace runner
