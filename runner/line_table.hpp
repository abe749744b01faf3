// The line of a frame's current instruction, from a table built once for each code object.
#pragma once
#include <Python.h>

namespace runner {

// What PyFrame_GetLineNumber gives for frame, in time that does not grow with the length of its code: the
// interpreter's own lookup walks the code's line table from its start on every call. -1 for an instruction
// without a line, the first line of the code before its first instruction. Raises the host's error (null
// code, no memory) as -2 with the error set.
int frame_line(PyFrameObject* frame);

}  // namespace runner
