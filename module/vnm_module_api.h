// The module object that the host obtains from TeskGetModuleApi: version texts, node
// information, creation and release of one node layer per node, the bracket of each
// measurement, and the reading of a node's NM configuration from the host's database.
#pragma once

#include <cstdint>

#include "host/tesk_module.h"
#include "module/module_state.h"
#include "nodelayer/node_config_source.h"
#include "protocol/nm_node_config.h"

// Also the node layers' configuration source (registered by the entry points while the
// host holds the object).
class VNMModuleApi final : public TeskModuleApi, public NodeConfigSource {
  public:
    // service is not owned; the module writes its messages and asks for bus interfaces
    // through it. It may be null only if the host never calls an operation that uses it.
    explicit VNMModuleApi(TeskService* service) : service(service) {}
    // Destroyed by TeskReleaseModuleApi; the module owns nothing.
    ~VNMModuleApi() = default;
    VNMModuleApi(const VNMModuleApi&) = delete;
    VNMModuleApi& operator=(const VNMModuleApi&) = delete;

    std::int32_t Init() override;
    std::int32_t GetVersionText(char* buffer, std::int32_t size) override;
    std::int32_t GetModuleFileAndVersion(char* fileBuffer, std::uint32_t fileSize,
                                         char* versionBuffer, std::int32_t versionSize) override;
    std::int32_t GetNodeInfo(const char* nodeName, char* shortText, std::int32_t shortSize,
                             char* longText, std::int32_t longSize) override;
    std::int32_t CreateObject(TeskNodeLayerApi** object, TeskNode* node, std::int32_t reservedA,
                              std::int32_t reservedB) override;
    std::int32_t ReleaseObject(TeskNodeLayerApi* object) override;
    std::int32_t InitMeasurement() override;
    std::int32_t EndMeasurement() override;

    // Reads one attribute from node (or, when node is null, from hostService by name).
    // kind is kTeskNetworkAttribute or kTeskNodeAttribute; nodeName and attributeName are
    // zero-terminated. 0 when read: *value then holds the value truncated toward zero, its
    // low 32 bits. Anything else when not available, including a value that is not a
    // finite number within the signed 64-bit range; *value is then untouched.
    std::int32_t ReadAttribute(const char* nodeName, TeskNode* node, const char* attributeName,
                               std::int32_t kind, std::uint32_t* value) override;

    // Sets config.baseAddress and config.upperLimit from the network's NM range; on
    // failure writes its message and sets them to 0xFFFFFFFF and 0. node may be null.
    void ReadNetworkRange(TeskNode* node, NmNodeConfig& config);

    // Fills config (prepared by InitDefaults) from the attributes of the node named
    // nodeName and its network; node may be null (the host is then asked by name).
    // 0 when the record is complete and consistent; 1 otherwise, after the message.
    std::int32_t ReadNodeConfig(const char* nodeName, NmNodeConfig& config,
                                TeskNode* node) override;

    TeskService* service;

  private:
    // Writes one message-window line through service.
    void WriteMessage(const char* text);
};
