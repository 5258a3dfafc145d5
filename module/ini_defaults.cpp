#include "module/ini_defaults.h"

#include <cstdint>
#include <cstring>

#include "common/nm_ini_defaults.h"
#include "host/tesk_service.h"
#include "nodelayer/nm_process_defaults.h"
#include "platform/platform.h"

namespace {

constexpr char kIniFileName[] = "Kavrel.INI";

// The value of one of the NM keys, or its built-in value (common/nm_ini_defaults.h).
std::uint32_t ReadInt(NmIniKey key, const char* iniPath) {
    const NmIniDefault& entry = NmIniDefaultOf(key);
    return PlatformReadIniInt(entry.section, entry.key, entry.builtIn, iniPath);
}

NmPduLayout ReadPduLayout(TeskService* service, const char* iniPath) {
    NmPduLayout layout = NmPduLayout::Default();
    layout.length = static_cast<std::uint8_t>(ReadInt(NmIniKey::PduLength, iniPath));
    layout.nidPosition = static_cast<std::uint8_t>(ReadInt(NmIniKey::PduNidPosition, iniPath));
    layout.cbvPosition = static_cast<std::uint8_t>(ReadInt(NmIniKey::PduCbvPosition, iniPath));
    if (layout.Validate()) {
        return layout;
    }
    if (service != nullptr) {
        service->WriteString(
            "Kavrel: NM message settings in the INI file are not consistent, using default!");
    }
    return NmPduLayout::Default();
}

}  // namespace

bool BuildIniPath(const char* libraryPath, char* iniPath, std::size_t size) {
    if (iniPath == nullptr || size == 0) {
        return false;
    }
    iniPath[0] = '\0';
    if (libraryPath == nullptr) {
        return false;
    }
    // The directory part ends after the last separator; everything after it is the file
    // name with its extension, which the INI file name replaces as a whole.
    std::size_t directoryLength = 0;
    for (std::size_t i = 0; libraryPath[i] != '\0'; ++i) {
        if (std::strchr(kPlatformPathSeparators, libraryPath[i]) != nullptr) {
            directoryLength = i + 1;
        }
    }
    const std::size_t total = directoryLength + sizeof(kIniFileName) - 1;
    if (total + 1 > size) {
        return false;
    }
    std::memcpy(iniPath, libraryPath, directoryLength);
    std::memcpy(iniPath + directoryLength, kIniFileName, sizeof(kIniFileName));
    return true;
}

void ReadIniDefaultsFromFile(TeskService* service, const char* iniPath) {
    NmProcessDefaults& defaults = NmDefaults();
    defaults.cycleTime = ReadInt(NmIniKey::CycleTime, iniPath);
    defaults.timeoutTime = ReadInt(NmIniKey::TimeoutTime, iniPath);
    defaults.waitBusSleepTime = ReadInt(NmIniKey::WaitBusSleepTime, iniPath);
    defaults.remoteSleepIndTime = ReadInt(NmIniKey::RemoteSleepIndTime, iniPath);
    defaults.repeatMessageTime = ReadInt(NmIniKey::RepeatMessageTime, iniPath);
    defaults.busLoadReductionEnabled = ReadInt(NmIniKey::BusLoadReductionEnabled, iniPath) != 0;
    defaults.immediateRestartEnabled = ReadInt(NmIniKey::ImmediateRestartEnabled, iniPath) != 0;
    defaults.pduLayout = ReadPduLayout(service, iniPath);
    defaults.ilSleepTime = ReadInt(NmIniKey::IlSleepTime, iniPath);
}

void ReadIniDefaults(TeskService* service) {
    char libraryPath[kMaxModulePath];
    char iniPath[kMaxModulePath];
    const std::uint32_t length =
        PlatformModuleFileName(libraryHandle, libraryPath, sizeof(libraryPath));
    // A cut library path would name a file in the wrong directory: read none instead.
    const bool known = length > 0 && length < sizeof(libraryPath) &&
                       BuildIniPath(libraryPath, iniPath, sizeof(iniPath));
    ReadIniDefaultsFromFile(service, known ? iniPath : "");
}
