#include "trace_bridge.h"

#include <algorithm>
#include <optional>

#include "sim/core/units.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/socketcan_error_frame.h"
#include "sim/output/utc_time.h"

namespace kavrel::python {

namespace {

// An origin's number as the event log writes it: null for none (a node's).
py::object OriginOf(int origin) {
    return origin >= 0 ? py::object(py::int_(origin)) : py::object(py::none());
}

RecordedEvent At(RecordedEvent::Kind kind, std::int64_t ns, int node) {
    RecordedEvent event;
    event.kind = kind;
    event.ns = ns;
    event.node = node;
    return event;
}

std::vector<RecordedArg> Record(std::span<const output::CallArg> args) {
    std::vector<RecordedArg> recorded;
    recorded.reserve(args.size());
    for (const output::CallArg& arg : args) {
        RecordedArg r;
        r.isBytes = arg.isBytes;
        r.number = arg.number;
        r.bytes.assign(arg.bytes.begin(), arg.bytes.end());
        recorded.push_back(std::move(r));
    }
    return recorded;
}

py::tuple ArgsToPython(const std::vector<RecordedArg>& args) {
    py::tuple tuple(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const RecordedArg& arg = args[i];
        if (arg.isBytes) {
            tuple[i] = py::bytes(reinterpret_cast<const char*>(arg.bytes.data()), arg.bytes.size());
        } else {
            tuple[i] = py::int_(arg.number);
        }
    }
    return tuple;
}

py::bytes BytesOf(const std::array<std::uint8_t, 8>& data, std::uint8_t dlc) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), std::min<std::size_t>(dlc, 8));
}

std::string Where(const char* what, std::int64_t timeNs) {
    return std::string("in ") + what + " at " + sim::FormatDuration(timeNs);
}

}  // namespace

PythonTypes& Types() {
    // Never destroyed: the objects belong to the interpreter, which may be gone by then.
    static PythonTypes* types = new PythonTypes();
    return *types;
}

int TraceBridge::AddEventListener(py::object listener) {
    listeners_.push_back(Listener{nextHandle_, false, -1, std::move(listener)});
    eventListeners_++;
    return nextHandle_++;
}

int TraceBridge::AddFrameListener(py::object listener, int bus) {
    listeners_.push_back(Listener{nextHandle_, true, bus, std::move(listener)});
    frameListeners_++;
    return nextHandle_++;
}

void TraceBridge::RemoveListener(int handle) {
    const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                 [handle](const Listener& l) { return l.handle == handle; });
    if (it == listeners_.end()) {
        return;
    }
    (it->frames ? frameListeners_ : eventListeners_)--;
    listeners_.erase(it);
}

void TraceBridge::ClearListeners() {
    listeners_.clear();
    eventListeners_ = 0;
    frameListeners_ = 0;
}

std::shared_ptr<FrameQueue> TraceBridge::OpenFrameQueue(int bus, bool errorFrames) {
    auto queue = std::make_shared<FrameQueue>(bus, errorFrames);
    std::erase_if(queues_, [](const std::weak_ptr<FrameQueue>& q) { return q.expired(); });
    queues_.push_back(queue);
    return queue;
}

void TraceBridge::ForgetFrameQueue(const FrameQueue* queue) {
    std::erase_if(queues_, [queue](const std::weak_ptr<FrameQueue>& q) {
        const std::shared_ptr<FrameQueue> held = q.lock();
        return held == nullptr || held.get() == queue;
    });
}

py::object TraceBridge::MessageOf(const QueuedFrame& frame, bool isRx) const {
    const std::string& bus = run_.buses.at(static_cast<std::size_t>(frame.bus)).name;
    return Types().message(frame.ns, bus, frame.can.id, frame.can.extended, frame.can.dlc,
                           BytesOf(frame.can.data, frame.can.dlc), isRx);
}

py::object TraceBridge::ToPython(const RecordedEvent& event) const {
    const PythonTypes& types = Types();
    auto nodeName = [this](int node) -> py::object {
        if (node >= 0 && static_cast<std::size_t>(node) < run_.nodes.size()) {
            return py::str(run_.nodes[static_cast<std::size_t>(node)].name);
        }
        return py::none();
    };
    auto busName = [this](int bus) -> py::object {
        if (bus >= 0 && static_cast<std::size_t>(bus) < run_.buses.size()) {
            return py::str(run_.buses[static_cast<std::size_t>(bus)].name);
        }
        return py::none();
    };
    switch (event.kind) {
        case RecordedEvent::Kind::Run: {
            py::list buses;
            for (const output::BusInfo& bus : run_.buses) {
                buses.append(py::make_tuple(bus.name, bus.bitRate));
            }
            py::list nodes;
            for (const output::NodeInfo& node : run_.nodes) {
                nodes.append(py::make_tuple(node.name, busName(node.bus)));
            }
            py::list ranges;
            for (const output::BusInfo& bus : run_.buses) {
                ranges.append(py::make_tuple(bus.nmBase, bus.nmCount, bus.nmExtended));
            }
            const output::PduLayout& layout = run_.pduLayout;
            return types.runEvent(event.ns, run_.title, py::tuple(buses), py::tuple(nodes),
                                  output::EventLogVersion(run_.faults),
                                  output::FormatUtc(run_.startTimeNs), run_.plannedEndNs,
                                  py::tuple(ranges),
                                  py::make_tuple(layout.length, layout.nidPosition,
                                                 layout.cbvPosition, layout.userDataStart));
        }
        case RecordedEvent::Kind::Frame: {
            py::object pdu = py::none();
            if (event.nm) {
                const output::NmPduFields fields =
                    output::DecodeNmPdu(run_.pduLayout, event.can.data.data(), event.can.dlc);
                auto optional = [](const std::optional<std::uint8_t>& value) -> py::object {
                    return value ? py::object(py::int_(*value)) : py::object(py::none());
                };
                pdu = types.nmPdu(optional(fields.nodeId), optional(fields.cbv),
                                  py::bytes(reinterpret_cast<const char*>(fields.userData.data()),
                                            fields.userData.size()));
            }
            return types.frameEvent(event.ns, busName(event.bus), event.can.id, event.can.extended,
                                    event.can.dlc, BytesOf(event.can.data, event.can.dlc),
                                    nodeName(event.node), event.nm, pdu);
        }
        case RecordedEvent::Kind::State: {
            py::object bus = py::none();
            if (event.node >= 0 && static_cast<std::size_t>(event.node) < run_.nodes.size()) {
                bus = busName(run_.nodes[static_cast<std::size_t>(event.node)].bus);
            }
            py::object cause = py::none();
            if (!event.text.empty()) {
                const py::dict fields = py::module_::import("json").attr("loads")(event.text);
                cause = py::tuple(fields.attr("items")());
            }
            return types.stateEvent(event.ns, nodeName(event.node), bus, types.nmState(event.from),
                                    types.nmState(event.to), cause);
        }
        case RecordedEvent::Kind::Message:
            return types.messageEvent(event.ns, nodeName(event.node), event.text, event.error);
        case RecordedEvent::Kind::Callback:
            return types.callbackEvent(event.ns, nodeName(event.node), event.text,
                                       ArgsToPython(event.args));
        case RecordedEvent::Kind::Il:
            return types.ilEvent(event.ns, nodeName(event.node), event.text);
        case RecordedEvent::Kind::Script:
            return types.scriptEvent(event.ns, nodeName(event.node), event.text,
                                     ArgsToPython(event.args), event.result);
        case RecordedEvent::Kind::ErrorFrame:
            return types.errorFrameEvent(
                event.ns, busName(event.bus), event.can.id, event.can.extended,
                nodeName(event.node), OriginOf(event.origin), event.text, event.error,
                nodeName(event.from), event.startNs, event.flagNs, event.to, event.tec, event.rec);
        case RecordedEvent::Kind::Controller:
            return types.controllerEvent(event.ns, busName(event.bus), nodeName(event.node),
                                         OriginOf(event.origin), event.text, event.toText,
                                         event.tec, event.rec);
        case RecordedEvent::Kind::Fault:
            return types.faultEvent(event.ns, busName(event.bus), nodeName(event.node), event.text,
                                    event.result);
        case RecordedEvent::Kind::End:
            break;
    }
    return types.endEvent(event.ns);
}

py::list TraceBridge::Events(std::size_t first) const {
    py::list list;
    for (std::size_t i = first; i < events_.size(); ++i) {
        list.append(ToPython(events_[i]));
    }
    return list;
}

void TraceBridge::CallListeners(bool frames, int bus, const std::function<py::object()>& argument,
                                const char* what, std::int64_t timeNs) {
    if (detached_) {
        return;
    }
    py::gil_scoped_acquire gil;
    // A snapshot: a listener may add or remove listeners.
    std::vector<py::object> callables;
    for (const Listener& l : listeners_) {
        if (l.frames == frames && (!frames || l.bus < 0 || l.bus == bus)) {
            callables.push_back(l.callable);
        }
    }
    if (callables.empty()) {
        return;
    }
    try {
        py::object arg = argument();
        for (const py::object& callable : callables) {
            try {
                callable(arg);
            } catch (py::error_already_set& e) {
                errors_.Keep(e, Where(what, timeNs));
                pause_();
            }
        }
    } catch (py::error_already_set& e) {
        errors_.Keep(e, Where(what, timeNs));
        pause_();
    } catch (const std::exception& e) {
        errors_.Keep(e, Where(what, timeNs));
        pause_();
    }
}

void TraceBridge::Deliver(RecordedEvent&& event) {
    if (eventListeners_ > 0) {
        CallListeners(
            false, -1, [&] { return ToPython(event); }, "an event listener", event.ns);
    }
    if (recording_) {
        events_.push_back(std::move(event));
    }
}

void TraceBridge::Begin(const output::RunInfo& run) {
    run_ = run;
    begun_ = true;
    if (WantsEvents()) {
        Deliver(At(RecordedEvent::Kind::Run, 0, output::kNoNode));
    }
}

void TraceBridge::OnFrame(const output::FrameEvent& frame) {
    const bool wantsEvents = WantsEvents();
    if (!wantsEvents && queues_.empty() && frameListeners_ == 0) {
        return;
    }
    QueuedFrame queued;
    queued.ns = frame.timeNs;
    queued.bus = frame.bus;
    queued.can = frame.can;
    queued.external = frame.sender == output::kNoNode;
    if (wantsEvents) {
        RecordedEvent event = At(RecordedEvent::Kind::Frame, frame.timeNs, frame.sender);
        event.bus = frame.bus;
        event.can = frame.can;
        event.nm = frame.nmPdu;
        Deliver(std::move(event));
    }
    bool pause = false;
    for (const std::weak_ptr<FrameQueue>& weak : queues_) {
        const std::shared_ptr<FrameQueue> queue = weak.lock();
        if (queue && !queue->Closed() && (queue->Bus() < 0 || queue->Bus() == frame.bus)) {
            queue->Push(queued);
            pause = pause || queue->waiting;
        }
    }
    if (frameListeners_ > 0) {
        CallListeners(
            true, frame.bus, [&] { return MessageOf(queued, true); }, "a frame listener",
            frame.timeNs);
    }
    if (pause) {
        pause_();
    }
}

void TraceBridge::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    OnStateChangeEvent(output::StateChangeEvent{timeNs, node, from, to, {}});
}

void TraceBridge::OnStateChangeEvent(const output::StateChangeEvent& change) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::State, change.timeNs, change.node);
        event.from = change.from;
        event.to = change.to;
        // The same object the event log writes, so that to_json() gives its line.
        std::string member;
        output::AppendStateCauseJson(member, change.cause, run_);
        if (!member.empty()) {
            event.text = member.substr(std::string_view(",\"cause\":").size());
        }
        Deliver(std::move(event));
    }
}

void TraceBridge::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                bool isError) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Message, timeNs, node);
        event.text = text;
        event.error = isError;
        Deliver(std::move(event));
    }
}

void TraceBridge::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                             std::span<const output::CallArg> args) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Callback, timeNs, node);
        event.text = name;
        event.args = Record(args);
        Deliver(std::move(event));
    }
}

void TraceBridge::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Il, timeNs, node);
        event.text = what;
        Deliver(std::move(event));
    }
}

void TraceBridge::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                               std::span<const output::CallArg> args, std::int64_t result) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Script, timeNs, node);
        event.text = name;
        event.args = Record(args);
        event.result = result;
        Deliver(std::move(event));
    }
}

void TraceBridge::OnErrorFrame(const output::ErrorFrameEvent& frame) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::ErrorFrame, frame.timeNs, frame.sender);
        event.bus = frame.bus;
        event.can = frame.can;
        event.origin = frame.origin;
        event.text = frame.kind;
        event.error = frame.transmitterError;
        event.from = frame.detector;
        event.to = frame.flagBits;
        event.startNs = frame.startNs;
        event.flagNs = frame.flagNs;
        event.tec = frame.senderTec;
        event.rec = frame.senderRec;
        Deliver(std::move(event));
    }
    const output::SocketCanErrorFrame error = output::ErrorFrameOf(frame);
    QueueErrorFrame(frame.timeNs, frame.bus, error.id, error.data);
}

void TraceBridge::OnControllerState(const output::ControllerEvent& change) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Controller, change.timeNs, change.node);
        event.bus = change.bus;
        event.origin = change.origin;
        event.text = change.from;
        event.toText = change.to;
        event.tec = change.tec;
        event.rec = change.rec;
        Deliver(std::move(event));
    }
    if (pythonOrigin_ >= 0 && change.origin == pythonOrigin_) {
        const output::SocketCanErrorFrame error = output::ErrorFrameOf(change);
        QueueErrorFrame(change.timeNs, change.bus, error.id, error.data);
    }
}

void TraceBridge::OnFault(const output::FaultEvent& fault) {
    if (WantsEvents()) {
        RecordedEvent event = At(RecordedEvent::Kind::Fault, fault.timeNs, fault.node);
        event.bus = fault.bus;
        event.text = fault.what;
        event.result = fault.line;
        Deliver(std::move(event));
    }
}

void TraceBridge::QueueErrorFrame(std::int64_t timeNs, int bus, std::uint32_t classes,
                                  const std::array<std::uint8_t, 8>& data) {
    // The classes all lie below 0x800, so they fit a standard identifier, which is where
    // a SocketCAN reader finds them once the error flag is masked off.
    const std::optional<sim::CanFrame> can =
        sim::CanFrame::FromParts(classes & ~output::kSocketCanErrorFlag, false, 8, data.data());
    if (!can) {
        return;
    }
    QueuedFrame queued;
    queued.ns = timeNs;
    queued.bus = bus;
    queued.can = *can;
    queued.external = true;
    queued.error = true;
    bool pause = false;
    for (const std::weak_ptr<FrameQueue>& weak : queues_) {
        const std::shared_ptr<FrameQueue> queue = weak.lock();
        if (queue && !queue->Closed() && queue->ErrorFrames() &&
            (queue->Bus() < 0 || queue->Bus() == bus)) {
            queue->Push(queued);
            pause = pause || queue->waiting;
        }
    }
    if (pause) {
        pause_();
    }
}

void TraceBridge::Finish(std::int64_t endTimeNs) {
    if (WantsEvents()) {
        Deliver(At(RecordedEvent::Kind::End, endTimeNs, output::kNoNode));
    }
}

}  // namespace kavrel::python
