// The package's exceptions and how C++ errors become them: input errors (file, line,
// what: the command line's messages), a module that cannot be loaded, a second open
// simulation, a closed one, a refused script call. Errors raised by Python code that the
// simulation called (callbacks, listeners) are kept in a PendingError and raised from the
// call that was running, never across the module.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace kavrel::python {

namespace py = pybind11;

// Raised as kavrel.KavrelError: what the command line reports and stops for (outputs that
// cannot be written, ...).
class KavrelFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised as kavrel.SimulationClosed.
class SimulationClosed : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Raised as kavrel.ScriptCallError: the module's script function could not be called.
class ScriptCallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Raised as kavrel.SimulationError: the session cannot do this now (from a callback, ...).
class SimulationError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Creates the exception classes in m and translates the C++ errors to them.
void RegisterErrors(py::module_& m);

// The first error of Python code run by the simulation since the last Take, with where it
// happened as a note. Hold the GIL for every call.
class PendingError {
  public:
    // Keeps the Python error being handled (the one error_already_set holds); a later one
    // while one is pending is only counted.
    void Keep(py::error_already_set& error, const std::string& where);
    // Keeps a C++ error as a RuntimeError.
    void Keep(const std::exception& error, const std::string& where);
    bool Pending() const { return error_.has_value(); }
    // Throws the pending error, if any, and forgets it.
    void RaiseIfPending();
    // Drops a pending error (the simulation is being torn down).
    void Clear();

  private:
    std::optional<py::error_already_set> error_;
    int dropped_ = 0;
};

}  // namespace kavrel::python
