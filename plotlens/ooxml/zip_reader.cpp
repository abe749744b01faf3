#include "plotlens/ooxml/zip_reader.hpp"
