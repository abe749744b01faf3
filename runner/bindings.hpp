// The seven workbook operations bound for the script; the one place where C++ errors become its errors.
#pragma once
#include <pybind11/pybind11.h>

namespace runner {

// Adds the seven workbook operations to the scope under their script names, in scope order.
void bind_operations(pybind11::dict scope);

}  // namespace runner
