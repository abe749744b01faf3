#include "plotlens/functions.hpp"

namespace plotlens {

py::object col_to_name(py::object) { throw py::value_error("not built yet"); }
py::object column_name_to_index(py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
