#include "plotlens/functions.hpp"

namespace plotlens {

py::object inspect_ooxml_charts(py::object, py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
