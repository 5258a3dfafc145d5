// What a test can configure about the host, including the failures it should report.
// Every field may be changed at any time; it takes effect at the next call concerned.
#pragma once

#include <cstdint>
#include <optional>

namespace kavrel::sim {

struct HostOptions {
    // Host interface version reported by GetVersion.
    std::int32_t versionMajor = 1;
    std::int32_t versionMinor = 14;
    std::int32_t versionThird = 0;

    // GetSimulationMode: the mode written (bit 0 set: standard mode), or a failing query.
    std::int32_t simulationMode = 1;
    bool failSimulationModeQuery = false;

    // Result of AbortMeasurement.
    std::int32_t abortResult = 0;

    // GetBusInterface fails, or hands out a bus interface that is not a CAN bus.
    bool failGetBusInterface = false;
    bool busInterfaceNotCan = false;

    // Number of further CreateTimer calls that succeed; negative: no limit. 0 makes every
    // CreateTimer fail.
    std::int32_t createTimerLimit = -1;

    bool failCreateFunctionLookup = false;

    // When set, GetNLService fails with this code for every service.
    std::optional<std::int32_t> getNlServiceFailure;
};

// Result codes of the simulation host's operations.
constexpr std::int32_t kHostOk = 0;
constexpr std::int32_t kHostNotFound = 1;
constexpr std::int32_t kHostInvalidArgument = 2;
constexpr std::int32_t kHostInjectedFailure = 3;
constexpr std::int32_t kHostUnsupported = 4;

}  // namespace kavrel::sim
