// What a simulation run reports to its writers, as plain events. A run calls Begin once,
// then events in time order, then Finish once. Nodes and buses are named by their index
// into the RunInfo given to Begin, so that events carry no strings of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/can_frame.h"
#include "sim/core/start_time.h"

namespace kavrel::output {

struct BusInfo {
    std::string name;
    std::uint32_t bitRate = 0;  // bit/s
    // The bus's NM identifiers: nmBase <= id < nmBase + nmCount, standard or extended;
    // nmCount 0 when the bus has no usable NM range.
    std::uint32_t nmBase = 0;
    std::uint32_t nmCount = 0;
    bool nmExtended = false;
};

// Where the node identifier, the control bit vector and the user data sit in an NM PDU
// (byte positions; a position at or beyond length means the PDU has no such byte). One
// layout holds for every node of a run.
struct PduLayout {
    std::uint8_t length = 8;
    std::uint8_t nidPosition = 0;
    std::uint8_t cbvPosition = 1;
    std::uint8_t userDataStart = 2;

    bool HasNodeId() const { return nidPosition < length; }
    bool HasCbv() const { return cbvPosition < length; }
};

struct NodeInfo {
    std::string name;
    int bus = 0;  // index into RunInfo::buses
};

// The wall-clock time given to simulation time 0 unless the run is told another.
inline constexpr std::int64_t kDefaultStartTimeNs = sim::kDefaultStartTimeNs;

struct RunInfo {
    std::string title;  // shown by writers that have a heading (the timeline)
    std::vector<BusInfo> buses;
    std::vector<NodeInfo> nodes;    // the nodes that run NM, one timeline lane each
    std::int64_t plannedEndNs = 0;  // end of the run as planned; 0 when not known
    PduLayout pduLayout;
    // Nanoseconds since 1970-01-01T00:00:00Z at simulation time 0: where captures with
    // wall-clock timestamps start.
    std::int64_t startTimeNs = kDefaultStartTimeNs;
    // Whether the scenario has faults: error frames, controller states and faults may be
    // reported (OnErrorFrame, OnControllerState, OnFault).
    bool faults = false;
};

inline constexpr int kNoNode = -1;
// FrameEvent::origin of a frame a node sent, and of the frames the scenario injects.
inline constexpr int kNoOrigin = -1;
inline constexpr int kScenarioOrigin = 0;

// One CAN frame on a bus, reported once, at the end of its transmission.
struct FrameEvent {
    std::int64_t timeNs = 0;  // end of the frame (its interframe space included)
    int bus = 0;
    sim::CanFrame can;     // the frame as it was on the bus
    int sender = kNoNode;  // kNoNode for a frame from outside the simulation
    bool nmPdu = false;    // within the NM identifier range of its bus
    // Start of frame on the bus, so that startNs to timeNs is the time the frame held the
    // bus; -1 when the reporter does not know it.
    std::int64_t startNs = -1;
    // Who outside the simulation sent it (the scenario's injections, a replayed log, a live
    // client or CAN interface, the Python package: an origin of the run's session);
    // kNoOrigin for a node's frame.
    int origin = kNoOrigin;
};

// An argument of a script call or callback: a number, or a byte array that is valid during
// the call only.
struct CallArg {
    std::int64_t number = 0;
    std::span<const std::uint8_t> bytes;
    bool isBytes = false;

    static CallArg Number(std::int64_t value) { return CallArg{value, {}, false}; }
    static CallArg Bytes(std::span<const std::uint8_t> value) { return CallArg{0, value, true}; }
};

// A request made to the module's test-control service. bus and node are the names passed
// (none: every bus or every node); allow is 0 or 1 for AllowSwitching, else -1; result is
// what the service returned, none when no service was there to ask.
struct TestControlEvent {
    std::int64_t timeNs = 0;
    std::string_view operation;  // "RequestNetwork", "ReleaseNetwork", "AllowSwitching"
    std::optional<std::string_view> bus;
    std::optional<std::string_view> node;
    int allow = -1;
    std::optional<std::int32_t> result;
};

// The outcome of one of the scenario's expectations, reported after the run. atNs and
// toNs give the time it speaks of (equal for an instant; a window of frames from atNs to
// toNs); atNs is -1 when it speaks of no particular time.
struct ExpectationEvent {
    std::string_view description;
    int line = 0;              // in the scenario file
    std::string_view outcome;  // "passed", "failed" or "skipped"
    std::string_view detail;
    std::int64_t atNs = -1;
    std::int64_t toNs = -1;
};

// What made a node's NM state change, as far as the host knew it at that moment. A state
// change may have several causes in a chain (a script call made in reply to a callback
// that a frame started); the innermost that the host can name is given, with the
// callback it answered.
struct StateCause {
    enum class Kind {
        Unknown,      // nothing the host did names it
        ScriptCall,   // name: the script function; node: the calling node
        TestControl,  // name: the operation ("RequestNetwork", ...)
        Frame,        // a frame delivered: bus, can, sender or origin, repeatMessage
        Timer,        // name: which time ran out (see below)
        Start,        // the start of the measurement
        Il,           // the node's interaction layer; name: "active", "idle" or "event"
    };
    Kind kind = Kind::Unknown;
    std::string_view name;
    // ScriptCall: the callback in whose reply the call was made; empty when none.
    std::string_view callback;
    int node = kNoNode;
    // Frame: the bus, the frame, who sent it (the node itself for its own PDU's
    // confirmation) and its control bit vector's repeat-message bit (-1 when the frame is
    // no NM PDU or has no such byte).
    int bus = 0;
    sim::CanFrame can;
    int sender = kNoNode;
    int origin = kNoOrigin;
    int repeatMessage = -1;
};

// Timer names of StateCause: the node layer's timer ends the wait-bus-sleep time; its
// supervisors end the NM timeout, the repeat-message time and the interaction layer's
// sleep time.
inline constexpr std::string_view kTimerWaitBusSleep = "wait-bus-sleep";
inline constexpr std::string_view kTimerNmTimeout = "nm-timeout";
inline constexpr std::string_view kTimerRepeatMessage = "repeat-message";
inline constexpr std::string_view kTimerIlSleep = "il-sleep";
inline constexpr std::string_view kTimerOther = "timer";

// A change of a node's reported NM state (1 bus-sleep ... 5 repeat-message).
struct StateChangeEvent {
    std::int64_t timeNs = 0;
    int node = kNoNode;
    int from = 0;
    int to = 0;
    StateCause cause;
};

// A frame broken by an error flag, on a bus whose error model a fault turned on.
struct ErrorFrameEvent {
    std::int64_t timeNs = 0;   // end of the error frame (its intermission included)
    std::int64_t startNs = 0;  // start of the broken frame
    std::int64_t flagNs = 0;   // first bit of the error flag
    int bus = 0;
    sim::CanFrame can;  // the frame it broke; it is sent again unless its sender is bus-off
    int sender = kNoNode;
    int origin = kNoOrigin;
    std::string_view kind;         // "bit", "stuff", "form", "crc" or "ack"
    bool transmitterError = true;  // detected first by the sender, else by detector
    int detector = kNoNode;        // the receiving node that detected it first
    int flagBits = 6;              // 6, or 12 with an answering flag
    std::uint32_t senderTec = 0;   // the sender's counters after the error
    std::uint32_t senderRec = 0;
};

// A bus member's controller changed its error state ("error-active", "error-passive",
// "bus-off"); node or origin names the member.
struct ControllerEvent {
    std::int64_t timeNs = 0;
    int bus = 0;
    int node = kNoNode;
    int origin = kNoOrigin;
    std::string_view from;
    std::string_view to;
    std::uint32_t tec = 0;
    std::uint32_t rec = 0;
};

// A fault of the scenario taking effect: "disconnect", "reconnect", "bus-off",
// "recovery-request", "babble-start", "babble-end".
struct FaultEvent {
    std::int64_t timeNs = 0;
    int bus = 0;
    int node = kNoNode;  // kNoNode for a babbler
    std::string_view what;
    int line = 0;  // of the fault in the scenario
};

// The listener every writer implements; all operations do nothing by default. Times are
// simulation times in nanoseconds. node is an index into RunInfo::nodes or kNoNode.
// Writers report write failures from Finish with std::runtime_error.
class TraceListener {
  public:
    virtual ~TraceListener() = default;

    virtual void Begin(const RunInfo& /*run*/) {}
    virtual void OnFrame(const FrameEvent& /*frame*/) {}
    // from and to are the reported NM state numbers (1 bus-sleep ... 5 repeat-message).
    virtual void OnStateChange(std::int64_t /*timeNs*/, int /*node*/, int /*from*/, int /*to*/) {}
    // The same change with its cause. Runs report this one; a listener that has no use for
    // the cause keeps the plain OnStateChange, which this calls unless overridden.
    virtual void OnStateChangeEvent(const StateChangeEvent& change) {
        OnStateChange(change.timeNs, change.node, change.from, change.to);
    }
    virtual void OnMessageLine(std::int64_t /*timeNs*/, int /*node*/, std::string_view /*text*/,
                               bool /*isError*/) {}
    // A script callback of the module called on the node's script.
    virtual void OnCallback(std::int64_t /*timeNs*/, int /*node*/, std::string_view /*name*/,
                            std::span<const CallArg> /*args*/) {}
    // A call of the module on the node's interaction layer ("IlStart", "IlStop", ...).
    virtual void OnIlCall(std::int64_t /*timeNs*/, int /*node*/, std::string_view /*what*/) {}
    // The node's interaction layer became active or idle (the host's model of it, which the
    // module reads and whose changes it is told of); at the start, its activity then.
    virtual void OnIlActivity(std::int64_t /*timeNs*/, int /*node*/, bool /*active*/) {}
    // A script function of the module called by the node's script, with its result.
    virtual void OnScriptCall(std::int64_t /*timeNs*/, int /*node*/, std::string_view /*name*/,
                              std::span<const CallArg> /*args*/, std::int64_t /*result*/) {}
    virtual void OnTestControl(const TestControlEvent& /*request*/) {}
    // Only on buses that a fault of the scenario names.
    virtual void OnErrorFrame(const ErrorFrameEvent& /*frame*/) {}
    virtual void OnControllerState(const ControllerEvent& /*change*/) {}
    virtual void OnFault(const FaultEvent& /*fault*/) {}
    // Each of the run's problems once (what went wrong without stopping it, each failing
    // the run: frames refused or not carried, a failed module step, an abort), after all
    // other events and before the expectations.
    virtual void OnProblem(std::string_view /*text*/) {}
    // Every expectation once, after all other events and before Finish.
    virtual void OnExpectation(const ExpectationEvent& /*result*/) {}
    virtual void Finish(std::int64_t /*endTimeNs*/) {}
};

}  // namespace kavrel::output
