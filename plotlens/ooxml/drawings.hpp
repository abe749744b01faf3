#pragma once
// The drawing pass: which two-cell anchor shows each chart part.
#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>

#include "plotlens/ooxml/xml_tree.hpp"
#include "plotlens/ooxml/zip_reader.hpp"

namespace plotlens::ooxml {

namespace py = pybind11;

// chart part name -> drawing_info
using ChartDrawingMap = std::unordered_map<std::string, py::dict>;

// Every drawing part in name order; a part that fails is logged through log_fn when it is set
// and keeps the anchors stored before the failure. An error that log_fn raises propagates.
ChartDrawingMap read_drawings(const ZipReader& zip, py::handle log_fn);

// The anchor_point of an xdr:from or xdr:to element; None for nullptr. A value that is not a
// whole number raises the host's ValueError.
py::object read_anchor_point(const Element* node);

// drawing part name -> name of the sheet whose relationships reach it (the first such sheet in
// workbook order); empty when the workbook's parts cannot be read.
std::unordered_map<std::string, std::string> drawing_sheets(const ZipReader& zip);

}  // namespace plotlens::ooxml
