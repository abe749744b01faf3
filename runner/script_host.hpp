#pragma once
#include <string>

namespace runner {

// Runs the script in the prepared scope; the printed text, "OK", or the text followed by the trace.
std::string run_script(const std::string& code);

}  // namespace runner
