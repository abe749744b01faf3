// Moving a formula's text to another cell, as copying it there would: relative references follow it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace runner::workbook {

// The formula text (as a cell's f element holds it, without "=") moved rows down and cols right (either may
// be negative). Relative row and column parts of A1 references move, "$" parts stay; whole columns (A:C)
// move only across, whole rows (1:3) only down. Function and defined names, quoted text and sheet names,
// structured references, array constants and error literals are copied as they stand. A reference that
// would leave the sheet grid becomes #REF!, together with its sheet prefix and the rest of its area.
// Never fails: text that is not a reference is copied unchanged.
std::string shift_formula(std::string_view formula, std::int64_t rows, std::int64_t cols);

}  // namespace runner::workbook
