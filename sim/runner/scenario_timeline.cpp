/*
 * Turns the scenario's timed steps into scheduler events for one run and carries out test-control
 * requests. The events hold references to the scenario, the nodes and this object, so these must
 * stay alive until the last event has run. When an event comes due it acts through a collaborator:
 * the script caller, a node's interaction layer, a bus or the test-control service, while log
 * players and the fault injector schedule their own work. Requests that no service answers and
 * replayed frames left over at the end go to the shared problem list.
 */
#include "sim/runner/scenario_timeline.h"

#include "host/tesk_nl_service.h"
#include "sim/core/units.h"

namespace kavrel::runner {

namespace {

using sim::SimTime;

constexpr const char* kTestControlService = "Kavrel_TestControl";
constexpr const char* kTestControlInterface = "TeskNLSIf_KavrelControl";
constexpr std::int32_t kTestControlVersion = 1;

// The pointer leads into the optional's own string, so it is valid for as long as the request is.
// Null stands for a name left out, which the callee can tell from an empty one.
const char* OrNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

std::string NameText(const std::optional<std::string>& text, const char* all) {
    return text ? *text : std::string(all);
}

}  // namespace

// Sends one injected frame, once or periodically, as a sender outside the simulation.
class ScenarioTimeline::Injector final : public sim::EventHandler {
  public:
    // Registers this object's address as the event handler, so an injector must stay where it was
    // built; the timeline holds it through a unique_ptr for that reason. The frame is copied, the
    // scheduler and the bus are not.
    Injector(sim::Scheduler& scheduler, sim::CanBus& bus, sim::BusMemberId member,
             const scenario::InjectedFrame& frame)
        : scheduler_(scheduler),
          bus_(bus),
          member_(member),
          spec_(frame),
          source_(scheduler.AddSource(this)) {}
    // The scheduler must still exist here: it is told to drop the source before the handler's
    // address becomes invalid.
    ~Injector() { scheduler_.RemoveSource(source_); }

    void Start() { scheduler_.ScheduleAt(source_, SimTime::Ns(spec_.at)); }

    // Queues one frame and schedules itself again while more are due. With a start of 10 ms, a
    // period of 20 ms and a count of 3, frames are queued at 10, 30 and 50 ms; then sent_ is 3 and
    // nothing more is scheduled. Without a period one frame is sent, whatever the count.
    void OnEvent(SimTime) override {
        bus_.Queue(member_, spec_.can);
        sent_++;
        // A count of 0 with a period repeats until the end of the run.
        if (spec_.period > 0 && (spec_.count == 0 || sent_ < spec_.count)) {
            scheduler_.ScheduleIn(source_, SimTime::Ns(spec_.period));
        }
    }

  private:
    sim::Scheduler& scheduler_;
    sim::CanBus& bus_;
    sim::BusMemberId member_;
    scenario::InjectedFrame spec_;
    sim::Scheduler::SourceId source_;
    std::uint64_t sent_ = 0;
};

ScenarioTimeline::ScenarioTimeline(sim::SimHost& host, const scenario::Scenario& scenario,
                                   const RunNetwork& network, ScriptCaller& caller,
                                   ExpectationTracker& expectations,
                                   std::vector<std::string>& problems, output::TraceListener& trace,
                                   RunTaps& taps)
    : host_(host),
      scenario_(scenario),
      network_(network),
      taps_(taps),
      caller_(caller),
      expectations_(expectations),
      problems_(problems),
      trace_(trace),
      faults_(host, scenario, network, taps) {}

// Defined here because deleting the injectors needs the complete Injector type, which the header
// only declares.
ScenarioTimeline::~ScenarioTimeline() = default;

// Meant to run once per timeline: a second call would post the steps again and add further
// injectors, players and replay origins. The state reads at the end depend on events of the same
// time running in the order they were posted.
void ScenarioTimeline::Schedule() {
    sim::Scheduler& events = host_.Events();
    for (std::size_t n = 0; n < scenario_.nodes.size(); ++n) {
        const scenario::NodeSetup& setup = scenario_.nodes[n];
        sim::SimNode& node = *network_.nodes[n];
        for (const scenario::TimedCall& action : setup.actions) {
            const int index = static_cast<int>(n);
            // The node and the action are captured by reference, which binds to the network's node
            // and the scenario's element and not to the loop's variables. The index is a local of
            // the loop body and has to be copied.
            events.Post(SimTime::Ns(action.at),
                        [this, index, &node, &action] { caller_.Call(index, node, action.call); });
        }
        // Both are needed: the setup holds the events and the node holds the layer they act on. If
        // either is absent, nothing is posted.
        if (setup.il && node.Il() != nullptr) {
            sim::IlService& il = *node.Il();
            for (const scenario::IlEvent& event : setup.il->events) {
                events.Post(SimTime::Ns(event.at), [this, &il, &node, &event] {
                    const std::string_view what = event.kind == scenario::IlEvent::Kind::Notify
                                                      ? "event"
                                                  : event.active ? "active"
                                                                 : "idle";
                    // Opened before the layer is touched, so that whatever the change sets off
                    // happens while the host's context names it as the cause.
                    const sim::ScopedHostAction changing(host_.Context(), sim::HostAction::Kind::Il,
                                                         what, &node);
                    if (event.kind == scenario::IlEvent::Kind::Activity) {
                        il.SetActive(event.active);
                    } else {
                        il.RaiseEvent(event.event);
                    }
                });
            }
        }
    }
    for (const scenario::InjectedFrame& frame : scenario_.injected) {
        // Injected frames share the one scenario origin and differ by the bus member they are sent
        // as. The bus number indexes the network's buses directly, so it must be a valid scenario
        // bus index.
        injectors_.push_back(std::make_unique<Injector>(
            events, *network_.buses[static_cast<std::size_t>(frame.bus)],
            taps_.OriginMember(output::kScenarioOrigin, frame.bus), frame));
        injectors_.back()->Start();
    }
    for (const scenario::LogReplay& replay : scenario_.replays) {
        // Each log is an origin of its own: a player counts its own frames carried.
        const int origin = taps_.AddOrigin("replay", false);
        // Filled in bus index order, so that members[b] belongs to network_.buses[b] in the two
        // lists the player receives.
        std::vector<sim::BusMemberId> members;
        for (std::size_t b = 0; b < network_.buses.size(); ++b) {
            members.push_back(taps_.OriginMember(origin, static_cast<int>(b)));
        }
        players_.push_back(std::make_unique<LogPlayer>(events, network_.buses, std::move(members),
                                                       replay, problems_));
        players_.back()->Start();
    }
    for (const scenario::TestControlRequest& request : scenario_.testControl) {
        ScheduleTestControl(request);
    }
    faults_.Schedule();
    // A state is read after everything else due at its time: the read is posted again
    // at that time, behind the events that were scheduled for it meanwhile.
    for (const StateQuery& query : expectations_.StateQueries()) {
        sim::SimNode& node = *network_.nodes[static_cast<std::size_t>(query.node)];
        // The query is copied into both lambdas, so the read depends neither on the tracker's list
        // nor on the outer lambda. For a read due at 100 ms, the outer event runs among those of
        // 100 ms and posts the inner one behind them; a test-control request already waiting for
        // 100 ms is thus carried out before the state is read.
        events.Post(SimTime::Ns(query.atNs), [this, query, &node] {
            host_.Events().Post(host_.Now(), [this, query, &node] {
                expectations_.RecordState(query.expectation, caller_.ReadState(node));
            });
        });
    }
}

// The request is captured by reference and used when the event runs, so pass an element of the
// scenario and not a temporary.
void ScenarioTimeline::ScheduleTestControl(const scenario::TestControlRequest& request) {
    host_.Events().Post(SimTime::Ns(request.at), [this, &request] { TestControlNow(request); });
}

// The echo text and the trace event are prepared before the service is looked up, so that a
// request that could not be made is reported with the same details as one that was.
void ScenarioTimeline::TestControlNow(const scenario::TestControlRequest& request) {
    using Operation = scenario::TestControlRequest::Operation;
    // Indexed by the operation's numeric value, so the order must follow the enum. The last two
    // entries are equal because forbidding is the same call with 0 as its last argument.
    static constexpr const char* kNames[] = {"RequestNetwork", "ReleaseNetwork", "AllowSwitching",
                                             "AllowSwitching"};
    const char* operation = kNames[static_cast<int>(request.operation)];
    // Allowing switching for a bus named Body and no named node gives "AllowSwitching(bus Body,
    // node (all), 1)".
    std::string call = std::string(operation) + "(bus " + NameText(request.bus, "(all)") +
                       ", node " + NameText(request.node, "(all)");
    if (request.operation == Operation::AllowSwitching ||
        request.operation == Operation::ForbidSwitching) {
        call += request.operation == Operation::AllowSwitching ? ", 1" : ", 0";
    }
    call += ")";
    output::TestControlEvent traced;
    traced.timeNs = host_.Now().ToNs();
    traced.operation = operation;
    if (request.bus) {
        traced.bus = *request.bus;
    }
    if (request.node) {
        traced.node = *request.node;
    }
    if (request.operation == Operation::AllowSwitching ||
        request.operation == Operation::ForbidSwitching) {
        traced.allow = request.operation == Operation::AllowSwitching ? 1 : 0;
    }

    // Any bus's control object serves every bus name; the named bus's is preferred.
    TeskNLService* service = nullptr;
    if (request.bus) {
        service = host_.NlServices().Find(kTestControlService, *request.bus);
    }
    // Reached both when no bus was named and when the named bus has no such service.
    if (service == nullptr) {
        service = host_.NlServices().Find(kTestControlService);
    }
    // The null test must come first. Name and version have to match exactly because the
    // static_cast below checks nothing at run time.
    if (service == nullptr ||
        std::string_view(service->GetInterfaceName()) != kTestControlInterface ||
        service->GetInterfaceVersion() != kTestControlVersion) {
        const std::string text = "Test control: no " + std::string(kTestControlService) +
                                 " service is registered; " + call + " not made";
        host_.Messages().Write(host_.Now(), "", text, true);
        problems_.push_back(sim::FormatDuration(host_.Now().ToNs()) + ": " + text);
        // The request is still traced, with its result left at the default, since no call returned
        // one.
        trace_.OnTestControl(traced);
        return;
    }
    // The interface derives from TeskNLService alone, so the cast is exact.
    auto* control = static_cast<TeskNLSIf_KavrelControl*>(service);
    std::int32_t result = 0;
    // Stays open until the function returns, so the module's reaction to the request falls inside
    // it.
    const sim::ScopedHostAction requesting(host_.Context(), sim::HostAction::Kind::TestControl,
                                           operation, nullptr);
    switch (request.operation) {
        case Operation::Request:
            result = control->RequestNetwork(OrNull(request.bus), OrNull(request.node));
            break;
        case Operation::Release:
            result = control->ReleaseNetwork(OrNull(request.bus), OrNull(request.node));
            break;
        case Operation::AllowSwitching:
            result = control->AllowSwitching(OrNull(request.bus), OrNull(request.node), 1);
            break;
        case Operation::ForbidSwitching:
            result = control->AllowSwitching(OrNull(request.bus), OrNull(request.node), 0);
            break;
    }
    // Traced after the call, because the result is part of the event; events traced during the
    // call therefore come before it.
    traced.result = result;
    trace_.OnTestControl(traced);
    host_.Messages().Write(host_.Now(), "",
                           "Test control: " + call + " = " + std::to_string(result), false);
}

// Call this while the players still exist, after the run. A log with 12 frames left adds one
// problem that gives the number 12; a log with none left adds nothing.
void ScenarioTimeline::ReportReplaysNotCarried(std::int64_t endNs) {
    for (const std::unique_ptr<LogPlayer>& player : players_) {
        if (const std::uint64_t left = player->CountNotCarried(endNs); left > 0) {
            problems_.push_back("replay of " + player->Path() + ": " + std::to_string(left) +
                                " frames due by " + sim::FormatDuration(endNs) +
                                " not carried before the end (the bus could not carry the "
                                "log's traffic; at most " +
                                std::to_string(LogPlayer::kMaxWaitingFrames) + " of them wait)");
        }
    }
}

}  // namespace kavrel::runner
