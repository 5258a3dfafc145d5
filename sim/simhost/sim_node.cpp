#include "sim/simhost/sim_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kavrel::sim {

namespace {

std::int32_t CopyText(const std::string& text, char* buffer, std::int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return 1;
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

}  // namespace

SimNode::SimNode(std::string name, CanBus& bus, AttributeStore& attributes,
                 ExecutionContext& context)
    : name_(std::move(name)),
      bus_(bus),
      port_(bus, bus.AddMember(name_)),
      attributes_(attributes),
      context_(context) {
    attributes_.DeclareNode(bus_.Name(), name_);
}

SimNode::~SimNode() = default;

std::int32_t SimNode::GetName(char* buffer, std::int32_t size) {
    return CopyText(name_, buffer, size);
}

std::int32_t SimNode::GetBusName(char* buffer, std::int32_t size) {
    return CopyText(bus_.Name(), buffer, size);
}

std::int32_t SimNode::ReleaseFunction(TeskScriptFunction* function) {
    for (Defined& d : functions_) {
        if (d.function.get() == function && d.handles > 0) {
            d.handles--;
            return 0;
        }
    }
    return 1;
}

std::int32_t SimNode::GetAttribute(double* value, std::int32_t kind, const char* objectName,
                                   const char* attributeName) {
    if (value == nullptr || attributeName == nullptr) {
        return 2;
    }
    std::optional<double> found;
    if (kind == kTeskNetworkAttribute) {
        found = attributes_.NetworkAttribute(bus_.Name(), attributeName);
    } else if (kind == kTeskNodeAttribute) {
        const std::string_view node =
            objectName != nullptr ? std::string_view(objectName) : std::string_view(name_);
        found = attributes_.NodeAttribute(bus_.Name(), node, attributeName);
    } else {
        return 2;
    }
    if (!found) {
        return 1;
    }
    *value = *found;
    return 0;
}

SimNode::Defined* SimNode::FindDefined(std::string_view name) {
    for (Defined& d : functions_) {
        if (d.function->Name() == name) {
            return &d;
        }
    }
    return nullptr;
}

ScriptFunction* SimNode::DefineFunction(const std::string& name, std::string_view params,
                                        char returnType, ScriptCallable callable) {
    auto parsed = ParseScriptParams(params);
    if (!parsed || !IsScriptTypeLetter(returnType, true)) {
        return nullptr;
    }
    auto function = std::make_unique<ScriptFunction>(context_, this, name, std::move(*parsed),
                                                     returnType, std::move(callable));
    if (Defined* existing = FindDefined(name)) {
        if (existing->handles > 0 || existing->function->Running()) {
            return nullptr;
        }
        existing->function = std::move(function);
        return existing->function.get();
    }
    functions_.push_back(Defined{std::move(function), 0});
    return functions_.back().function.get();
}

bool SimNode::RemoveFunction(std::string_view name) {
    auto it = std::find_if(functions_.begin(), functions_.end(),
                           [name](const Defined& d) { return d.function->Name() == name; });
    if (it == functions_.end() || it->handles > 0 || it->function->Running()) {
        return false;
    }
    functions_.erase(it);
    return true;
}

ScriptFunction* SimNode::FindFunction(std::string_view name) const {
    for (const Defined& d : functions_) {
        if (d.function->Name() == name) {
            return d.function.get();
        }
    }
    return nullptr;
}

ScriptFunction* SimNode::AcquireFunction(std::string_view name, std::string_view letters,
                                         char returnType) {
    Defined* d = FindDefined(name);
    if (d == nullptr || d->function->Letters() != letters ||
        d->function->ReturnType() != returnType) {
        return nullptr;
    }
    d->handles++;
    return d->function.get();
}

std::size_t SimNode::OutstandingFunctionHandles() const {
    std::size_t n = 0;
    for (const Defined& d : functions_) {
        n += d.handles;
    }
    return n;
}

IlService& SimNode::EnableIl(Scheduler& scheduler) {
    if (!il_) {
        il_ = std::make_unique<IlService>(scheduler, bus_, port_.Member());
    }
    return *il_;
}

void SimNode::BindNodeLayer(TeskModuleApi* module, TeskNodeLayerApi* layer) {
    for (Binding& b : layers_) {
        if (b.module == module) {
            b.layer = layer;
            return;
        }
    }
    layers_.push_back(Binding{module, layer});
}

void SimNode::UnbindNodeLayer(TeskModuleApi* module) {
    std::erase_if(layers_, [module](const Binding& b) { return b.module == module; });
}

TeskNodeLayerApi* SimNode::NodeLayer(TeskModuleApi* module) const {
    for (const Binding& b : layers_) {
        if (module == nullptr || b.module == module) {
            return b.layer;
        }
    }
    return nullptr;
}

}  // namespace kavrel::sim
