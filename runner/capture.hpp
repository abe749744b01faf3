// The script's standard output: a UTF-8 text stream over an anonymous memory file, and the result written from it.
#pragma once
#include <pybind11/pybind11.h>

namespace runner::capture {

// Creates the memory file and the stream over it: a TextIOWrapper (UTF-8, strict, newline "\n", write-through)
// over a BufferedWriter that hands every write on to the file at once, over a FileIO named "<stdout>". Nothing
// is ever held back in the stream, so the script's own writes, those through its buffer or another wrapper of
// it, and those of children given its descriptor or forked from the runner land in the order written. Called
// once; raises the host's error when the file cannot be made.
void open();

// The stream, borrowed; null before open().
PyObject* stream();

// sys.stdout and sys.__stdout__ become the stream while the script runs; restore() puts back what they were.
void redirect();
void restore();

// Appends raw bytes (a trace already encoded) after whatever the script wrote.
void append(const char* data, std::size_t size);

// Writes the result to descriptor 1, without reading it into memory whole: what the stream received and one
// line end, or "OK" and a line end when that is white space only. Whatever real_stdout holds is flushed
// first. False, with one line on standard error where that still can be written, when the result could not
// be written whole; descriptor 1 then leads to the null device.
bool deliver(pybind11::object real_stdout);

}  // namespace runner::capture
