/*
 * Turns the positional arguments of one script-function call into a ScriptCall, following the
 * argument shape that the function's info gives, and turns the outcome of that call back into a
 * Python object. Session::Call uses the two halves on either side of the simulation's work, so
 * both run with the GIL held. Integers go through one shared range check before they are narrowed
 * to 32 bits. A wrong count or kind ends in TypeError and a value out of range in ValueError,
 * while an exception that Python itself has set is passed on unchanged.
 */
#include "script_call_args.h"

#include <string>

namespace kavrel::python {

namespace {

using scenario::ScenarioArgs;

// As the scenario reader takes them: user data of at most 64 bytes, output buffers of at
// most 4096.
constexpr std::size_t kMaxUserData = 64;
constexpr long long kMaxBuffer = 4096;

std::string Takes(const scenario::ScriptFunctionInfo& info) {
    switch (info.args) {
        case ScenarioArgs::None:
            return "no arguments";
        case ScenarioArgs::Value:
            return "1 argument (" + std::string(info.argument) + ")";
        case ScenarioArgs::Bytes:
            return "1 or 2 arguments (userData, optional count)";
        case ScenarioArgs::BufferLength:
            return "at most 1 argument (" + std::string(info.argument) + ")";
    }
    // Reached only when info.args matches none of the cases above.
    return "";
}

// Bytes-like objects are copied whole, other iterables item by item with each item checked as 0 to
// 255. A str is iterable too and is shut out by name: otherwise an empty one would pass as zero
// bytes.
std::vector<std::uint8_t> BytesArg(const py::handle& value, const char* what) {
    std::vector<std::uint8_t> bytes;
    if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
        PyMemoryView_Check(value.ptr())) {
        // PyBytes_FromObject returns a new reference, which steal takes over, or null with the
        // Python error set. The copy also gives a memoryview with gaps one contiguous block to
        // read from.
        py::object raw = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
        if (!raw) {
            throw py::error_already_set();
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw.ptr()));
        bytes.assign(data, data + PyBytes_GET_SIZE(raw.ptr()));
    } else if (py::isinstance<py::iterable>(value) && !py::isinstance<py::str>(value)) {
        for (const py::handle item : value) {
            bytes.push_back(static_cast<std::uint8_t>(IntegerArg(item, 0, 255, what)));
        }
    } else {
        throw py::type_error(std::string(what) +
                             " must be bytes, a bytearray or a sequence of ints 0 to 255, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    return bytes;
}

}  // namespace

long long IntegerArg(const py::handle& value, long long low, long long high, const char* what) {
    // bool is a subclass of int and has __index__, so it must be refused first or True would pass
    // as 1.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(what) + " must be an int, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // On overflow this returns -1 without setting a Python error, so the flag has to be tested
    // along with the range. For example, 2**64 gives -1, which lies inside the range that
    // ScenarioArgs::Value allows.
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || number < low || number > high) {
        throw py::value_error(std::string(what) + " " + std::string(py::str(index)) +
                              " is out of range (" + std::to_string(low) + " to " +
                              std::to_string(high) + ")");
    }
    return number;
}

scenario::ScriptCall ScriptCallFrom(const scenario::ScriptFunctionInfo& info,
                                    const py::args& args) {
    scenario::ScriptCall call;
    call.function = info.function;
    const std::size_t given = args.size();
    // Always throws, so the cases below may index args after their count check without a return of
    // their own.
    auto wrongCount = [&] {
        throw py::type_error(std::string(info.name) + " takes " + Takes(info) + ", " +
                             std::to_string(given) + " given");
    };
    const std::string argument(info.argument);
    switch (info.args) {
        case ScenarioArgs::None:
            if (given != 0) {
                wrongCount();
            }
            break;
        case ScenarioArgs::Value:
            if (given != 1) {
                wrongCount();
            }
            // Negative 32-bit values are taken as their two's complement (verbosity -1).
            call.value = static_cast<std::uint32_t>(
                IntegerArg(args[0], -2147483648LL, 4294967295LL, argument.c_str()));
            break;
        case ScenarioArgs::Bytes:
            if (given < 1 || given > 2) {
                wrongCount();
            }
            call.bytes = BytesArg(args[0], "userData");
            if (call.bytes.size() > kMaxUserData) {
                throw py::value_error(std::string(info.name) + ": at most " +
                                      std::to_string(kMaxUserData) + " bytes of user data, " +
                                      std::to_string(call.bytes.size()) + " given");
            }
            // The count defaults to the number of bytes. Three bytes alone give 3; with a count of
            // 2 the value is 2 and call.bytes still holds all three; a count of 4 is a ValueError.
            call.value = static_cast<std::uint32_t>(call.bytes.size());
            if (given == 2) {
                // The module reads count bytes: never more than were given.
                call.value = static_cast<std::uint32_t>(
                    IntegerArg(args[1], 0, static_cast<long long>(call.bytes.size()), "count"));
            }
            break;
        case ScenarioArgs::BufferLength:
            if (given > 1) {
                wrongCount();
            }
            call.value = info.defaultValue;
            if (given == 1) {
                call.value = static_cast<std::uint32_t>(
                    IntegerArg(args[0], 0, kMaxBuffer, argument.c_str()));
            }
            break;
    }
    return call;
}

py::object ResultOf(const scenario::ScriptFunctionInfo& info,
                    const runner::ScriptCallOutcome& outcome) {
    // Tested ahead of the argument shape, so the name comes back as text whatever shape its
    // arguments have. Invalid UTF-8 becomes replacement characters instead of an exception.
    if (info.function == scenario::ScriptFunction::GetNodeName) {
        const std::string text(outcome.bytes.begin(), outcome.bytes.end());
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    }
    if (info.args == ScenarioArgs::BufferLength) {
        return py::make_tuple(
            outcome.value,
            py::bytes(reinterpret_cast<const char*>(outcome.bytes.data()), outcome.bytes.size()));
    }
    if (!outcome.hasResult) {
        return py::none();
    }
    return py::int_(outcome.value);
}

}  // namespace kavrel::python
