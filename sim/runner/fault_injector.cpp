#include "sim/runner/fault_injector.h"

namespace kavrel::runner {

namespace {

using sim::SimTime;

sim::CanErrorKind KindOf(scenario::FrameErrorKind kind) {
    switch (kind) {
        case scenario::FrameErrorKind::Bit:
            return sim::CanErrorKind::Bit;
        case scenario::FrameErrorKind::Stuff:
            return sim::CanErrorKind::Stuff;
        case scenario::FrameErrorKind::Form:
            return sim::CanErrorKind::Form;
        case scenario::FrameErrorKind::Crc:
            return sim::CanErrorKind::Crc;
        case scenario::FrameErrorKind::Ack:
            return sim::CanErrorKind::Ack;
    }
    return sim::CanErrorKind::Bit;
}

}  // namespace

// Decides, for every frame that starts on one bus, which error it carries and who misses
// it. A selection counts the frames it matches; the first error that applies wins.
class FaultInjector::BusFaults final : public sim::CanFaultSource {
  public:
    BusFaults(const RunNetwork& network, sim::SeededRandom& random)
        : network_(network), random_(random) {}

    struct Selected {
        const scenario::FrameSelection* selection;
        std::uint64_t seen = 0;
    };
    struct Error {
        Selected frames;
        sim::CanFrameError error;
    };
    struct Lost {
        Selected frames;
        sim::BusMemberId member;
    };
    std::vector<Error> errors;
    std::vector<Lost> lost;

    void OnFrameStart(SimTime start, const sim::CanFrame& frame, sim::BusMemberId sender,
                      sim::CanFrameFaults& faults) override {
        for (Error& e : errors) {
            if (Applies(e.frames, start, frame, sender) && !faults.error) {
                faults.error = e.error;
                if (e.error.detector == kTransmitter) {
                    faults.error->detector = sender;
                }
            }
        }
        for (Lost& l : lost) {
            if (Applies(l.frames, start, frame, sender) && l.member != sender) {
                faults.missedBy.push_back(l.member);
            }
        }
    }

    static constexpr sim::BusMemberId kTransmitter = 0xFFFFFFFEu;

  private:
    // Whether the selection takes this frame. Every matching frame is counted and every
    // probabilistic selection draws for it, whether or not an earlier fault already took
    // the frame, so that adding a fault does not move the draws of the others.
    bool Applies(Selected& s, SimTime start, const sim::CanFrame& frame, sim::BusMemberId sender) {
        const scenario::FrameSelection& sel = *s.selection;
        if (sel.id && (*sel.id != frame.id || sel.extended != frame.extended)) {
            return false;
        }
        if (sel.sender &&
            network_.nodes[static_cast<std::size_t>(*sel.sender)]->Port().Member() != sender) {
            return false;
        }
        if (sel.from && (start.ToNs() < *sel.from || start.ToNs() > *sel.to)) {
            return false;
        }
        s.seen++;
        if (sel.nth) {
            return s.seen == *sel.nth;
        }
        if (sel.probability) {
            return random_.Chance(*sel.probability);
        }
        return true;
    }

    const RunNetwork& network_;
    sim::SeededRandom& random_;
};

// A sender outside the nodes that queues its frame every period of its window, unless its
// last one is still waiting.
class FaultInjector::Babbler final : public sim::EventHandler {
  public:
    Babbler(sim::Scheduler& scheduler, sim::CanBus& bus, sim::BusMemberId member,
            const scenario::BabbleFault& fault)
        : scheduler_(scheduler),
          bus_(bus),
          member_(member),
          fault_(fault),
          source_(scheduler.AddSource(this)) {}
    ~Babbler() { scheduler_.RemoveSource(source_); }

    void Start() { scheduler_.ScheduleAt(source_, SimTime::Ns(fault_.from)); }

    void OnEvent(SimTime now) override {
        if (bus_.QueuedBy(member_) == 0) {
            bus_.Queue(member_, fault_.can);
        }
        if (now.ToNs() + fault_.period <= fault_.to) {
            scheduler_.ScheduleIn(source_, SimTime::Ns(fault_.period));
        }
    }

  private:
    sim::Scheduler& scheduler_;
    sim::CanBus& bus_;
    sim::BusMemberId member_;
    const scenario::BabbleFault& fault_;
    sim::Scheduler::SourceId source_;
};

FaultInjector::FaultInjector(sim::SimHost& host, const scenario::Scenario& scenario,
                             const RunNetwork& network, RunTaps& taps)
    : host_(host),
      scenario_(scenario),
      network_(network),
      taps_(taps),
      random_(scenario.faults.seed) {}

FaultInjector::~FaultInjector() = default;

void FaultInjector::Schedule() {
    const scenario::Faults& faults = scenario_.faults;
    if (faults.Empty()) {
        return;
    }
    auto member = [this](int node) {
        return network_.nodes[static_cast<std::size_t>(node)]->Port().Member();
    };
    auto busOf = [this](int bus) -> sim::CanBus& {
        return *network_.buses[static_cast<std::size_t>(bus)];
    };
    auto nodeBus = [this](int node) -> sim::CanBus& {
        return network_.nodes[static_cast<std::size_t>(node)]->Port().Bus();
    };
    buses_.resize(network_.buses.size());
    for (std::size_t b = 0; b < network_.buses.size(); ++b) {
        if (faults.OnBus(static_cast<int>(b), scenario_.nodes)) {
            buses_[b] = std::make_unique<BusFaults>(network_, random_);
            network_.buses[b]->SetFaultSource(buses_[b].get());
            taps_.TapErrors(static_cast<int>(b));
        }
    }
    for (const scenario::FrameErrorFault& f : faults.errors) {
        sim::CanFrameError error;
        error.kind = KindOf(f.kind);
        error.detector = f.seenBy ? member(*f.seenBy) : BusFaults::kTransmitter;
        buses_[static_cast<std::size_t>(f.frames.bus)]->errors.push_back({{&f.frames}, error});
    }
    for (const scenario::LostFrameFault& f : faults.lost) {
        buses_[static_cast<std::size_t>(f.frames.bus)]->lost.push_back(
            {{&f.frames}, member(f.node)});
    }
    sim::Scheduler& events = host_.Events();
    auto report = [this](int bus, int node, std::string_view what, int line) {
        taps_.ReportFault(output::FaultEvent{host_.Now().ToNs(), bus, node, what, line});
    };
    auto busIndex = [this](int node) {
        return scenario_.nodes[static_cast<std::size_t>(node)].bus;
    };
    for (const scenario::DisconnectFault& f : faults.disconnects) {
        sim::CanBus& bus = nodeBus(f.node);
        const sim::BusMemberId m = member(f.node);
        const int b = busIndex(f.node);
        events.Post(SimTime::Ns(f.from), [&bus, m, &f, b, report] {
            report(b, f.node, "disconnect", f.line);
            bus.SetConnected(m, false);
        });
        if (f.to) {
            events.Post(SimTime::Ns(*f.to), [&bus, m, &f, b, report] {
                report(b, f.node, "reconnect", f.line);
                bus.SetConnected(m, true);
            });
        }
    }
    for (const scenario::BusOffFault& f : faults.busOffs) {
        sim::CanBus& bus = nodeBus(f.node);
        const sim::BusMemberId m = member(f.node);
        const int b = busIndex(f.node);
        events.Post(SimTime::Ns(f.at), [&bus, m, &f, b, report] {
            report(b, f.node, "bus-off", f.line);
            using Recovery = scenario::BusOffFault::Recovery;
            bus.SetRecovery(m,
                            f.recovery == Recovery::Automatic    ? sim::CanRecovery::Automatic
                            : f.recovery == Recovery::AfterDelay ? sim::CanRecovery::AfterDelay
                                                                 : sim::CanRecovery::OnRequest,
                            SimTime::Ns(f.delay));
            bus.ForceBusOff(m);
        });
        if (f.recoverAt) {
            events.Post(SimTime::Ns(*f.recoverAt), [&bus, m, &f, b, report] {
                report(b, f.node, "recovery-request", f.line);
                bus.RequestRecovery(m);
            });
        }
    }
    for (const scenario::BabbleFault& f : faults.babblers) {
        // Each babbler is a member of its own: the frame events name it.
        const int origin = taps_.AddOrigin("babbler", true);
        babblers_.push_back(
            std::make_unique<Babbler>(events, busOf(f.bus), taps_.OriginMember(origin, f.bus), f));
        babblers_.back()->Start();
        events.Post(SimTime::Ns(f.from),
                    [&f, report] { report(f.bus, output::kNoNode, "babble-start", f.line); });
        events.Post(SimTime::Ns(f.to),
                    [&f, report] { report(f.bus, output::kNoNode, "babble-end", f.line); });
    }
}

}  // namespace kavrel::runner
