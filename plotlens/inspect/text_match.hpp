#pragma once
// The substring tests of the diagram and chart2 steps, decided by the host's own `in`.
#include <pybind11/pybind11.h>

namespace plotlens::inspect {

// `needle in haystack` for a host text; raises the host's error for a value without `in`.
inline bool contains_text(pybind11::handle haystack, const char* needle) {
    int found = PySequence_Contains(haystack.ptr(), pybind11::str(needle).ptr());
    if (found < 0) throw pybind11::error_already_set();
    return found == 1;
}

}  // namespace plotlens::inspect
