// A scenario as plain data: the buses with their databases, the nodes that run the NM
// module with what their scripts and interaction layers do, frames from outside the
// simulation, test-control requests, the end time and the expectations. All times are
// simulation times in integer nanoseconds. Nodes are referred to by their index into
// Scenario::nodes and buses by their index into Scenario::buses. The reader has checked
// everything that can be checked without running: names exist, times lie in [0, end],
// identifiers fit their width, lengths fit a classical CAN frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/core/can_frame.h"
#include "sim/database/network_database.h"
#include "sim/scenario/script_functions.h"

namespace kavrel::scenario {

using TimeNs = std::int64_t;

// The shortest period of a frame sent again and again (an interaction layer's cycle, an
// outside frame's period): 100 us, about the time one classical frame takes on a 1 Mbit/s
// bus. A shorter period would only pile frames up in the transmit queue.
inline constexpr TimeNs kMinFramePeriodNs = 100'000;

// One value of the "nm" section, as the attribute store holds it: a number, times in
// milliseconds.
struct NmSetting {
    double value = 0;
    int line = 0;
};
using NmSettingMap = std::map<std::string, NmSetting, std::less<>>;  // attribute -> value

// The "nm" section of a bus: NM parameters the host serves as if the database held them,
// winning over the database's. Bus-wide values of node attributes (reduced_time) are
// already copied to every NM node here.
struct NmSettings {
    int line = 0;          // 0: the bus has no nm section
    NmSettingMap network;  // NmAsrBaseAddress, NmAsrMessageCount, the NM times, GenNWMSleepTime
    // NM node -> its node attributes (NmAsrNodeIdentifier, NmAsrCanMsgCycleOffset,
    // NmAsrCanMsgReducedTime, GenNodSleepTime).
    std::map<std::string, NmSettingMap, std::less<>> nodes;
    bool autoNodeIds = false;  // node_ids: auto
};

struct Bus {
    std::string name;
    std::string databasePath;        // as opened: relative to the current directory or absolute
    std::uint32_t bitRate = 500000;  // bit/s
    database::NetworkDatabase database;
    // The database nodes that run the NM module: as listed, or all in database order.
    std::vector<std::string> nmNodes;
    NmSettings nm;
    int line = 0;
};

// A call of one of the 24 script functions. value holds the function's one number: the
// Value argument, the byte count of Nm_SetUserData, or the BufferLength (default applied).
struct ScriptCall {
    ScriptFunction function = ScriptFunction::NetworkRequest;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> bytes;  // Nm_SetUserData only
    int line = 0;
};

struct TimedCall {
    TimeNs at = 0;
    ScriptCall call;
};

// A change of the interaction layer at a time: its activity (the IL reports "activity
// changed" and then answers IlIsActive with active), or a plain event to its observers
// (0: the IL needs the network).
struct IlEvent {
    enum class Kind { Activity, Notify };
    TimeNs at = 0;
    Kind kind = Kind::Activity;
    bool active = false;     // Activity
    std::int32_t event = 0;  // Notify
    int line = 0;
};

// An application message the interaction layer sends every cycle while it is started.
struct IlFrame {
    sim::CanFrame can;
    TimeNs cycle = 0;   // > 0
    TimeNs offset = 0;  // delay of the first frame after IlStart
    int line = 0;
};

struct InteractionLayer {
    bool activeAtStart = true;
    std::vector<IlEvent> events;  // in time order as written (sorted by the reader)
    std::vector<IlFrame> frames;
    // "frames: database": the node's messages in the database, cycle from GenMsgCycleTime.
    bool framesFromDatabase = false;
};

struct NodeSetup {
    int bus = 0;
    std::string name;
    std::optional<InteractionLayer> il;  // empty: the node has no interaction layer
    std::vector<TimedCall> actions;      // sorted by time, same-time ones in written order
    // The callbacks the node's script defines, each with the calls it makes (possibly
    // none; a defined callback replaces the module's default reaction).
    std::map<Callback, std::vector<ScriptCall>> callbacks;
    int line = 0;  // where the scenario configures it; 0 when it does not
};

struct InjectedFrame {
    TimeNs at = 0;  // first (or only) transmission request
    int bus = 0;
    sim::CanFrame can;
    TimeNs period = 0;        // 0: sent once
    std::uint64_t count = 1;  // number of frames; 0 with a period: until the end
    int line = 0;
};

// Identifiers first to last, inclusive; 11-bit and 29-bit ones alike.
struct IdRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A recorded log (candump, pcap or pcapng) replayed as frames from outside the simulation.
// The reader has read the whole log once: every record is well-formed, and the interfaces
// are known.
struct LogReplay {
    std::string path;  // as opened: relative to the current directory or absolute
    // The log's first record plays at this time and the others keep their distance to
    // it; empty ("at: recorded"): every record plays at its recorded time less
    // recordedBaseNs.
    std::optional<TimeNs> at;
    std::vector<std::string> interfaces;  // the log's, by index
    std::vector<int> interfaceBus;        // by log interface: scenario bus index, or -1
    std::vector<IdRange> ids;             // empty: every identifier
    TimeNs firstTimeNs = 0;               // the first record's recorded time
    TimeNs firstReplayedNs = 0;           // the first replayed frame's recorded time
    // For "at: recorded": the run's start time when the log's times are wall-clock times
    // from it on (as kavrel-sim and candump write them), else 0 (a log timed from 0 or
    // from a machine's boot). Set by PlaceRecordedReplays.
    std::int64_t recordedBaseNs = 0;
    std::string key;           // its entry, as "inject[2]", for errors
    std::uint64_t frames = 0;  // data frames it replays (some may lie after the end)
    int line = 0;
};

struct TestControlRequest {
    enum class Operation { Request, Release, AllowSwitching, ForbidSwitching };
    TimeNs at = 0;
    Operation operation = Operation::Request;
    // Passed to the test-control service as written; empty means a null name (every bus,
    // every node). They are deliberately not checked, so that unknown names can be tested.
    std::optional<std::string> bus;
    std::optional<std::string> node;
    int line = 0;
};

struct StateExpectation {
    int node = 0;
    TimeNs at = 0;
    int state = 1;  // reported NM state number, 1 bus-sleep ... 5 repeat-message
};

// Frames of one identifier whose time t lies in from <= t <= to, counted on one bus or on
// all; the count must lie in [minimum, maximum].
struct FrameCountExpectation {
    std::optional<int> bus;
    std::uint32_t id = 0;
    bool extended = false;
    TimeNs from = 0;
    TimeNs to = 0;
    std::uint64_t minimum = 0;
    std::optional<std::uint64_t> maximum;
};

// A message-window line containing text (written by node, when given) is present, or
// with present false, absent.
struct MessageExpectation {
    std::string text;
    std::optional<int> node;
    bool present = true;
};

struct AllAsleepExpectation {};

struct Expectation {
    std::variant<StateExpectation, FrameCountExpectation, MessageExpectation, AllAsleepExpectation>
        check;
    std::string description;  // one line for summaries: "Gateway is repeat-message at 2s"
    int line = 0;
};

// One varied parameter of a sweep: a scalar of the scenario file replaced by each value
// (key, a path such as "nodes.Door.actions[0].at"), or a time by which every action and
// interaction-layer event of a node is moved (shift: the node's start offset).
struct SweepParameter {
    enum class Kind { Key, Shift };
    std::string name;  // as it appears in a run's name: "t" in "02-wakeup[t=120ms]"
    Kind kind = Kind::Key;
    std::string key;                  // Key: the path of the scalar
    int node = -1;                    // Shift: scenario node index
    std::vector<std::string> values;  // as scalar texts ("120ms", "500")
    int line = 0;
};

// A sweep: every combination of the parameters' values, each run once per seed. Jitter
// moves each action and each injected frame by a uniform draw in [-x, +x] from the run's
// seed (clamped to [0, end]).
struct Sweep {
    std::vector<SweepParameter> parameters;
    TimeNs actionJitter = 0;
    TimeNs frameJitter = 0;
    std::vector<std::uint64_t> seeds;  // empty: no random runs, no seed in the run names
    int line = 0;
};

// The NM invariants a run can check: the first four with "nm", the others (about faults)
// with "faults".
enum class NmInvariant {
    AwakeWhileRequested,
    AsleepAfterRelease,
    SilentInSleep,
    RepeatMessageEnds,
    SilentWhileBusOff,
    NormalAfterRecovery,
    TimeoutBeforeSleep
};

// Which of the groups "nm" and "faults" an invariant belongs to.
bool IsFaultInvariant(NmInvariant which);

// "awake-while-requested", ...: the name a scenario writes.
std::string_view NmInvariantName(NmInvariant which);

// A user-defined invariant over NM states: between from and to (inclusive), the node (or
// every node) is never in one of states (never), or always in one of them (only).
struct StateInvariant {
    std::string name;
    std::optional<int> node;
    std::vector<int> states;  // reported state numbers
    bool never = true;
    TimeNs from = 0;
    TimeNs to = 0;
    int line = 0;
};

struct Invariants {
    std::vector<NmInvariant> nm;  // each at most once, in the order written
    std::vector<StateInvariant> states;
    int line = 0;  // 0: the scenario asks for none
    bool Empty() const { return nm.empty() && states.empty(); }
};

// Which frames a fault applies to, on one bus: every frame that starts there (a frame
// sent again after an error starts again) with the identifier and from the sender when
// given, and then the nth of those, those that start within [from, to], or each of those
// (within the window when given) with a probability.
struct FrameSelection {
    int bus = 0;
    std::optional<std::uint32_t> id;  // with extended
    bool extended = false;
    std::optional<int> sender;         // node index
    std::optional<std::uint64_t> nth;  // 1 is the first
    std::optional<TimeNs> from;        // with to
    std::optional<TimeNs> to;
    std::optional<double> probability;  // in [0, 1], drawn from Faults::seed
};

enum class FrameErrorKind { Bit, Stuff, Form, Crc, Ack };

// An error on the selected frames, detected first by their sender or by one receiver.
struct FrameErrorFault {
    FrameSelection frames;
    FrameErrorKind kind = FrameErrorKind::Bit;
    std::optional<int> seenBy;  // receiving node; empty: the transmitter
    int line = 0;
};

// The selected frames do not reach one node (no error: the others receive them).
struct LostFrameFault {
    FrameSelection frames;
    int node = 0;
    int line = 0;
};

// A node off its bus from from to to (the end of the run when not given).
struct DisconnectFault {
    int node = 0;
    TimeNs from = 0;
    std::optional<TimeNs> to;
    int line = 0;
};

// A node's controller forced into bus-off at a time, and how it recovers: at once
// (automatic), after a delay, or only when the scenario asks at recoverAt.
struct BusOffFault {
    enum class Recovery { Automatic, AfterDelay, OnRequest };
    int node = 0;
    TimeNs at = 0;
    Recovery recovery = Recovery::Automatic;
    TimeNs delay = 0;                 // AfterDelay
    std::optional<TimeNs> recoverAt;  // OnRequest
    int line = 0;
};

// A member outside the nodes that sends one frame every period from from to to,
// arbitrating like any other (a period it finds its last frame still waiting, it skips).
struct BabbleFault {
    int bus = 0;
    sim::CanFrame can;
    TimeNs period = 0;
    TimeNs from = 0;
    TimeNs to = 0;
    int line = 0;
};

// The "faults" section. A bus that no fault names stays ideal.
struct Faults {
    std::uint64_t seed = 0;  // a campaign run's seed replaces it
    std::vector<FrameErrorFault> errors;
    std::vector<LostFrameFault> lost;
    std::vector<DisconnectFault> disconnects;
    std::vector<BusOffFault> busOffs;
    std::vector<BabbleFault> babblers;
    int line = 0;  // 0: the scenario has no faults section
    bool Empty() const {
        return errors.empty() && lost.empty() && disconnects.empty() && busOffs.empty() &&
               babblers.empty();
    }
    // Whether any fault acts on bus: its error model is on.
    bool OnBus(int bus, const std::vector<NodeSetup>& nodes) const;
};

struct Scenario {
    std::string name;    // the name key, else the file name without extension
    std::string source;  // the display name it was read from
    TimeNs end = 0;
    std::vector<Bus> buses;
    std::vector<NodeSetup> nodes;    // every node that runs the module, bus by bus
    std::optional<std::string> ini;  // Kavrel.INI content
    std::vector<InjectedFrame> injected;
    std::vector<LogReplay> replays;
    std::vector<TestControlRequest> testControl;  // sorted by time
    std::vector<Expectation> expectations;        // as written
    std::optional<Sweep> sweep;
    Invariants invariants;
    Faults faults;
    // What the readers took with a warning (the databases', the recorded logs'), each
    // "file:line: text", in the order of reading.
    std::vector<std::string> warnings;

    // Index into nodes, or empty.
    std::optional<int> FindNode(int bus, std::string_view name) const;
};

}  // namespace kavrel::scenario
