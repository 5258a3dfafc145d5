// A node's script-function call from Python: the arguments become a scenario's
// ScriptCall (with the checks and limits the scenario reader applies), and the outcome
// becomes the Python result.
#pragma once

#include <pybind11/pybind11.h>

#include "sim/runner/script_caller.h"
#include "sim/scenario/script_functions.h"

namespace kavrel::python {

namespace py = pybind11;

// Throws TypeError for a wrong number or kind of arguments, ValueError for values out of
// range.
scenario::ScriptCall ScriptCallFrom(const scenario::ScriptFunctionInfo& info, const py::args& args);

// None for functions without a result, the int result, (count, bytes) for Nm_GetUserData
// and Nm_GetPduData, and the text for Nm_GetNodeName.
py::object ResultOf(const scenario::ScriptFunctionInfo& info,
                    const runner::ScriptCallOutcome& outcome);

// A Python int (or an object with __index__, but not a bool) within [low, high].
long long IntegerArg(const py::handle& value, long long low, long long high, const char* what);

}  // namespace kavrel::python
