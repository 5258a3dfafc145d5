#include "tests/nodelayer/node_layer_fixture.h"

#include <cstdio>
#include <stdexcept>

#include "module/entry_points.h"
#include "module/module_state.h"
#include "nodelayer/nm_process_defaults.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"

namespace nodelayer_test {

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string Format(const std::string& name, const std::vector<kavrel::sim::ScriptParam>& params,
                   const ScriptArgs& args) {
    std::string text = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            text += ",";
        }
        const auto& arg = args[i];
        if (!arg.array) {
            text +=
                params[i].type == 'L' ? std::to_string(arg.AsInt32()) : std::to_string(arg.value);
            continue;
        }
        text += "{";
        for (std::uint32_t k = 0; k < arg.count; ++k) {
            if (k > 0) {
                text += " ";
            }
            text += params[i].type == 'W' ? Hex(arg.Elements<std::uint16_t>()[k])
                                          : Hex(arg.Elements<std::uint8_t>()[k]);
        }
        text += "}";
    }
    return text + ")";
}

}  // namespace

void ScriptLog::Define(SimNode& node, const std::string& name, std::string_view params,
                       Action action) {
    const auto parsed = kavrel::sim::ParseScriptParams(params);
    ASSERT_TRUE(parsed.has_value()) << params;
    const auto* function = node.DefineFunction(
        name, params, 'V',
        [this, name, signature = *parsed, action = std::move(action)](const ScriptArgs& args) {
            calls.push_back(Format(name, signature, args));
            timesNs.push_back(host_.Now().ToNs());
            if (action) {
                action(args);
            }
            return 0;
        });
    ASSERT_NE(function, nullptr) << name;
}

void ScriptLog::DefineAll(SimNode& node) {
    Define(node, "Nm_PrepareBusSleepModeInd", "");
    Define(node, "Nm_NetworkModeInd", "");
    Define(node, "Nm_BusSleepModeInd", "");
    Define(node, "Nm_PduRxInd", "DDLB[]");
    Define(node, "Nm_PreSendInd", "W[]B[]");
    Define(node, "Nm_RemoteSleepInd", "L");
    Define(node, "Nm_ControlBitVectorInd", "DD");
    Define(node, "Nm_NetworkStartInd", "");
    Define(node, "Nm_StateChangeNotification", "LL");
}

void FrameLog::OnFrame(const kavrel::sim::CanFrameEvent& event) {
    frames.push_back(Frame{event.end.ToNs(), event.frame.HostId(),
                           std::vector<std::uint8_t>(event.frame.data.begin(),
                                                     event.frame.data.begin() + event.frame.dlc),
                           std::string(event.senderName)});
}

NodeLayerTest::NodeLayerTest() {
    NmDefaults() = NmProcessDefaults{};
    ClearBusRegistry();
    TeskSetService(&host.Service());
    module = static_cast<VNMModuleApi*>(TeskGetModuleApi(0, 0));
}

NodeLayerTest::~NodeLayerTest() {
    if (running_) {
        EndMeasurement();
    }
    for (const Layer& entry : layers_) {
        host.NlServices().RemoveEntriesOf(static_cast<VNMNodeLayerApi*>(entry.layer));
        entry.node->UnbindNodeLayer(module);
        module->ReleaseObject(entry.layer);
    }
    ClearBusRegistry();
    TeskReleaseModuleApi(module);
    TeskSetService(nullptr);
    NmDefaults() = NmProcessDefaults{};
}

void NodeLayerTest::DefineNetwork(const std::string& bus, std::uint32_t messageCount,
                                  const NmTimesMs& times) {
    host.AddBus(bus);
    auto& attributes = host.Attributes();
    attributes.SetNetworkAttribute(bus, "NmAsrBaseAddress", kBaseAddress);
    attributes.SetNetworkAttribute(bus, "NmAsrMessageCount", messageCount);
    attributes.SetNetworkAttribute(bus, "NmAsrCanMsgCycleTime", times.cycle);
    attributes.SetNetworkAttribute(bus, "NmAsrTimeoutTime", times.timeout);
    attributes.SetNetworkAttribute(bus, "NmAsrWaitBusSleepTime", times.waitBusSleep);
    attributes.SetNetworkAttribute(bus, "NmAsrRepeatMessageTime", times.repeatMessage);
}

SimNode& NodeLayerTest::AddNmNode(const std::string& name, const std::string& bus,
                                  std::uint32_t nodeId, bool withIl, bool ilActive) {
    SimNode& node = host.AddNode(name, bus, kavrel::sim::NodeOptions{withIl, ilActive});
    host.Attributes().SetNodeAttribute(bus, name, "NmAsrNodeIdentifier", nodeId);
    return node;
}

VNMNodeLayerApi& NodeLayerTest::CreateNodeLayer(SimNode& node) {
    TeskNodeLayerApi* layer = nullptr;
    EXPECT_EQ(module->CreateObject(&layer, &node, 0, 0), 0);
    node.BindNodeLayer(module, layer);
    layers_.push_back(Layer{&node, layer});
    return *static_cast<VNMNodeLayerApi*>(layer);
}

VNMNodeLayerApi& NodeLayerTest::LayerOf(const SimNode& node) {
    for (const Layer& entry : layers_) {
        if (entry.node == &node) {
            return *static_cast<VNMNodeLayerApi*>(entry.layer);
        }
    }
    throw std::out_of_range("no node layer for " + node.Name());
}

void NodeLayerTest::ReleaseNodeLayer(SimNode& node) {
    for (auto it = layers_.begin(); it != layers_.end(); ++it) {
        if (it->node == &node) {
            TeskNodeLayerApi* layer = it->layer;
            auto* api = static_cast<TeskNLServiceApi*>(static_cast<VNMNodeLayerApi*>(layer));
            layers_.erase(it);
            node.UnbindNodeLayer(module);
            module->ReleaseObject(layer);
            host.NlServices().RemoveEntriesOf(api);
            return;
        }
    }
}

void NodeLayerTest::BeginMeasurement() {
    running_ = true;
    initResults.clear();
    startResults.clear();
    host.ResetForMeasurement();
    module->InitMeasurement();
    if (iniIlSleepTime) {
        NmDefaults().ilSleepTime = *iniIlSleepTime;
    }
    if (iniCycleTime) {
        NmDefaults().cycleTime = *iniCycleTime;
    }
    for (const auto& api : host.NlServices().Apis()) {
        api.api->RegisterServices();
    }
    for (const auto& api : host.NlServices().Apis()) {
        api.api->AcquireServices();
    }
    for (const Layer& entry : layers_) {
        initResults[entry.node->Name()] = entry.layer->InitMeasurement();
    }
    for (const Layer& entry : layers_) {
        startResults[entry.node->Name()] = entry.layer->StartMeasurement();
    }
}

void NodeLayerTest::EndMeasurement() {
    running_ = false;
    for (const Layer& entry : layers_) {
        entry.layer->StopMeasurement();
    }
    for (const Layer& entry : layers_) {
        entry.layer->EndMeasurement();
    }
    for (const auto& api : host.NlServices().Apis()) {
        api.api->ReleaseServices();
    }
    for (const auto& api : host.NlServices().Apis()) {
        api.api->UnregisterServices();
    }
    module->EndMeasurement();
    host.Events().ClearStop();
}

void NodeLayerTest::Inject(const std::string& bus, std::uint32_t id,
                           std::vector<std::uint8_t> data) {
    const auto frame = CanFrame::Make(id, static_cast<std::uint8_t>(data.size()), data.data());
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(host.InjectFrame(bus, *frame));
}

std::vector<std::string> NodeLayerTest::Lines() {
    std::vector<std::string> texts;
    for (const auto& line : host.Messages().Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

std::int32_t NodeLayerTest::StateOf(const SimNode& node) {
    VNMNodeLayerApi& layer = LayerOf(node);
    return layer.protocol != nullptr ? layer.protocol->GetState() : 0;
}

}  // namespace nodelayer_test
