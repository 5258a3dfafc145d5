#include "sim/runner/run_taps.h"

namespace kavrel::runner {

class RunTaps::BusTap final : public sim::CanFrameListener, public sim::CanErrorListener {
  public:
    BusTap(int bus, sim::CanBus& can, const sim::Scheduler& events, NmRange nm,
           output::TraceListener& trace, ExpectationTracker& expectations,
           std::vector<NodeFaultCounts>& counts)
        : bus_(bus),
          can_(can),
          events_(events),
          nm_(nm),
          trace_(trace),
          expectations_(expectations),
          counts_(counts) {}

    // Bus members are dense ids; a node's member maps to its scenario node index, an
    // outside sender's to its origin.
    void MapNode(sim::BusMemberId member, int node) { Sender(member).node = node; }
    void MapOrigin(sim::BusMemberId member, int origin) { Sender(member).origin = origin; }

    void OnFrame(const sim::CanFrameEvent& event) override {
        output::FrameEvent frame;
        frame.timeNs = event.end.ToNs();
        frame.bus = bus_;
        frame.can = event.frame;
        if (event.sender < senders_.size()) {
            frame.sender = senders_[event.sender].node;
            frame.origin = senders_[event.sender].origin;
        }
        frame.nmPdu = nm_.Contains(frame.can.id, frame.can.extended);
        frame.startNs = event.start.ToNs();
        frames_++;
        nmFrames_ += frame.nmPdu ? 1 : 0;
        // The bus delivers the frame to its receivers right after this, in the same event.
        lastFrame_ = frame;
        lastFrameEvent_ = events_.EventsRun();
        trace_.OnFrame(frame);
        expectations_.OnFrame(frame.timeNs, bus_, frame.can.id, frame.can.extended);
    }

    void OnErrorFrame(const sim::CanErrorFrameEvent& event) override {
        output::ErrorFrameEvent traced;
        traced.timeNs = event.end.ToNs();
        traced.startNs = event.start.ToNs();
        traced.flagNs = event.flag.ToNs();
        traced.bus = bus_;
        traced.can = event.frame;
        traced.sender = NodeOf(event.sender);
        traced.origin = OriginOf(event.sender);
        traced.kind = sim::CanErrorKindText(event.kind);
        traced.transmitterError = event.transmitterError;
        traced.detector = event.transmitterError ? output::kNoNode : NodeOf(event.detector);
        traced.flagBits = static_cast<int>(event.flagBits);
        traced.senderTec = can_.Controller(event.sender).TransmitErrors();
        traced.senderRec = can_.Controller(event.sender).ReceiveErrors();
        if (NodeFaultCounts* c = Counts(traced.sender)) {
            c->errors += event.transmitterError ? 1 : 0;
            c->retransmissions += can_.Controller(event.sender).BusOff() ? 0 : 1;
        }
        if (NodeFaultCounts* c = Counts(traced.detector)) {
            c->errors++;
        }
        trace_.OnErrorFrame(traced);
    }

    void OnControllerState(const sim::CanControllerEvent& event) override {
        output::ControllerEvent traced;
        traced.timeNs = event.time.ToNs();
        traced.bus = bus_;
        traced.node = NodeOf(event.member);
        traced.origin = OriginOf(event.member);
        traced.from = sim::CanErrorStateText(event.previous);
        traced.to = sim::CanErrorStateText(event.state);
        traced.tec = event.transmitErrors;
        traced.rec = event.receiveErrors;
        if (NodeFaultCounts* c = Counts(traced.node)) {
            c->busOffs += event.state == sim::CanErrorState::BusOff ? 1 : 0;
            c->recoveries += event.previous == sim::CanErrorState::BusOff ? 1 : 0;
        }
        trace_.OnControllerState(traced);
    }

    std::uint64_t Frames() const { return frames_; }
    std::uint64_t NmFrames() const { return nmFrames_; }
    sim::CanBus& Can() const { return can_; }
    // The frame this bus reported in the scheduler event running now; null when none.
    const output::FrameEvent* FrameInRunningEvent() const {
        return events_.Running() != sim::Scheduler::kNoSource &&
                       lastFrameEvent_ == events_.EventsRun()
                   ? &lastFrame_
                   : nullptr;
    }

  private:
    NodeFaultCounts* Counts(int node) {
        return node >= 0 && static_cast<std::size_t>(node) < counts_.size()
                   ? &counts_[static_cast<std::size_t>(node)]
                   : nullptr;
    }
    int NodeOf(sim::BusMemberId member) const {
        return member < senders_.size() ? senders_[member].node : output::kNoNode;
    }
    int OriginOf(sim::BusMemberId member) const {
        return member < senders_.size() ? senders_[member].origin : output::kNoOrigin;
    }

    int bus_;
    sim::CanBus& can_;
    const sim::Scheduler& events_;
    NmRange nm_;
    output::TraceListener& trace_;
    ExpectationTracker& expectations_;
    std::vector<NodeFaultCounts>& counts_;
    struct SenderOf {
        int node = output::kNoNode;
        int origin = output::kNoOrigin;
    };
    SenderOf& Sender(sim::BusMemberId member) {
        if (member >= senders_.size()) {
            senders_.resize(member + 1);
        }
        return senders_[member];
    }

    std::vector<SenderOf> senders_;  // by member id
    std::uint64_t frames_ = 0;
    std::uint64_t nmFrames_ = 0;
    output::FrameEvent lastFrame_;
    std::uint64_t lastFrameEvent_ = ~std::uint64_t{0};
};

class RunTaps::IlTap final : public sim::IlCallListener {
  public:
    IlTap(sim::SimHost& host, int node, sim::IlService& il, output::TraceListener& trace)
        : host_(host), node_(node), il_(il), trace_(trace) {
        trace_.OnIlActivity(host_.Now().ToNs(), node_, il_.Active());
    }
    ~IlTap() { il_.SetCallListener(nullptr); }

    void Listen(bool listen) { il_.SetCallListener(listen ? this : nullptr); }
    void OnIlCall(std::string_view what) override {
        trace_.OnIlCall(host_.Now().ToNs(), node_, what);
    }
    void OnIlActivity(bool active) override {
        trace_.OnIlActivity(host_.Now().ToNs(), node_, active);
    }

  private:
    sim::SimHost& host_;
    int node_;
    sim::IlService& il_;
    output::TraceListener& trace_;
};

class RunTaps::MessageTap final : public sim::MessageListener {
  public:
    MessageTap(const RunNetwork& network, output::TraceListener& trace,
               ExpectationTracker& expectations)
        : trace_(trace), expectations_(expectations) {
        for (std::size_t i = 0; i < network.nodes.size(); ++i) {
            nodeByName_.emplace(network.nodes[i]->Name(), static_cast<int>(i));
        }
    }

    void OnMessage(const sim::MessageLine& line) override {
        int node = output::kNoNode;
        if (auto it = nodeByName_.find(line.node); it != nodeByName_.end()) {
            node = it->second;
        }
        // The module marks no line as an error itself; its error lines say so in words.
        const bool error = line.error || line.text.starts_with("Error:");
        trace_.OnMessageLine(line.time.ToNs(), node, line.text, error);
        expectations_.OnMessageLine(line.time.ToNs(), node, line.text);
    }

  private:
    output::TraceListener& trace_;
    ExpectationTracker& expectations_;
    std::unordered_map<std::string, int> nodeByName_;
};

RunTaps::RunTaps(sim::SimHost& host, const RunNetwork& network, output::TraceListener& trace,
                 ExpectationTracker& expectations)
    : host_(host), network_(network), trace_(trace), faultCounts_(network.nodes.size()) {
    for (std::size_t b = 0; b < network.buses.size(); ++b) {
        busTaps_.push_back(std::make_unique<BusTap>(static_cast<int>(b), *network.buses[b],
                                                    host.Events(), network.nmRanges[b], trace,
                                                    expectations, faultCounts_));
    }
    for (std::size_t n = 0; n < network.nodes.size(); ++n) {
        sim::SimNode& node = *network.nodes[n];
        for (std::size_t b = 0; b < network.buses.size(); ++b) {
            if (network.buses[b] == &node.Bus()) {
                busTaps_[b]->MapNode(node.Member(), static_cast<int>(n));
            }
        }
        if (sim::IlService* il = node.Il()) {
            ilTaps_.push_back(std::make_unique<IlTap>(host, static_cast<int>(n), *il, trace));
        }
    }
    for (std::size_t b = 0; b < network.buses.size(); ++b) {
        network.buses[b]->AddListener(busTaps_[b].get());
    }
    AddOrigin("scenario", true);
    messageTap_ = std::make_unique<MessageTap>(network, trace, expectations);
    for (const sim::MessageLine& line : host.Messages().Lines()) {
        messageTap_->OnMessage(line);
    }
    host.Messages().Clear();
    host.Messages().AddListener(messageTap_.get());
    // From now on lines go to the listeners only: an hour of a large network need not
    // be kept.
    host.Messages().SetKeepLines(false);
}

RunTaps::~RunTaps() {
    host_.Messages().RemoveListener(messageTap_.get());
    for (std::size_t b = 0; b < network_.buses.size(); ++b) {
        network_.buses[b]->RemoveListener(busTaps_[b].get());
        network_.buses[b]->RemoveErrorListener(busTaps_[b].get());
    }
}

void RunTaps::TapErrors(int bus) {
    network_.buses[static_cast<std::size_t>(bus)]->AddErrorListener(
        busTaps_[static_cast<std::size_t>(bus)].get());
}

NodeFaultCounts RunTaps::FaultCounts(int node) const {
    NodeFaultCounts counts = faultCounts_.at(static_cast<std::size_t>(node));
    const sim::SimNode& n = *network_.nodes[static_cast<std::size_t>(node)];
    const sim::CanController& controller = n.Bus().Controller(n.Member());
    counts.state = std::string(sim::CanErrorStateText(controller.State()));
    counts.tec = controller.TransmitErrors();
    counts.rec = controller.ReceiveErrors();
    return counts;
}

void RunTaps::ReportFault(const output::FaultEvent& fault) {
    trace_.OnFault(fault);
}

int RunTaps::AddOrigin(const std::string& name, bool outside) {
    const int origin = static_cast<int>(origins_.size());
    Origin added;
    added.outside = outside;
    for (std::size_t b = 0; b < network_.buses.size(); ++b) {
        sim::CanBus& bus = *network_.buses[b];
        const sim::BusMemberId member = outside ? bus.AddOutsideMember(name) : bus.AddMember(name);
        busTaps_[b]->MapOrigin(member, origin);
        added.members.push_back(member);
    }
    origins_.push_back(std::move(added));
    return origin;
}

sim::BusMemberId RunTaps::OriginMember(int origin, int bus) const {
    return origins_.at(static_cast<std::size_t>(origin)).members.at(static_cast<std::size_t>(bus));
}

bool RunTaps::IsOutsideOrigin(int origin) const {
    return origin >= 0 && origin < OriginCount() &&
           origins_[static_cast<std::size_t>(origin)].outside;
}

void RunTaps::ListenToIlCalls(bool listen) {
    for (auto& tap : ilTaps_) {
        tap->Listen(listen);
    }
}

const output::FrameEvent* RunTaps::FrameInDelivery() const {
    for (const auto& tap : busTaps_) {
        if (const output::FrameEvent* frame = tap->FrameInRunningEvent()) {
            return frame;
        }
    }
    return nullptr;
}

std::uint64_t RunTaps::Frames(int bus) const {
    return busTaps_.at(static_cast<std::size_t>(bus))->Frames();
}

std::uint64_t RunTaps::NmFrames(int bus) const {
    return busTaps_.at(static_cast<std::size_t>(bus))->NmFrames();
}

}  // namespace kavrel::runner
