#include "sim/database/network_database.h"

#include <algorithm>

namespace kavrel::database {

bool NetworkDatabase::HasNode(std::string_view node) const {
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

const AttributeDefinition* NetworkDatabase::FindDefinition(std::string_view attribute) const {
    for (const AttributeDefinition& definition : attributeDefinitions) {
        if (definition.name == attribute) {
            return &definition;
        }
    }
    return nullptr;
}

const AttributeValue* NetworkDatabase::FindNetworkAttribute(std::string_view attribute) const {
    auto it = networkAttributes.find(attribute);
    return it == networkAttributes.end() ? nullptr : &it->second;
}

const AttributeValue* NetworkDatabase::FindNodeAttribute(std::string_view node,
                                                         std::string_view attribute) const {
    auto nodeIt = nodeAttributes.find(node);
    if (nodeIt == nodeAttributes.end()) {
        return nullptr;
    }
    auto it = nodeIt->second.find(attribute);
    return it == nodeIt->second.end() ? nullptr : &it->second;
}

const Message* NetworkDatabase::FindMessage(std::uint32_t id, bool extended) const {
    if (messageIndex.size() == messages.size()) {
        auto it = messageIndex.find(extended ? (id | 0x80000000u) : id);
        if (it == messageIndex.end() || it->second >= messages.size()) {
            return nullptr;
        }
        const Message& message = messages[it->second];
        return message.id == id && message.extended == extended ? &message : nullptr;
    }
    for (const Message& message : messages) {
        if (message.id == id && message.extended == extended) {
            return &message;
        }
    }
    return nullptr;
}

}  // namespace kavrel::database
