/*
 * Keeps numeric attributes per network and per node, with explicitly set values held apart from
 * defaults. Writes reach a network through Get, which creates it on first use, while queries go
 * through Find and create nothing. A default is looked up when an attribute is read, not copied
 * when it is set, so it also reaches nodes declared earlier and shows again once an explicit value
 * is removed.
 */
#include "sim/simhost/attribute_store.h"

namespace kavrel::sim {

AttributeStore::Network& AttributeStore::Get(std::string_view network) {
    auto it = networks_.find(network);
    if (it == networks_.end()) {
        it = networks_.emplace(std::string(network), Network{}).first;
        // Appended only together with a new map entry, so order_ lists each network once.
        order_.emplace_back(network);
    }
    return it->second;
}

const AttributeStore::Network* AttributeStore::Find(std::string_view network) const {
    auto it = networks_.find(network);
    return it == networks_.end() ? nullptr : &it->second;
}

std::optional<double> AttributeStore::Lookup(const Values& values, std::string_view name) {
    auto it = values.find(name);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void AttributeStore::AddNetwork(std::string_view network) {
    Get(network);
}

void AttributeStore::DeclareNode(std::string_view network, std::string_view node) {
    auto& nodes = Get(network).nodes;
    // Declaring a node again keeps the values it already has.
    if (nodes.find(node) == nodes.end()) {
        nodes.emplace(std::string(node), Values{});
    }
}

void AttributeStore::SetNetworkAttribute(std::string_view network, std::string_view name,
                                         double value) {
    Get(network).attributes.insert_or_assign(std::string(name), value);
}

void AttributeStore::SetNodeAttribute(std::string_view network, std::string_view node,
                                      std::string_view name, double value) {
    DeclareNode(network, node);
    // The find cannot miss: DeclareNode has just made sure that the node exists.
    Get(network).nodes.find(node)->second.insert_or_assign(std::string(name), value);
}

void AttributeStore::SetNetworkAttributeDefault(std::string_view network, std::string_view name,
                                                double value) {
    Get(network).attributeDefaults.insert_or_assign(std::string(name), value);
}

void AttributeStore::SetNodeAttributeDefault(std::string_view network, std::string_view name,
                                             double value) {
    Get(network).nodeDefaults.insert_or_assign(std::string(name), value);
}

void AttributeStore::RemoveNetworkAttribute(std::string_view network, std::string_view name) {
    auto& values = Get(network).attributes;
    if (auto it = values.find(name); it != values.end()) {
        values.erase(it);
    }
}

void AttributeStore::RemoveNodeAttribute(std::string_view network, std::string_view node,
                                         std::string_view name) {
    auto& nodes = Get(network).nodes;
    auto n = nodes.find(node);
    if (n == nodes.end()) {
        return;
    }
    if (auto it = n->second.find(name); it != n->second.end()) {
        n->second.erase(it);
    }
}

std::optional<double> AttributeStore::NetworkAttribute(std::string_view network,
                                                       std::string_view name) const {
    const Network* net = Find(network);
    if (net == nullptr) {
        return std::nullopt;
    }
    // A set value hides the default even when it is 0, because the test is on presence, not on the
    // number.
    if (auto v = Lookup(net->attributes, name)) {
        return v;
    }
    return Lookup(net->attributeDefaults, name);
}

// With a node default of 100 and a set value of 20 the result is 20, and 100 again after
// RemoveNodeAttribute. An undeclared node gets nothing, not even the default.
std::optional<double> AttributeStore::NodeAttribute(std::string_view network, std::string_view node,
                                                    std::string_view name) const {
    const Network* net = Find(network);
    if (net == nullptr) {
        return std::nullopt;
    }
    auto n = net->nodes.find(node);
    if (n == net->nodes.end()) {
        return std::nullopt;
    }
    if (auto v = Lookup(n->second, name)) {
        return v;
    }
    return Lookup(net->nodeDefaults, name);
}

bool AttributeStore::HasNetwork(std::string_view network) const {
    return Find(network) != nullptr;
}

bool AttributeStore::HasNode(std::string_view network, std::string_view node) const {
    const Network* net = Find(network);
    return net != nullptr && net->nodes.find(node) != net->nodes.end();
}

// Walks order_ rather than networks_, because the map is sorted by name: if B was created before A
// and both declare the node, the answer is B.
std::optional<std::string> AttributeStore::NetworkOfNode(std::string_view node) const {
    for (const std::string& name : order_) {
        if (HasNode(name, node)) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace kavrel::sim
