#pragma once
// The host interpreter's own semantics, asked of the interpreter itself: conversions, truth,
// text forms, comparisons, attribute and record reads, the one guard family that contains
// ordinary errors, and the collector pause that gives way wherever the host's code runs.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plotlens::host {

namespace py = pybind11;

// int(v): a Python int (never a bool); raises the host's ValueError/TypeError.
py::int_ to_int(py::handle v);
// int(v) as a C++ integer; OverflowError when it does not fit.
long long to_ll(py::handle v);
// float(v): raises the host's error for a text that is not a number.
double to_double(py::handle v);
// float(v) as the host's float object.
py::float_ to_float(py::handle v);
// The host's truth test; a failing __bool__/__len__ raises. Never use it on UNO objects.
bool truthy(py::handle v);
// `item in container` by the host's own `in` (no UTF-8 round trip, so a lone surrogate in a
// text is just a character); raises the host's error for a value without `in`.
bool contains(py::handle container, py::handle item);
bool contains(py::handle container, const char* item);
// The host's rich comparison `a op b` (op: Py_LT, Py_EQ, ...) taken as a truth value.
bool compare(py::handle a, py::handle b, int op);
// A host int as a C++ integer clipped into [lo, hi]; one beyond 64 bits clips to the bound it
// passes. Raises the host's TypeError for a value that is not an int.
long long clamp(py::handle int_value, long long lo, long long hi);
// str(v).
py::str text(py::handle v);
// str(v) when v is truthy, else "" (None and empty values alike).
py::str text_or_empty(py::handle v);
// str(getattr(obj, name, None) or ""): only AttributeError means "no such property" (pyuno
// raises it for a missing member).
py::str attr_text(py::handle obj, const char* name);
// str(v) as UTF-8 bytes; a lone surrogate raises the host's UnicodeEncodeError.
std::string utf8(py::handle v);
// A Python str from UTF-8 bytes (strict).
py::str str_of(std::string_view utf8_text);

// getattr(obj, name, dflt): falls back on AttributeError only; every other error propagates.
py::object attr_or(py::handle obj, const char* name, py::handle dflt);
// hasattr(obj, name) with the same rule: only AttributeError means "absent".
bool has_attr(py::handle obj, const char* name);

// `v or {}`: v when truthy, else a new empty record. A truthy value of another shape is returned
// as it is, so that the reads after it fail the way the host's own would.
py::object or_empty_record(py::handle v);
// `record.get(key) or {}`.
py::object record_or_empty(py::handle record, const char* key);

// isinstance(v, dict)
bool is_record(py::handle v);
// isinstance(v, list)
bool is_list(py::handle v);
// record.get(key, dflt) for a dict (subclasses through their own get).
py::object get(py::handle record, const char* key, py::handle dflt = py::none());

// The interpreter's cyclic collector, off while this thread builds records (thousands of young
// containers it would walk again and again) and as the host last set it when the pause ends.
// Whatever host code runs meanwhile runs inside a HostCall, which puts the host's setting back
// in force for it and takes what it is afterwards as the host's latest; since the pause holds
// only while no host code runs, no other thread sees it either. A pause inside another one on
// the same thread takes the outer one's knowledge of the host's setting.
class CollectorPause {
public:
    CollectorPause();
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    friend class HostCall;
    CollectorPause* outer_;
    bool host_enabled_;
};

// A stretch of host code (a callback, a host module's function, a codec, a signal handler, an
// error's own __str__): the host's collector setting holds while it runs. Nothing while this
// thread holds no pause; a pause begun inside it (the host calling back into the module) is a
// fresh one of its own.
class HostCall {
public:
    HostCall();
    ~HostCall();
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;

private:
    CollectorPause* pause_;
};

// Raises KeyboardInterrupt (or what a signal handler raised) when a signal is pending; the
// handlers run as host code.
void check_signals();

// "Set" in the callback sense: neither None nor false.
bool is_set(py::handle callback);

// The text of an ordinary error: str() of the error object.
py::str error_text(const py::error_already_set& e);

// Inside a catch block for a C++ exception: the host error it stands for, with what() as its
// message: std::bad_alloc -> MemoryError, std::invalid_argument -> ValueError, pybind11's own
// errors -> the type they name, every other exception -> RuntimeError.
py::error_already_set host_error_of_current();

// Runs fn. An ordinary error (Exception and its subclasses, or any C++ exception) is contained
// and returned as the host error object; interruptions and exit requests (the other
// BaseException kinds) propagate unchanged.
template <class F>
std::optional<py::error_already_set> capture(F&& fn) {
    try {
        fn();
        return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::move(e);
    } catch (...) {
        return host_error_of_current();
    }
}

// capture, giving the text of a contained error: str(error), which may itself raise.
template <class F>
std::optional<py::str> contain(F&& fn) {
    auto err = capture(std::forward<F>(fn));
    if (!err) return std::nullopt;
    return error_text(*err);
}

// The silent read: capture, recording nothing. True when fn succeeded. The error's text is never
// taken, so a failing str() of the error cannot escape either.
template <class F>
bool silently(F&& fn) {
    return !capture(std::forward<F>(fn));
}

// The guarded read: on an ordinary error, info[error_key] = str(error). True when fn succeeded.
template <class F>
bool guarded(py::handle info, const char* error_key, F&& fn) {
    auto err = contain(std::forward<F>(fn));
    if (!err) return true;
    py::reinterpret_borrow<py::object>(info)[error_key] = *err;
    return false;
}

// The logging sibling: on an ordinary error, log_fn(prefix + str(error)) when log_fn is set.
// An error raised by log_fn itself propagates. The error's text, its release and log_fn run as
// host code.
template <class F>
bool guarded_log(py::handle log_fn, std::string_view prefix, F&& fn) {
    auto err = capture(std::forward<F>(fn));
    if (!err) return true;
    HostCall host_code;
    py::str message = error_text(*err);
    err.reset();
    if (is_set(log_fn)) log_fn(str_of(prefix) + message);
    return false;
}

}  // namespace plotlens::host
