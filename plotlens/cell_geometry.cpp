#include "plotlens/functions.hpp"

namespace plotlens {

py::object find_cell_for_uno_point(py::object, py::object, py::object, py::object, py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
