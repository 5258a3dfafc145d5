// The module object's texts and its measurement bracket.
#include "module/vnm_module_api.h"

#include <cstdio>

#include "module/ini_defaults.h"
#include "module/module_texts.h"
#include "module/text_copy.h"
#include "nodelayer/nm_process_defaults.h"
#include "platform/platform.h"
#include "testcontrol/bus_registry.h"

std::int32_t VNMModuleApi::Init() {
    return 0;
}

std::int32_t VNMModuleApi::GetVersionText(char* buffer, std::int32_t size) {
    CopyTextCut(buffer, size, ModuleTextOf(ModuleText::Version));
    return 0;
}

std::int32_t VNMModuleApi::GetModuleFileAndVersion(char* fileBuffer, std::uint32_t fileSize,
                                                   char* versionBuffer, std::int32_t versionSize) {
    if (fileBuffer != nullptr) {
        PlatformModuleFileName(libraryHandle, fileBuffer, fileSize);
    }
    CopyTextCut(versionBuffer, versionSize, ModuleTextOf(ModuleText::Version));
    return 0;
}

std::int32_t VNMModuleApi::GetNodeInfo(const char* nodeName, char* shortText,
                                       std::int32_t shortSize, char* longText,
                                       std::int32_t longSize) {
    NmNodeConfig config{};
    config.InitDefaults(NmDefaults());
    char shortInfo[32];
    char longInfo[48];
    if (ReadNodeConfig(nodeName, config, nullptr) == 0) {
        std::snprintf(shortInfo, sizeof(shortInfo), "Kavrel(%X)", unsigned{config.nodeId});
        std::snprintf(longInfo, sizeof(longInfo), "Kavrel (V" KAVREL_VERSION ", ID=%X)",
                      config.canId);
    } else {
        std::snprintf(shortInfo, sizeof(shortInfo), "??");
        std::snprintf(longInfo, sizeof(longInfo), "Node not defined");
    }
    // snprintf cuts each text to its buffer: at most size - 1 characters and a terminator.
    if (shortText != nullptr && shortSize > 0) {
        std::snprintf(shortText, static_cast<std::size_t>(shortSize), "%s", shortInfo);
    }
    if (longText != nullptr && longSize > 0) {
        std::snprintf(longText, static_cast<std::size_t>(longSize), "%s", longInfo);
    }
    return 0;
}

std::int32_t VNMModuleApi::InitMeasurement() {
    ReadIniDefaults(service);
    return 0;
}

std::int32_t VNMModuleApi::EndMeasurement() {
    ClearBusRegistry();
    return 0;
}
