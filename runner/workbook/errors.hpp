#pragma once
#include <stdexcept>
#include <string>

namespace runner::workbook {

// Reaches the script as FileNotFoundError; std::invalid_argument becomes ValueError
// and any other std::runtime_error becomes RuntimeError (see bindings.cpp).
struct missing_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace runner::workbook
