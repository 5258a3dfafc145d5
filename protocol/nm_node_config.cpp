#include "protocol/nm_node_config.h"

#include "protocol/nm_defaults.h"

bool NmPduLayout::Validate() {
    if (length > 8) {
        length = 8;
    }
    const bool nidPresent = HasNodeId();
    const bool cbvPresent = HasCbv();
    // One byte cannot carry both fields.
    if (nidPresent && cbvPresent && nidPosition == cbvPosition) {
        return false;
    }
    std::uint8_t start = 0;
    if (nidPresent && nidPosition + 1 > start) {
        start = std::uint8_t(nidPosition + 1);
    }
    if (cbvPresent && cbvPosition + 1 > start) {
        start = std::uint8_t(cbvPosition + 1);
    }
    userDataStart = start;
    return true;
}

void NmNodeConfig::InitDefaults(const NmProcessDefaults& defaults) {
    canId = 0xFFFFFFFFu;
    cycleTime = defaults.cycleTime;
    timeoutTime = defaults.timeoutTime;
    waitBusSleepTime = defaults.waitBusSleepTime;
    repeatMessageTime = defaults.repeatMessageTime;
    remoteSleepIndTime = defaults.remoteSleepIndTime;
    busLoadReductionEnabled = defaults.busLoadReductionEnabled;
    immediateRestartEnabled = defaults.immediateRestartEnabled;
    pduLayout = defaults.pduLayout;
}
