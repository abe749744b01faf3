#include <pybind11/embed.h>

#include <iostream>

#include "runner/bindings.hpp"
#include "runner/script_host.hpp"

int main() {
    pybind11::scoped_interpreter interp;
    std::cout << runner::run_script("") << "\n";
    return 0;
}
