// The measurement lifecycle of one node: init creates and wires the protocol, start
// requests the network for a node with an interaction layer, stop releases the
// supervisors and callback handles, end tears the protocol down.
#include <new>

#include "host/tesk_can.h"
#include "host/tesk_service.h"
#include "nodelayer/nm_process_defaults.h"
#include "nodelayer/node_config_source.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"

namespace {
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultNotStandardMode = 2;
constexpr std::int32_t kResultNodeRefused = 7;
constexpr std::int32_t kResultInvalidConfig = 101;
constexpr std::uint16_t kInvalidNodeId = 0xFFFF;
constexpr std::int64_t kNsPerMs = 1000000;
}  // namespace

std::int32_t VNMNodeLayerApi::InitMeasurement() {
    std::int32_t mode = 0;
    if (service->GetSimulationMode(&mode) == 0) {
        standardMode = (mode & 1) != 0;
    }
    if (!standardMode) {
        WriteLog(0, "Node layer Kavrel.DLL only works in \"standard\" mode!", 0);
        return kResultNotStandardMode;
    }

    char name[33];
    ReadNodeName(name);

    // NM needs the node's CAN bus for its frames and a host timer for its message cycle;
    // without them the node is refused before anything is created or registered.
    if (can == nullptr) {
        WriteNodeError("Error: Node %s is not on a CAN bus! NM cannot run on it.", name);
        return kResultNodeRefused;
    }
    if (timer == nullptr) {
        WriteNodeError("Error: No timer for node %s! NM cannot run on it.", name);
        return kResultNodeRefused;
    }

    NmNodeConfig config{};
    config.InitDefaults(NmDefaults());
    if (nodeConfigSource == nullptr || nodeConfigSource->ReadNodeConfig(name, config, node) != 0) {
        return kResultNodeRefused;
    }
    // The message timer re-arms itself with the cycle time: at 0 it would fire at the same
    // instant for ever and simulated time would stand still. Whether the 0 came from the
    // database, from the INI file or from defaults not read yet, the node cannot run NM.
    // Checked here rather than with the attributes, so that the node information the host
    // asks for before any measurement stays as it was.
    if (config.cycleTime == 0) {
        WriteNodeError("Error: Message cycle time 0 for node %s! NM cannot run on it.", name);
        return kResultNodeRefused;
    }

    refusedPduStates = 0;
    protocol = NewProtocol(config);
    if (protocol == nullptr) {
        return kResultNodeRefused;
    }
    RegisterNode(node, protocol);
    if (protocol->CreateSupervisors() != 0) {
        return kResultNodeRefused;
    }
    if (LookupCallbacks(NmCallbackTable, kNmCallbackCount, callbackHandles.data()) != 0) {
        return kResultNodeRefused;
    }
    // Without the script callback the indication of a received PDU does nothing.
    protocol->SetPduRxIndication(callbackHandles[kCbPduRxInd] != nullptr);
    can->CreateReceiver(&canReceiver, static_cast<TeskOnCanMessage*>(this), 1, 0, 0xFFFF, 0);

    if (ilService == nullptr) {
        return kResultOk;
    }
    // Node attribute over network attribute over INI default; an attribute the database
    // does not define leaves the value as it is.
    std::uint32_t sleepTimeMs = NmDefaults().ilSleepTime;
    nodeConfigSource->ReadAttribute(name, node, "GenNWMSleepTime", kTeskNetworkAttribute,
                                    &sleepTimeMs);
    nodeConfigSource->ReadAttribute(name, node, "GenNodSleepTime", kTeskNodeAttribute,
                                    &sleepTimeMs);
    delete ilSleepSupervisor;
    ilSleepSupervisor = CreateSupervisor(0, std::int64_t{sleepTimeMs} * kNsPerMs,
                                         static_cast<VKavrelEnvironment::ISupervisorSink*>(this));
    return kResultOk;
}

std::int32_t VNMNodeLayerApi::StartMeasurement() {
    if (protocol == nullptr) {
        return service->AbortMeasurement();
    }
    const NmNodeConfig& config = protocol->GetConfig();
    if (config.upperLimit == 0 || config.nodeId == kInvalidNodeId) {
        service->AbortMeasurement();
        return kResultInvalidConfig;
    }
    if (ilService != nullptr) {
        // initialStart is still true during this request: its network-mode indication
        // leaves the IL alone.
        protocol->NetworkRequest();
        UpdateIlSleepSupervisor();
        initialStart = false;
    }
    return kResultOk;
}

std::int32_t VNMNodeLayerApi::StopMeasurement() {
    if (protocol != nullptr) {
        protocol->ReleaseSupervisors();
    }
    ReleaseCallbackHandles();
    return kResultOk;
}

std::int32_t VNMNodeLayerApi::EndMeasurement() {
    RemoveCanReceiver();
    UnregisterNode(node, protocol);
    DeleteProtocol();
    return kResultOk;
}

void VNMNodeLayerApi::RemoveCanReceiver() {
    if (protocol != nullptr && canReceiver != nullptr) {
        can->RemoveReceiver(canReceiver);
        canReceiver = nullptr;
    }
}

void VNMNodeLayerApi::DeleteProtocol() {
    if (protocol == nullptr) {
        return;
    }
    // The protocol's destructor leaves its supervisors alone; without a stop they would
    // outlive it on live host timers. Releasing twice is harmless.
    protocol->ReleaseSupervisors();
    if (protocolInStorage && protocol == reinterpret_cast<VKavrelProtocol*>(local->protocol)) {
        protocol->~VKavrelProtocol();
        protocolInStorage = false;
    } else {
        delete protocol;
    }
    protocol = nullptr;
}

VKavrelProtocol* VNMNodeLayerApi::NewProtocol(const NmNodeConfig& config) {
    if (protocolInStorage) {
        return CreateProtocol(this, config);
    }
    protocolInStorage = true;
    return ::new (static_cast<void*>(local->protocol)) VKavrelProtocol(this, config);
}
