// Where a node layer reads its node's NM configuration and attributes from: the module
// object while the host holds it. The module registers it when it hands its object out
// and clears it when the object goes, so that the node layer needs no knowledge of the
// module above it.
#pragma once

#include <cstdint>

#include "protocol/nm_node_config.h"

class TeskNode;

class NodeConfigSource {
  public:
    // Fills config (prepared by InitDefaults) from the attributes of the node named
    // nodeName and its network; node may be null. 0 when the record is complete and
    // consistent; anything else refuses the node (after the source's message).
    virtual std::int32_t ReadNodeConfig(const char* nodeName, NmNodeConfig& config,
                                        TeskNode* node) = 0;

    // Reads one attribute (kind kTeskNetworkAttribute or kTeskNodeAttribute) into *value;
    // 0 when read, anything else leaves *value untouched.
    virtual std::int32_t ReadAttribute(const char* nodeName, TeskNode* node,
                                       const char* attributeName, std::int32_t kind,
                                       std::uint32_t* value) = 0;

  protected:
    ~NodeConfigSource() = default;
};

// The registered source; null while there is none (a node layer then refuses its node).
extern NodeConfigSource* nodeConfigSource;
