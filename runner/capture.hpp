// The script's standard output: a UTF-8 text stream over a pipe the runner drains, the result written from it,
// and whatever comes after the script's main code.
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>

namespace runner::capture {

// Adds the hook that flushes the stream before the script starts a process or forks (the host's audit events
// for them): nothing it wrote waits in the stream's buffer while a child or a copy of the process writes to the
// same pipe. Called once, before the interpreter starts.
void watch_children();

// Creates the pipe, the thread that drains it into an anonymous memory file, and the stream over the pipe's
// write end: a TextIOWrapper (UTF-8, strict, newline "\n", write-through) over a BufferedWriter over a FileIO
// named "<stdout>". Everything written to the pipe (the stream, its buffer, wrappers over it, children given
// its descriptor or opening it anew, forked children) lands in the order written, as on the host's pipe.
// Called once; raises the host's error when the pipe or the file cannot be made.
void open();

// The stream, borrowed, while the script's main code runs (only its prints into the stream are numbered);
// null before open() and after end_of_main().
PyObject* stream();

// sys.stdout and sys.__stdout__ become the stream, and stay so for the rest of the process: the script's
// threads, exit handlers and finalisers write after its main code through the same stream.
void redirect();

// The script's main code has ended: the stream is flushed and what reached the pipe by now is the result's.
// From here on every write through the stream goes to the pipe at once. In a child the script forked, which
// writes no result, only the flush and the switch happen.
void end_of_main();

// Writes the result to descriptor 1 without reading it into memory whole: what the script's main code wrote,
// trace (already encoded) and one line end, or "OK" and a line end when there is no trace and the text is
// white space only. What the host's own standard output holds is flushed first. False, with one line on
// standard error where that still can be written, when the result could not be written whole; descriptor 1
// then leads to the null device. Then, and after discard(), what the script writes later follows it there.
bool deliver(std::string_view trace);

// No result is written (an exit request, an interrupt): what the script writes later still goes to descriptor 1.
void discard();

// After the interpreter's finalisation, in the runner's own process: writes what is left in the pipe. Where
// children still hold it, a forwarding process of the runner's own goes on copying it to descriptor 1 until
// the last of them closes it, so that the runner ends now and their output still comes, as it would from
// the host's pipe.
void finish();

}  // namespace runner::capture
