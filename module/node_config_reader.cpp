// A node's NM configuration from the database attributes of the node and its network.
#include <cstdio>

#include "host/tesk_node.h"
#include "host/tesk_service.h"
#include "module/module_texts.h"
#include "module/vnm_module_api.h"
#include "nodelayer/nm_process_defaults.h"

namespace {

constexpr std::uint32_t kMaxMessageCount = 512;
constexpr std::uint32_t kNoBaseAddress = 0xFFFFFFFF;
constexpr std::uint16_t kInvalidNodeId = 0xFFFF;
// Results of ReadAttribute when the host was not asked (no service yet) or delivered a
// value without an integer meaning (NaN, an infinity, beyond the signed 64-bit range).
constexpr std::int32_t kAttributeNotAvailable = -1;
constexpr std::int32_t kAttributeNotNumeric = -2;

// True when truncating value toward zero gives a signed 64-bit integer. NaN fails both
// comparisons; the limits are exact powers of two, so no rounding blurs the edges.
bool FitsInt64(double value) {
    return value >= -0x1p63 && value < 0x1p63;
}

}  // namespace

std::int32_t VNMModuleApi::ReadAttribute(const char* nodeName, TeskNode* node,
                                         const char* attributeName, std::int32_t kind,
                                         std::uint32_t* value) {
    double read = 0.0;
    std::int32_t result = 0;
    if (node != nullptr) {
        result = node->GetAttribute(&read, kind, nodeName, attributeName);
    } else if (hostService != nullptr) {
        result = hostService->GetAttribute(&read, kind, nodeName, attributeName, 0);
    } else {
        return kAttributeNotAvailable;
    }
    if (result != 0) {
        return result;
    }
    if (!FitsInt64(read)) {
        return kAttributeNotNumeric;
    }
    *value = static_cast<std::uint32_t>(static_cast<std::int64_t>(read));
    return 0;
}

void VNMModuleApi::ReadNetworkRange(TeskNode* node, NmNodeConfig& config) {
    std::uint32_t count = 0;
    bool read = ReadAttribute("", node, ModuleTextOf(ModuleText::NmAsrBaseAddress),
                              kTeskNetworkAttribute, &config.baseAddress) == 0;
    if (read) {
        read = ReadAttribute("", node, ModuleTextOf(ModuleText::NmAsrMessageCount),
                             kTeskNetworkAttribute, &count) == 0;
    }
    if (!read) {
        config.baseAddress = kNoBaseAddress;
        config.upperLimit = 0;
        WriteMessage("Kavrel: Attribute definitions missing! Measurement cannot be started.");
        return;
    }
    if (count == 0 || count > kMaxMessageCount) {
        config.baseAddress = kNoBaseAddress;
        config.upperLimit = 0;
        WriteMessage("Kavrel: Message count is 0 or >512. Measurement cannot be started.");
        return;
    }
    config.upperLimit = config.baseAddress + count;
}

std::int32_t VNMModuleApi::ReadNodeConfig(const char* nodeName, NmNodeConfig& config,
                                          TeskNode* node) {
    // The name is host text: it goes into messages only as an argument, and a missing one
    // reads as the empty name.
    const char* name = nodeName != nullptr ? nodeName : "";
    char message[100];

    ReadNetworkRange(node, config);
    if (config.upperLimit == 0) {
        return 1;
    }

    std::uint32_t nodeIdValue = 0;
    const char* nodeIdName = ModuleTextOf(ModuleText::NmAsrNodeIdentifier);
    if (ReadAttribute(name, node, nodeIdName, kTeskNodeAttribute, &nodeIdValue) != 0) {
        std::snprintf(message, sizeof(message), "Error: Cannot find attribute %s for node %s!",
                      nodeIdName, name);
        WriteMessage(message);
        config.nodeId = kInvalidNodeId;
        return 1;
    }
    config.nodeId = static_cast<std::uint16_t>(nodeIdValue);
    config.canId = config.baseAddress + config.nodeId;

    // A time the database does not define keeps its INI default.
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrCanMsgCycleTime), kTeskNetworkAttribute,
                  &config.cycleTime);
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrTimeoutTime), kTeskNetworkAttribute,
                  &config.timeoutTime);
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrWaitBusSleepTime),
                  kTeskNetworkAttribute, &config.waitBusSleepTime);
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrRepeatMessageTime),
                  kTeskNetworkAttribute, &config.repeatMessageTime);

    // Without an offset the nodes spread their first PDUs evenly over one cycle in the
    // order of their node identifiers.
    std::uint32_t cycleOffset = 0xFFFFFFFF;
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrCanMsgCycleOffset), kTeskNodeAttribute,
                  &cycleOffset);
    config.cycleOffset = static_cast<std::int32_t>(cycleOffset);
    if (config.cycleOffset < 0) {
        config.cycleOffset = static_cast<std::int32_t>(config.nodeId * config.cycleTime /
                                                       (config.upperLimit - config.baseAddress));
    }

    const NmProcessDefaults& defaults = NmDefaults();
    config.busLoadReductionEnabled = defaults.busLoadReductionEnabled;
    config.immediateRestartEnabled = defaults.immediateRestartEnabled;

    if (config.canId >= config.upperLimit) {
        std::snprintf(message, sizeof(message),
                      "Error: NM frame CAN id 0x%x larger than upper limit 0x%x for node %s!",
                      config.canId, config.upperLimit, name);
        WriteMessage(message);
        config.nodeId = kInvalidNodeId;
        return 1;
    }

    config.reducedTime = 0;
    ReadAttribute(name, node, ModuleTextOf(ModuleText::NmAsrCanMsgReducedTime), kTeskNodeAttribute,
                  &config.reducedTime);
    if (config.reducedTime > config.cycleTime) {
        std::snprintf(message, sizeof(message),
                      "Warning: Message Reduced Time %d for node %s is larger than cycle time "
                      "%d! Using default algorithm.",
                      static_cast<int>(config.reducedTime), name,
                      static_cast<int>(config.cycleTime));
        WriteMessage(message);
        config.reducedTime = 0;
    }
    if (config.reducedTime == 0) {
        config.reducedTime = ((config.nodeId + 128u) * config.cycleTime) >> 8;
    }
    return 0;
}

void VNMModuleApi::WriteMessage(const char* text) {
    if (service != nullptr) {
        service->WriteString(text);
    }
}
