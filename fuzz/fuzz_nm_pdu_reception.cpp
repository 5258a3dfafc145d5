// Frames of any length and content into running NM nodes on the simulation host. The
// module is driven through its entry points as a host drives it: two nodes on one bus, A
// with an interaction layer (it requests the network at its start), B with a script only,
// both defining all nine callbacks. The input's first bytes choose the network (NM range,
// times, PDU layout, features); the rest is a list of steps, each after a delay:
//   - a frame on the bus, from outside the nodes (0 to 8 bytes, the bus's limit);
//   - a frame handed straight to A's CAN receive callback in a heap buffer of exactly its
//     length (0 to 255), with any direction: ASan sees every byte read beyond it;
//   - a script function of A or B;
//   - the length the next Nm_PreSendInd sets, an IL activity change or event of A.
// Findings besides crashes and sanitizer reports: a received NM PDU that A does not give
// back as it came (its own bytes, zeros beyond), and simulated time that stops (more
// events at one step than the network can cause).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "module/entry_points.h"
#include "module/nl_api.h"
#include "module/vnm_module_api.h"
#include "nodelayer/nm_process_defaults.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "sim/core/can_frame.h"
#include "sim/simhost/sim_host.h"
#include "testcontrol/bus_registry.h"

namespace {

using kavrel::sim::CanFrame;
using kavrel::sim::ScriptArgs;
using kavrel::sim::SimHost;
using kavrel::sim::SimNode;
using kavrel::sim::SimTime;

// Far more than two nodes and an outside frame can cause in 63 ms of simulated time: more
// events than this in one step mean that time no longer advances.
constexpr std::uint64_t kMaxEventsPerStep = 200'000;
// Steps of at most 63 ms, then a second: a few simulated seconds per input at most.
constexpr std::size_t kMaxSteps = 64;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n bytes; zeros once the input is used up.
    void Take(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = Byte();
        }
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What the scripts do, shared by the callbacks of both nodes.
struct ScriptState {
    std::uint16_t preSendLength = 8;
    bool changePreSendLength = false;
    std::uint32_t checksum = 0;  // every array element read, so that ASan sees each access
};

void ReadElements(const kavrel::sim::ScriptArg& arg, std::size_t elementSize, ScriptState& s) {
    if (!arg.array || arg.data == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(arg.data);
    for (std::size_t i = 0; i < arg.count * elementSize; ++i) {
        s.checksum += bytes[i];
    }
}

void DefineCallbacks(SimNode& node, ScriptState& s, bool startsPassively) {
    auto noArgs = [](const ScriptArgs&) { return 0; };
    node.DefineFunction("Nm_PrepareBusSleepModeInd", "", 'V', noArgs);
    node.DefineFunction("Nm_NetworkModeInd", "", 'V', noArgs);
    node.DefineFunction("Nm_BusSleepModeInd", "", 'V', noArgs);
    node.DefineFunction("Nm_PduRxInd", "DDLB[]", 'V', [&s](const ScriptArgs& args) {
        ReadElements(args[3], 1, s);
        return 0;
    });
    node.DefineFunction("Nm_PreSendInd", "W[]B[]", 'V', [&s](const ScriptArgs& args) {
        ReadElements(args[0], 2, s);
        ReadElements(args[1], 1, s);
        if (s.changePreSendLength && args[0].data != nullptr && args[0].count > 0) {
            *args[0].Elements<std::uint16_t>() = s.preSendLength;
        }
        return 0;
    });
    node.DefineFunction("Nm_RemoteSleepInd", "L", 'V', noArgs);
    node.DefineFunction("Nm_ControlBitVectorInd", "DD", 'V', noArgs);
    if (startsPassively) {
        // A wake-up starts NM the way a script would, re-entering the protocol.
        node.DefineFunction("Nm_NetworkStartInd", "", 'V', [](const ScriptArgs&) {
            NM_PassiveStartUp();
            return 0;
        });
    } else {
        node.DefineFunction("Nm_NetworkStartInd", "", 'V', noArgs);
    }
    node.DefineFunction("Nm_StateChangeNotification", "LL", 'V', noArgs);
}

// A received NM PDU must read back as it came: the frame's own bytes, zeros beyond them.
void CheckStored(const std::uint8_t* frame, std::uint32_t dlc, const NmPduLayout& layout) {
    std::uint8_t stored[8];
    std::memset(stored, 0xEE, sizeof stored);
    const std::uint32_t kept = dlc < 8 ? dlc : 8;
    if (NM_GetPduData(stored, 8) != static_cast<NmLong>(kept) ||
        std::memcmp(stored, frame, kept) != 0) {
        std::abort();
    }
    std::uint8_t user[8];
    const NmLong userBytes = NM_GetUserData(user, 8);
    const std::uint32_t expected =
        layout.length > layout.userDataStart ? layout.length - layout.userDataStart : 0;
    if (userBytes != static_cast<NmLong>(expected)) {
        std::abort();
    }
    for (std::uint32_t i = 0; i < expected; ++i) {
        const std::uint32_t at = layout.userDataStart + i;
        if (user[i] != (at < kept ? frame[at] : 0)) {
            std::abort();
        }
    }
}

// The script functions without arguments that change what NM does.
NmLong (*const kControlFunctions[])() = {
    NM_ReqNetOn,
    NM_ReqNetOff,
    NM_PassiveStartUp,
    NM_ReqBusSynch,
    NM_ReqRepeatMessageState,
    NM_DisableCommunication,
    NM_EnableCommunication,
    NM_EnablePassiveMode,
    NM_DisablePassiveMode,
    NM_ActivateBusLoadReduction,
    NM_DeactivateBusLoadReduction,
};
constexpr std::uint8_t kControlCount = std::size(kControlFunctions);

void CallScriptFunction(Input& in) {
    std::uint8_t bytes[8];
    const std::uint8_t pick = in.Byte() % (kControlCount + 7);
    if (pick < kControlCount) {
        kControlFunctions[pick]();
        return;
    }
    switch (pick - kControlCount) {
        case 0: {
            const std::uint8_t count = in.Byte() % 9;
            in.Take(bytes, count);
            NM_SetUserData(bytes, count);
            break;
        }
        case 1:
            NM_SetControlBits(in.Byte());
            break;
        case 2:
            NM_GetUserData(bytes, in.Byte() % 9);
            break;
        case 3:
            NM_GetPduData(bytes, in.Byte() % 9);
            break;
        case 4:
            NM_GetNodeState(in.Byte());
            break;
        case 5:
            NM_SetVerbosity(static_cast<NmULong>(static_cast<std::int8_t>(in.Byte())));
            break;
        default:
            NM_SetILSleepTime(in.Byte());
            break;
    }
}

// The module with its node layers on one host, for one input.
class Network {
  public:
    explicit Network(Input& in) {
        host.AddBus("Body");
        auto& attributes = host.Attributes();
        // Near the top of the standard range, some NM identifiers are ones the bus refuses.
        base_ = (in.Byte() & 1) != 0 ? 0x7F0 : 0x400;
        const std::uint32_t count = 1 + in.Byte() % 32;
        attributes.SetNetworkAttribute("Body", "NmAsrBaseAddress", base_);
        attributes.SetNetworkAttribute("Body", "NmAsrMessageCount", count);
        // 0 (the node is refused) or 5 to 259 ms: shorter cycles only cost time.
        const std::uint8_t cycle = in.Byte();
        attributes.SetNetworkAttribute("Body", "NmAsrCanMsgCycleTime", cycle == 0 ? 0 : cycle + 4);
        attributes.SetNetworkAttribute("Body", "NmAsrTimeoutTime", 1 + in.Byte());
        attributes.SetNetworkAttribute("Body", "NmAsrWaitBusSleepTime", in.Byte());
        attributes.SetNetworkAttribute("Body", "NmAsrRepeatMessageTime", in.Byte());
        limit_ = base_ + count;
        a_ = &AddNode("A", true, in.Byte() % (count + 1));
        b_ = &AddNode("B", false, in.Byte() % (count + 1));
        if ((in.Byte() & 1) != 0) {
            attributes.SetNodeAttribute("Body", "A", "NmAsrCanMsgReducedTime", in.Byte());
        }
        DefineCallbacks(*a_, scripts, false);
        DefineCallbacks(*b_, scripts, true);

        TeskSetService(&host.Service());
        module_ = static_cast<VNMModuleApi*>(TeskGetModuleApi(0, 0));
        layerA_ = CreateLayer(*a_);
        layerB_ = CreateLayer(*b_);

        host.ResetForMeasurement();
        module_->InitMeasurement();
        // What Kavrel.INI could say, applied where the INI reader would have put it.
        NmProcessDefaults& defaults = NmDefaults();
        const std::uint8_t features = in.Byte();
        defaults.busLoadReductionEnabled = (features & 1) != 0;
        defaults.immediateRestartEnabled = (features & 2) != 0;
        defaults.remoteSleepIndTime = in.Byte();
        defaults.ilSleepTime = in.Byte();
        NmPduLayout layout{static_cast<std::uint8_t>(in.Byte() % 12),
                           static_cast<std::uint8_t>(in.Byte() % 10),
                           static_cast<std::uint8_t>(in.Byte() % 10), 0};
        defaults.pduLayout = layout.Validate() ? layout : NmPduLayout::Default();
        layout_ = defaults.pduLayout;

        for (const auto& api : host.NlServices().Apis()) {
            api.api->RegisterServices();
        }
        for (const auto& api : host.NlServices().Apis()) {
            api.api->AcquireServices();
        }
        for (TeskNodeLayerApi* layer : {layerA_, layerB_}) {
            layer->InitMeasurement();
        }
        for (TeskNodeLayerApi* layer : {layerA_, layerB_}) {
            layer->StartMeasurement();
        }
    }

    ~Network() {
        for (TeskNodeLayerApi* layer : {layerA_, layerB_}) {
            layer->StopMeasurement();
        }
        for (TeskNodeLayerApi* layer : {layerA_, layerB_}) {
            layer->EndMeasurement();
        }
        for (const auto& api : host.NlServices().Apis()) {
            api.api->ReleaseServices();
        }
        for (const auto& api : host.NlServices().Apis()) {
            api.api->UnregisterServices();
        }
        module_->EndMeasurement();
        for (auto [node, layer] : {std::pair{a_, layerA_}, std::pair{b_, layerB_}}) {
            host.NlServices().RemoveEntriesOf(static_cast<VNMNodeLayerApi*>(layer));
            node->UnbindNodeLayer(module_);
            module_->ReleaseObject(layer);
        }
        ClearBusRegistry();
        TeskReleaseModuleApi(module_);
        TeskSetService(nullptr);
        NmDefaults() = NmProcessDefaults{};
    }

    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    void Step(Input& in) {
        const SimTime until =
            SimTime::Ns(host.Now().ToNs() + std::int64_t{in.Byte() % 64} * 1'000'000);
        if (host.RunUntil(until) > kMaxEventsPerStep) {
            std::abort();
        }
        switch (in.Byte() % 8) {
            case 0:
            case 1:
                InjectOnBus(in);
                break;
            case 2:
            case 3:
                DeliverToA(in);
                break;
            case 4:
                host.RunAsNode(*a_, [&] { CallScriptFunction(in); });
                break;
            case 5:
                host.RunAsNode(*b_, [&] { CallScriptFunction(in); });
                break;
            case 6:
                scripts.changePreSendLength = true;
                scripts.preSendLength = in.Byte() % 12;
                break;
            default:
                if (kavrel::sim::IlService* il = a_->Il()) {
                    const std::uint8_t what = in.Byte();
                    if ((what & 1) != 0) {
                        il->SetActive((what & 2) != 0);
                    } else {
                        il->RaiseEvent(what >> 6);
                    }
                }
                break;
        }
    }

    // Lets the network run on until it has fallen asleep or the time is up.
    void Finish() {
        if (host.RunUntil(SimTime::Ns(host.Now().ToNs() + 1'000'000'000)) >
            20 * kMaxEventsPerStep) {
            std::abort();
        }
    }

  private:
    SimNode& AddNode(const std::string& name, bool withIl, std::uint32_t nodeId) {
        SimNode& node = host.AddNode(name, "Body", kavrel::sim::NodeOptions{withIl, true});
        host.Attributes().SetNodeAttribute("Body", name, "NmAsrNodeIdentifier", nodeId);
        return node;
    }

    TeskNodeLayerApi* CreateLayer(SimNode& node) {
        TeskNodeLayerApi* layer = nullptr;
        if (module_->CreateObject(&layer, &node, 0, 0) != 0 || layer == nullptr) {
            std::abort();
        }
        node.BindNodeLayer(module_, layer);
        return layer;
    }

    // An identifier around and inside the NM range, or any standard one.
    std::uint32_t PickId(Input& in) {
        const std::uint8_t pick = in.Byte();
        if ((pick & 0x80) != 0) {
            return (std::uint32_t{pick} << 4 | in.Byte()) & 0x7FF;
        }
        return base_ - 1 + pick % (limit_ - base_ + 2);
    }

    void InjectOnBus(Input& in) {
        std::uint8_t data[8] = {};
        const std::uint8_t dlc = in.Byte() % 9;
        in.Take(data, dlc);
        if (const auto frame = CanFrame::Make(PickId(in), dlc, data)) {
            host.InjectFrame("Body", *frame);
        }
    }

    void DeliverToA(Input& in) {
        const std::uint32_t id = PickId(in);
        const std::uint8_t direction = in.Byte() % 3;
        const std::uint8_t dlc = in.Byte();
        const auto frame = std::make_unique<std::uint8_t[]>(dlc);
        in.Take(frame.get(), dlc);
        auto* layer = static_cast<VNMNodeLayerApi*>(layerA_);
        layer->OnCanMessage(host.Now().ToNs(), 0, direction, id, 0, dlc, frame.get());
        if (direction == 0 && id >= base_ && id < limit_ && layer->protocol != nullptr) {
            host.RunAsNode(*a_, [&] { CheckStored(frame.get(), dlc, layout_); });
        }
    }

  public:
    ScriptState scripts;  // before the host, whose scripts use it
    SimHost host;

  private:
    std::uint32_t base_ = 0;
    std::uint32_t limit_ = 0;
    NmPduLayout layout_{};
    SimNode* a_ = nullptr;
    SimNode* b_ = nullptr;
    VNMModuleApi* module_ = nullptr;
    TeskNodeLayerApi* layerA_ = nullptr;
    TeskNodeLayerApi* layerB_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Network network(in);
    for (std::size_t step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        network.Step(in);
    }
    network.Finish();
    return 0;
}
