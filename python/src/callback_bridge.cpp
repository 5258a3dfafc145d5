#include "callback_bridge.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/core/units.h"
#include "trace_bridge.h"

namespace kavrel::python {

namespace {

std::size_t IndexOf(scenario::Callback callback) {
    return static_cast<std::size_t>(callback);
}

// The module's arguments as Python values, in declaration order.
py::tuple ArgumentsOf(scenario::Callback callback, const sim::ScriptArgs& args) {
    using scenario::Callback;
    const std::string_view letters = scenario::InfoOf(callback).parameters;
    py::tuple tuple(args.size());
    for (std::size_t i = 0; i < args.size() && i < letters.size(); ++i) {
        const sim::ScriptArg& arg = args[i];
        const char letter = letters[i];
        if (!arg.array) {
            if (callback == Callback::StateChangeNotification) {
                tuple[i] = Types().nmState(arg.AsInt32());
            } else if (letter == 'L') {
                tuple[i] = py::int_(arg.AsInt32());
            } else {
                tuple[i] = py::int_(arg.value);
            }
        } else if (callback == Callback::PreSendInd && letter == 'W') {
            const auto* length = arg.Elements<std::uint16_t>();
            py::list ref;
            ref.append(py::int_(length != nullptr && arg.count > 0 ? *length : 0));
            tuple[i] = ref;
        } else {
            const auto* bytes = arg.Elements<char>();
            const std::size_t count = bytes != nullptr ? arg.count : 0;
            if (callback == Callback::PreSendInd) {
                tuple[i] = py::reinterpret_steal<py::object>(
                    PyByteArray_FromStringAndSize(count > 0 ? bytes : "", count));
            } else {
                tuple[i] = py::bytes(count > 0 ? bytes : "", count);
            }
        }
    }
    return tuple;
}

// The length and data that Nm_PreSendInd's functions left, into the module's buffers.
void WriteBack(const py::tuple& values, const sim::ScriptArgs& args) {
    if (args.size() != 2 || values.size() != 2) {
        return;
    }
    auto* length = args[0].Elements<std::uint16_t>();
    const py::object lengthRef = values[0];
    if (length != nullptr && args[0].count > 0) {
        if (!py::isinstance<py::list>(lengthRef) || py::len(lengthRef) != 1 ||
            !py::isinstance<py::int_>(lengthRef[py::int_(0)])) {
            throw py::type_error(
                "Nm_PreSendInd: the length must stay a list of one int (length[0] = n)");
        }
        const long long value = lengthRef[py::int_(0)].cast<long long>();
        if (value < 0 || value > 0xFFFF) {
            throw py::value_error("Nm_PreSendInd: length " + std::to_string(value) +
                                  " is not an unsigned 16-bit number");
        }
        *length = static_cast<std::uint16_t>(value);
    }
    auto* data = args[1].Elements<std::uint8_t>();
    const py::object buffer = values[1];
    if (data != nullptr) {
        if (!PyByteArray_Check(buffer.ptr()) ||
            static_cast<std::size_t>(PyByteArray_Size(buffer.ptr())) != args[1].count) {
            throw py::value_error("Nm_PreSendInd: the data must stay a bytearray of " +
                                  std::to_string(args[1].count) + " bytes");
        }
        std::memcpy(data, PyByteArray_AsString(buffer.ptr()), args[1].count);
    }
}

}  // namespace

CallbackBridge::CallbackBridge(std::vector<std::string> nodeNames, PendingError& errors,
                               std::function<void()> pause, std::function<std::int64_t()> now)
    : nodeNames_(std::move(nodeNames)),
      errors_(errors),
      pause_(std::move(pause)),
      now_(std::move(now)),
      functions_(nodeNames_.size()),
      defined_(nodeNames_.size()) {
    for (std::array<bool, 9>& node : defined_) {
        node.fill(false);
        node[IndexOf(scenario::Callback::StateChangeNotification)] = true;
    }
}

void CallbackBridge::Add(int node, std::string_view callback, py::object function) {
    const scenario::CallbackInfo* info = scenario::FindCallback(callback);
    if (info == nullptr) {
        std::string names;
        for (const scenario::CallbackInfo& c : scenario::Callbacks()) {
            if (!names.empty()) {
                names += ", ";
            }
            names += c.name;
        }
        throw std::invalid_argument("no script callback '" + std::string(callback) +
                                    "' (callbacks: " + names + ")");
    }
    const std::size_t n = static_cast<std::size_t>(node);
    if (sealed_ && !defined_.at(n)[IndexOf(info->callback)]) {
        throw SimulationError(
            nodeNames_[n] + ": its script does not define " + std::string(info->name) +
            ", and the module looked the callbacks up when the simulation started; register "
            "it before the start (the first run, call, inject or state)");
    }
    functions_.at(n)[IndexOf(info->callback)].push_back(std::move(function));
}

bool CallbackBridge::Remove(int node, std::string_view callback, const py::object& function) {
    const scenario::CallbackInfo* info = scenario::FindCallback(callback);
    if (info == nullptr) {
        return false;
    }
    std::vector<py::object>& list =
        functions_.at(static_cast<std::size_t>(node))[IndexOf(info->callback)];
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const py::object& f) { return f.is(function); });
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    return true;
}

void CallbackBridge::Clear() {
    for (PerNode& node : functions_) {
        for (std::vector<py::object>& list : node) {
            list.clear();
        }
    }
}

bool CallbackBridge::IsDefined(int node, scenario::Callback callback) const {
    return defined_.at(static_cast<std::size_t>(node))[IndexOf(callback)];
}

void CallbackBridge::MarkScenarioDefined(int node, scenario::Callback callback) {
    defined_.at(static_cast<std::size_t>(node))[IndexOf(callback)] = true;
}

bool CallbackBridge::Defines(int node, scenario::Callback callback) const {
    const std::size_t n = static_cast<std::size_t>(node);
    if (n >= functions_.size() || functions_[n][IndexOf(callback)].empty()) {
        return false;
    }
    // Asked while the module looks up the callbacks: defined for good from now on.
    const_cast<CallbackBridge*>(this)->defined_[n][IndexOf(callback)] = true;
    return true;
}

void CallbackBridge::Called(int node, scenario::Callback callback, const sim::ScriptArgs& args) {
    const std::size_t n = static_cast<std::size_t>(node);
    // Without a Python function there is nothing to do, and no GIL to take.
    if (detached_ || n >= functions_.size() || functions_[n][IndexOf(callback)].empty()) {
        return;
    }
    py::gil_scoped_acquire gil;
    auto where = [&] {
        return "in " + std::string(scenario::InfoOf(callback).name) + " of " + nodeNames_[n] +
               " at " + sim::FormatDuration(now_());
    };
    try {
        CallPython(node, callback, args);
    } catch (py::error_already_set& e) {
        errors_.Keep(e, where());
        pause_();
    } catch (const std::exception& e) {
        errors_.Keep(e, where());
        pause_();
    } catch (...) {
        errors_.Keep(std::runtime_error("an unknown C++ exception"), where());
        pause_();
    }
}

void CallbackBridge::CallPython(int node, scenario::Callback callback,
                                const sim::ScriptArgs& args) {
    // A snapshot: a function may register or remove functions.
    const std::vector<py::object> functions =
        functions_[static_cast<std::size_t>(node)][IndexOf(callback)];
    const py::tuple values = ArgumentsOf(callback, args);
    for (const py::object& function : functions) {
        function(*values);
    }
    if (callback == scenario::Callback::PreSendInd) {
        WriteBack(values, args);
    }
}

}  // namespace kavrel::python
