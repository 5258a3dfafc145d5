// What a run reports, passed on to Python: the recorded events, the Python event and
// frame listeners and the frame queues that SimulatedBus and the frame iterator read. A
// TraceListener in the session's trace, after the run's output files.
//
// Events are recorded as plain C++ records while the run goes on, without the GIL, and
// become Python objects when Python asks. Listeners are called at once, with the GIL,
// and their errors are kept (PendingError) and pause the run. With nothing attached an
// event costs a few tests.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "python_errors.h"
#include "sim/core/can_frame.h"
#include "sim/output/trace_listener.h"

namespace kavrel::python {

namespace py = pybind11;

struct RecordedArg {
    bool isBytes = false;
    std::int64_t number = 0;
    std::vector<std::uint8_t> bytes;
};

// One event as the JSON-lines log has it.
struct RecordedEvent {
    enum class Kind {
        Run,
        Frame,
        State,
        Message,
        Callback,
        Il,
        Script,
        ErrorFrame,
        Controller,
        Fault,
        End
    };
    Kind kind = Kind::End;
    std::int64_t ns = 0;
    int node = output::kNoNode;
    // Frame
    int bus = 0;
    sim::CanFrame can;
    bool nm = false;
    // State: from and to; Script: result
    int from = 0;
    int to = 0;
    std::int64_t result = 0;
    // Message text, IL call, callback or script function name; State: its cause as the
    // event log's JSON text (empty when unknown)
    std::string text;
    bool error = false;
    std::vector<RecordedArg> args;
    // ErrorFrame: kind in text, transmitter error in error, detector in from, flag bits in
    // to; Controller: the states' names in text and toText; Fault: what in text, its line
    // in result.
    std::string toText;
    int origin = output::kNoOrigin;
    std::int64_t startNs = 0;
    std::int64_t flagNs = 0;
    std::uint32_t tec = 0;
    std::uint32_t rec = 0;
};

// One frame waiting in a FrameQueue.
struct QueuedFrame {
    std::int64_t ns = 0;
    int bus = 0;
    sim::CanFrame can;
    bool external = false;  // sent from outside the simulation (no node)
    // A SocketCAN error frame (the error flag left out of can.id, which holds the classes)
    // standing for an error flag on the bus or a change of the Python sender's controller.
    bool error = false;
};

// The frames of one bus (or of all) from its opening on, until Python takes them.
class FrameQueue {
  public:
    // errorFrames: the queue also takes the bus's error frames (SimulatedBus).
    FrameQueue(int bus, bool errorFrames) : bus_(bus), errorFrames_(errorFrames) {}
    int Bus() const { return bus_; }
    bool ErrorFrames() const { return errorFrames_; }
    bool Empty() const { return frames_.empty(); }
    std::size_t Size() const { return frames_.size(); }
    bool Closed() const { return closed_; }
    void Push(const QueuedFrame& frame) { frames_.push_back(frame); }
    QueuedFrame Pop() {
        QueuedFrame frame = frames_.front();
        frames_.pop_front();
        return frame;
    }
    void Close() {
        closed_ = true;
        frames_.clear();
    }
    // Set while its reader runs the simulation until a frame arrives.
    bool waiting = false;

  private:
    int bus_;  // -1: every bus
    bool errorFrames_;
    std::deque<QueuedFrame> frames_;
    bool closed_ = false;
};

// The Python types the records become, set by the package when it is imported.
struct PythonTypes {
    py::object nmPdu;
    py::object frameEvent, stateEvent, messageEvent, callbackEvent, ilEvent, scriptEvent, runEvent,
        endEvent, errorFrameEvent, controllerEvent, faultEvent;
    py::object message;  // builds a can.Message: (ns, bus name, id, extended, dlc, data, is_rx)
    py::object nmState;  // NmState(code) or the code when it is none
};
PythonTypes& Types();

class TraceBridge final : public output::TraceListener {
  public:
    // pause makes the running step return after the current event.
    TraceBridge(PendingError& errors, std::function<void()> pause)
        : errors_(errors), pause_(std::move(pause)) {}

    void SetRecording(bool record) { recording_ = record; }
    bool Recording() const { return recording_; }
    // Stops every call into Python (the session is being torn down).
    void Detach() { detached_ = true; }

    const output::RunInfo& Run() const { return run_; }
    bool Begun() const { return begun_; }

    // With the GIL.
    int AddEventListener(py::object listener);
    int AddFrameListener(py::object listener, int bus);
    void RemoveListener(int handle);
    void ClearListeners();
    std::shared_ptr<FrameQueue> OpenFrameQueue(int bus, bool errorFrames);
    // The origin Python's frames are sent as: its controller's changes reach the queues
    // that take error frames (those of other members do not, as on a real interface).
    void SetPythonOrigin(int origin) { pythonOrigin_ = origin; }
    void ForgetFrameQueue(const FrameQueue* queue);
    // The recorded events from index first on, as Python objects.
    py::list Events(std::size_t first) const;
    std::size_t EventCount() const { return events_.size(); }
    py::object ToPython(const RecordedEvent& event) const;
    py::object MessageOf(const QueuedFrame& frame, bool isRx) const;

    void Begin(const output::RunInfo& run) override;
    void OnFrame(const output::FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnStateChangeEvent(const output::StateChangeEvent& change) override;
    void OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) override;
    void OnCallback(std::int64_t timeNs, int node, std::string_view name,
                    std::span<const output::CallArg> args) override;
    void OnIlCall(std::int64_t timeNs, int node, std::string_view what) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override;
    // Test-control requests and expectations are not passed on: Python sees the requests
    // as message lines and the expectations in the run's report.
    // Every error flag of a bus, and the changes of the Python sender's controller, go to
    // the bus's queues that take error frames, as SocketCAN error frames.
    void OnErrorFrame(const output::ErrorFrameEvent& frame) override;
    void OnControllerState(const output::ControllerEvent& change) override;
    void OnFault(const output::FaultEvent& fault) override;
    void Finish(std::int64_t endTimeNs) override;

  private:
    void QueueErrorFrame(std::int64_t timeNs, int bus, std::uint32_t classes,
                         const std::array<std::uint8_t, 8>& data);

    struct Listener {
        int handle;
        bool frames;  // a frame listener (else an event listener)
        int bus;      // frame listeners: -1 for every bus
        py::object callable;
    };

    bool WantsEvents() const { return recording_ || eventListeners_ > 0; }
    // Records the event and gives it to the event listeners.
    void Deliver(RecordedEvent&& event);
    void CallListeners(bool frames, int bus, const std::function<py::object()>& argument,
                       const char* what, std::int64_t timeNs);

    PendingError& errors_;
    std::function<void()> pause_;
    output::RunInfo run_;
    bool begun_ = false;
    bool recording_ = false;
    bool detached_ = false;
    std::vector<RecordedEvent> events_;
    std::vector<Listener> listeners_;
    int eventListeners_ = 0;
    int frameListeners_ = 0;
    int nextHandle_ = 1;
    std::vector<std::weak_ptr<FrameQueue>> queues_;
    int pythonOrigin_ = -1;
};

}  // namespace kavrel::python
