#include "module/ini_defaults.h"

#include <cstdint>
#include <cstring>

#include "host/tesk_service.h"
#include "module/module_state.h"
#include "module/module_texts.h"
#include "platform/platform.h"
#include "protocol/nm_defaults.h"

namespace {

constexpr char kIniFileName[] = "Kavrel.INI";

std::uint32_t ReadInt(ModuleText section, ModuleText key, std::int32_t builtInValue,
                      const char* iniPath) {
    return PlatformReadIniInt(ModuleTextOf(section), ModuleTextOf(key), builtInValue, iniPath);
}

NmPduLayout ReadPduLayout(TeskService* service, const char* iniPath) {
    NmPduLayout layout = NmPduLayout::Default();
    layout.length = static_cast<std::uint8_t>(
        ReadInt(ModuleText::SectionFeatures, ModuleText::NmPduLength, 8, iniPath));
    layout.nidPosition = static_cast<std::uint8_t>(
        ReadInt(ModuleText::SectionFeatures, ModuleText::NmPduNidPosition, 0, iniPath));
    layout.cbvPosition = static_cast<std::uint8_t>(
        ReadInt(ModuleText::SectionFeatures, ModuleText::NmPduCbvPosition, 1, iniPath));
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
    defaults.cycleTime =
        ReadInt(ModuleText::SectionTimer, ModuleText::CanNmMsgCycleTime, 640, iniPath);
    defaults.timeoutTime =
        ReadInt(ModuleText::SectionTimer, ModuleText::NmTimeoutTime, 2000, iniPath);
    defaults.waitBusSleepTime =
        ReadInt(ModuleText::SectionTimer, ModuleText::NmWaitBusSleepTime, 1500, iniPath);
    defaults.remoteSleepIndTime =
        ReadInt(ModuleText::SectionTimer, ModuleText::NmRemoteSleepIndTime, 1350, iniPath);
    defaults.repeatMessageTime =
        ReadInt(ModuleText::SectionTimer, ModuleText::NmRepeatMessageTime, 3200, iniPath);
    defaults.busLoadReductionEnabled =
        ReadInt(ModuleText::SectionFeatures, ModuleText::NmBusLoadReductionEnabled, 0, iniPath) !=
        0;
    defaults.immediateRestartEnabled =
        ReadInt(ModuleText::SectionFeatures, ModuleText::NmImmediateRestartEnabled, 0, iniPath) !=
        0;
    defaults.pduLayout = ReadPduLayout(service, iniPath);
    defaults.ilSleepTime = ReadInt(ModuleText::SectionTimer, ModuleText::TSleepTime, 4000, iniPath);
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
