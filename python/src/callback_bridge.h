// The Python callbacks of the nodes' scripts: the session's ScriptCallbackHooks. A node's
// script defines a callback for Python when a Python function was registered for it before
// the module looked the callbacks up (when the session opens); later registrations are
// called only for callbacks the script defines anyway (the scenario's, and
// Nm_StateChangeNotification).
//
// A Python function gets the module's arguments in declaration order: numbers as int (the
// states of Nm_StateChangeNotification as NmState), the data of Nm_PduRxInd as bytes, and
// for Nm_PreSendInd the length as a list of one int and the data as a bytearray of 8, both
// written back to the module's buffers after the functions ran, as a script's changes
// would be. Errors are kept (PendingError), pause the run, and never reach the module.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "python_errors.h"
#include "sim/runner/script_callback_hooks.h"

namespace kavrel::python {

namespace py = pybind11;

class CallbackBridge final : public runner::ScriptCallbackHooks {
  public:
    // nodeNames: the scenario's nodes, for messages. pause makes the running step return
    // after the current event. now gives the simulation time.
    CallbackBridge(std::vector<std::string> nodeNames, PendingError& errors,
                   std::function<void()> pause, std::function<std::int64_t()> now);

    // With the GIL. Throws std::invalid_argument for an unknown callback name.
    void Add(int node, std::string_view callback, py::object function);
    // False when it was not registered.
    bool Remove(int node, std::string_view callback, const py::object& function);
    void Clear();

    // The module looked the callbacks up: from now on only the defined ones are called.
    void Seal() { sealed_ = true; }
    bool Sealed() const { return sealed_; }
    // Whether the node's script defines the callback (only meaningful once sealed).
    bool IsDefined(int node, scenario::Callback callback) const;
    // Whether the scenario's script of the node defines it; set by the session.
    void MarkScenarioDefined(int node, scenario::Callback callback);
    // Stops every call into Python (the session is being torn down).
    void Detach() { detached_ = true; }

    bool Defines(int node, scenario::Callback callback) const override;
    void Called(int node, scenario::Callback callback, const sim::ScriptArgs& args) override;

  private:
    using PerNode = std::array<std::vector<py::object>, 9>;

    void CallPython(int node, scenario::Callback callback, const sim::ScriptArgs& args);

    std::vector<std::string> nodeNames_;
    PendingError& errors_;
    std::function<void()> pause_;
    std::function<std::int64_t()> now_;
    std::vector<PerNode> functions_;
    std::vector<std::array<bool, 9>> defined_;
    bool sealed_ = false;
    bool detached_ = false;
};

}  // namespace kavrel::python
