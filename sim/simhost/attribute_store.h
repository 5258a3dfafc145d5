// The network database as the host answers it: per network (one per bus, same name),
// network attributes and node attributes, all doubles. An attribute that is neither set
// nor given a default is absent, and the host's GetAttribute then fails.
//
// Node attribute defaults apply to the nodes declared in the network (as a database's
// attribute definitions do); network attribute defaults apply to the network itself.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::sim {

class AttributeStore {
  public:
    // Creates the network if it does not exist yet; networks keep the order of creation.
    void AddNetwork(std::string_view network);
    void DeclareNode(std::string_view network, std::string_view node);
    void SetNetworkAttribute(std::string_view network, std::string_view name, double value);
    // Also declares the node in the network.
    void SetNodeAttribute(std::string_view network, std::string_view node, std::string_view name,
                          double value);
    void SetNetworkAttributeDefault(std::string_view network, std::string_view name, double value);
    void SetNodeAttributeDefault(std::string_view network, std::string_view name, double value);
    void RemoveNetworkAttribute(std::string_view network, std::string_view name);
    void RemoveNodeAttribute(std::string_view network, std::string_view node,
                             std::string_view name);

    std::optional<double> NetworkAttribute(std::string_view network, std::string_view name) const;
    std::optional<double> NodeAttribute(std::string_view network, std::string_view node,
                                        std::string_view name) const;

    bool HasNetwork(std::string_view network) const;
    bool HasNode(std::string_view network, std::string_view node) const;
    // Networks in the order of creation.
    const std::vector<std::string>& Networks() const { return order_; }
    // The first network (in order of creation) that declares node; nullopt when none does.
    std::optional<std::string> NetworkOfNode(std::string_view node) const;

  private:
    using Values = std::map<std::string, double, std::less<>>;
    struct Network {
        Values attributes;
        Values attributeDefaults;
        Values nodeDefaults;
        std::map<std::string, Values, std::less<>> nodes;
    };
    Network& Get(std::string_view network);
    const Network* Find(std::string_view network) const;
    static std::optional<double> Lookup(const Values& values, std::string_view name);

    std::map<std::string, Network, std::less<>> networks_;
    std::vector<std::string> order_;
};

}  // namespace kavrel::sim
