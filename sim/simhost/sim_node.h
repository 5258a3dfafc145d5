// A simulated node: name, bus, attributes (from the network of its bus), its script
// program (script functions with C++ behind them), an optional interaction layer, and the
// node layers that modules created for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_module.h"
#include "host/tesk_node.h"
#include "sim/simhost/attribute_store.h"
#include "sim/simhost/can_port.h"
#include "sim/simhost/execution_context.h"
#include "sim/simhost/il_service.h"
#include "sim/simhost/script_function.h"

namespace kavrel::sim {

class SimNode final : public TeskNode {
  public:
    // bus, attributes and context must outlive the node. The network of the node is the
    // network named like its bus.
    SimNode(std::string name, CanBus& bus, AttributeStore& attributes, ExecutionContext& context);
    ~SimNode();
    SimNode(const SimNode&) = delete;
    SimNode& operator=(const SimNode&) = delete;

    // The name cut to size - 1 characters and terminated; 0 when written, 1 for no buffer.
    std::int32_t GetName(char* buffer, std::int32_t size) override;
    // 0 for a handle that this node handed out and that was not yet given back; else 1.
    std::int32_t ReleaseFunction(TeskScriptFunction* function) override;
    // As GetName, with the bus name.
    std::int32_t GetBusName(char* buffer, std::int32_t size) override;
    // Kind 151: the attribute of the node's network (the object name is not used).
    // Kind 152: the attribute of the node named objectName in that network (this node when
    // objectName is null). 0 with *value set; 1 when absent; 2 for another kind or no value.
    std::int32_t GetAttribute(double* value, std::int32_t kind, const char* objectName,
                              const char* attributeName) override;

    const std::string& Name() const { return name_; }
    const std::string& BusName() const { return bus_.Name(); }
    CanBus& Bus() const { return bus_; }
    CanPort& Port() { return port_; }
    BusMemberId Member() const { return port_.Member(); }

    // Script program. params as for ParseScriptParams ("DDLB[]"), returnType a type letter
    // or V. Replaces a function of the same name. Null for a malformed signature, or when
    // a function of that name is handed out or being called.
    ScriptFunction* DefineFunction(const std::string& name, std::string_view params,
                                   char returnType, ScriptCallable callable);
    // False when absent or still handed out.
    bool RemoveFunction(std::string_view name);
    ScriptFunction* FindFunction(std::string_view name) const;
    // A handle to the function with exactly this name, parameter letters and return letter
    // (counted until ReleaseFunction); null when there is none.
    ScriptFunction* AcquireFunction(std::string_view name, std::string_view letters,
                                    char returnType);
    std::size_t OutstandingFunctionHandles() const;

    // Interaction layer; null when the node has none.
    IlService* Il() const { return il_.get(); }
    IlService& EnableIl(Scheduler& scheduler);
    void DisableIl() { il_.reset(); }

    // Node layers by module (a node may carry layers of several modules).
    void BindNodeLayer(TeskModuleApi* module, TeskNodeLayerApi* layer);
    void UnbindNodeLayer(TeskModuleApi* module);
    // The layer of module; with a null module, the first layer bound. Null when none.
    TeskNodeLayerApi* NodeLayer(TeskModuleApi* module) const;

    // Bus interface hand-outs (GetBusInterface / ReleaseBusInterface).
    void CountBusInterface(int delta) { busInterfaces_ += delta; }
    int BusInterfacesOut() const { return busInterfaces_; }

  private:
    struct Defined {
        std::unique_ptr<ScriptFunction> function;
        std::uint32_t handles = 0;
    };
    struct Binding {
        TeskModuleApi* module;
        TeskNodeLayerApi* layer;
    };
    Defined* FindDefined(std::string_view name);

    std::string name_;
    CanBus& bus_;
    CanPort port_;
    AttributeStore& attributes_;
    ExecutionContext& context_;
    std::vector<Defined> functions_;
    std::unique_ptr<IlService> il_;
    std::vector<Binding> layers_;
    int busInterfaces_ = 0;
};

}  // namespace kavrel::sim
