/*
 * Loads a module and takes it through its life: node layers are created, measurements begin, run
 * and end, and everything is released in reverse. Load must succeed before layers can be created,
 * and layers must exist before BeginMeasurement for their nodes to take part. Results gather in
 * current_, which each BeginMeasurement clears and Run updates. Script functions can be called
 * whenever a module is loaded, with the chosen node made current for the call.
 */
#include "sim/simhost/measurement_driver.h"

#include <array>

#include "sim/simhost/native_call.h"

namespace kavrel::sim {

namespace {

constexpr std::int32_t kNlServicesMajor = 1;
constexpr std::int32_t kNlServicesMinor = 14;

bool VersionAtLeast(std::int32_t major, std::int32_t minor, std::int32_t wantMajor,
                    std::int32_t wantMinor) {
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// The result register cut to the width of the return letter.
std::int32_t ResultOf(char returnType, std::uintptr_t raw) {
    // The narrow results are zero-extended, not sign-extended. From a raw 0x12345678, 'W' gives
    // 0x5678 and 'B' or 'C' gives 0x78; a 'W' result of 0xFFFF becomes 65535, not -1.
    const auto low = static_cast<std::uint32_t>(raw);
    switch (returnType) {
        case 'V':
            return 0;
        case 'W':
            return static_cast<std::int32_t>(low & 0xFFFFu);
        case 'B':
        case 'C':
            return static_cast<std::int32_t>(low & 0xFFu);
        default:
            return static_cast<std::int32_t>(low);
    }
}

}  // namespace

MeasurementDriver::~MeasurementDriver() {
    Unload();
}

bool MeasurementDriver::OffersNlServices() const {
    const HostOptions& o = host_.Options();
    return VersionAtLeast(o.versionMajor, o.versionMinor, kNlServicesMajor, kNlServicesMinor);
}

bool MeasurementDriver::Load(const std::string& path, std::string* error) {
    // The previous module goes first, so a failed Load leaves no module loaded.
    Unload();
    std::string reason;
    auto library = ModuleLibrary::Open(path, &reason);
    if (!library) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    }
    // The module receives the host's service before it is asked for its required version or its
    // module object.
    library->SetService()(&host_.Service());
    std::int32_t major = 0;
    std::int32_t minor = 0;
    library->RequiredVersion()(&major, &minor);
    const HostOptions& o = host_.Options();
    if (!VersionAtLeast(o.versionMajor, o.versionMinor, major, minor)) {
        if (error != nullptr) {
            *error = path + " needs host interface version " + std::to_string(major) + "." +
                     std::to_string(minor) + "; the host offers " + std::to_string(o.versionMajor) +
                     "." + std::to_string(o.versionMinor);
        }
        return false;
    }
    TeskModuleApi* module = library->GetModuleApi()(0, 0);
    if (module == nullptr) {
        if (error != nullptr) {
            *error = path + " gave no module object";
        }
        return false;
    }
    requiredMajor_ = major;
    requiredMinor_ = minor;
    // Members are assigned only after the checks have passed; the early returns above leave
    // module_ and library_ null.
    library_ = std::move(library);
    module_ = module;
    module_->Init();
    std::array<char, 256> text{};
    module_->GetVersionText(text.data(), static_cast<std::int32_t>(text.size()));
    // Guarantees a terminator even if the module filled the whole buffer.
    text.back() = '\0';
    versionText_ = text.data();
    return true;
}

std::int32_t MeasurementDriver::CreateNodeLayer(SimNode& node) {
    NodeLayerRecord record;
    record.node = &node;
    std::array<char, 128> shortText{};
    std::array<char, 256> longText{};
    module_->GetNodeInfo(node.Name().c_str(), shortText.data(),
                         static_cast<std::int32_t>(shortText.size()), longText.data(),
                         static_cast<std::int32_t>(longText.size()));
    shortText.back() = '\0';
    longText.back() = '\0';
    record.shortInfo = shortText.data();
    record.longInfo = longText.data();

    TeskNodeLayerApi* layer = nullptr;
    record.createResult = module_->CreateObject(&layer, &node, 0, 0);
    // The node is bound only when the module reports success and also delivers an object. The
    // record is stored either way, so the result and info texts of a failed creation are kept, and
    // later loops skip records with a null layer.
    if (record.createResult == 0 && layer != nullptr) {
        record.layer = layer;
        node.BindNodeLayer(module_, layer);
    }
    layers_.push_back(std::move(record));
    return layers_.back().createResult;
}

int MeasurementDriver::CreateNodeLayers() {
    if (module_ == nullptr) {
        return 0;
    }
    int failures = 0;
    for (const auto& node : host_.Nodes()) {
        // Nodes that already have a layer from this module are skipped, so this can be called
        // again after more nodes are added. A node whose creation failed is tried again.
        if (node->NodeLayer(module_) == nullptr && CreateNodeLayer(*node) != 0) {
            failures++;
        }
    }
    return failures;
}

std::vector<NlServiceApiEntry> MeasurementDriver::ServiceApis() const {
    // A copy: the APIs' own calls may register or unregister.
    return host_.NlServices().Apis();
}

MeasurementResult MeasurementDriver::BeginMeasurement() {
    // Ends a running measurement first, so the module sees its stop and end calls before a new
    // initialisation.
    if (running_) {
        EndMeasurement();
    }
    current_ = MeasurementResult{};
    if (module_ == nullptr) {
        return current_;
    }
    running_ = true;
    // The host is reset before the module's first call, so whatever the module sets up during
    // initialisation is not wiped by the reset.
    host_.ResetForMeasurement();
    current_.moduleInit = module_->InitMeasurement();

    const bool nlServices = OffersNlServices();
    // Every API registers its services before the first one acquires, so a node can acquire a
    // service whose provider comes later in the list. Both passes use the same snapshot; an API
    // added meanwhile is not called in either.
    if (nlServices) {
        const auto apis = ServiceApis();
        for (const NlServiceApiEntry& e : apis) {
            SimNode* node = host_.AsSimNode(e.node);
            current_.registerServices.push_back(
                NodeResult{node ? node->Name() : std::string(), e.api->RegisterServices()});
        }
        for (const NlServiceApiEntry& e : apis) {
            SimNode* node = host_.AsSimNode(e.node);
            current_.acquireServices.push_back(
                NodeResult{node ? node->Name() : std::string(), e.api->AcquireServices()});
        }
    }
    // Two passes again: all layers have finished InitMeasurement before the first
    // StartMeasurement, so starting one layer can rely on the others being initialised.
    for (const NodeLayerRecord& r : layers_) {
        if (r.layer != nullptr) {
            current_.init.push_back(NodeResult{r.node->Name(), r.layer->InitMeasurement()});
        }
    }
    for (const NodeLayerRecord& r : layers_) {
        if (r.layer != nullptr) {
            current_.start.push_back(NodeResult{r.node->Name(), r.layer->StartMeasurement()});
        }
    }
    // An abort during the steps above does not cut them short; it is recorded here, and Run then
    // processes no events.
    current_.aborted = host_.AbortCount() > 0;
    return current_;
}

std::uint64_t MeasurementDriver::Run(SimTime end) {
    // Without a running measurement, or after an abort, no simulated time passes. Otherwise Run
    // may be called repeatedly with later end times, and the event counts add up in current_.
    if (!running_ || host_.AbortCount() > 0) {
        current_.aborted = current_.aborted || host_.AbortCount() > 0;
        return 0;
    }
    const std::uint64_t events = host_.RunUntil(end);
    current_.events += events;
    current_.aborted = host_.AbortCount() > 0;
    return events;
}

void MeasurementDriver::EndMeasurement() {
    if (!running_) {
        return;
    }
    // Cleared before the callbacks, so a nested EndMeasurement returns at once instead of stopping
    // the layers twice.
    running_ = false;
    for (const NodeLayerRecord& r : layers_) {
        if (r.layer != nullptr) {
            r.layer->StopMeasurement();
        }
    }
    // Every layer is stopped before the first one is ended, mirroring the two passes at the start.
    for (const NodeLayerRecord& r : layers_) {
        if (r.layer != nullptr) {
            r.layer->EndMeasurement();
        }
    }
    if (OffersNlServices()) {
        const auto apis = ServiceApis();
        for (const NlServiceApiEntry& e : apis) {
            e.api->ReleaseServices();
        }
        // Unregistering waits until every API has released what it acquired, so no service is
        // withdrawn while another node still has its release call to come.
        for (const NlServiceApiEntry& e : apis) {
            e.api->UnregisterServices();
        }
    }
    // The module comes last, after the calls to its layers and service APIs, just as it was
    // initialised first.
    module_->EndMeasurement();
    host_.Events().ClearStop();
}

MeasurementResult MeasurementDriver::RunMeasurement(SimTime end) {
    BeginMeasurement();
    Run(end);
    // Copied before the teardown, so the result describes the measurement as Run left it.
    MeasurementResult result = current_;
    EndMeasurement();
    return result;
}

ScriptCallResult MeasurementDriver::CallScriptFunction(SimNode& node, std::string_view name,
                                                       std::span<const ScriptCallArg> args) {
    ScriptCallResult result;
    if (library_ == nullptr) {
        result.error = "no module loaded";
        return result;
    }
    const ScriptFunctionInfo* f = library_->FindFunction(name);
    if (f == nullptr) {
        result.error = "the module has no script function " + std::string(name);
        return result;
    }
    // The count must match exactly, since the native call passes args.size() slots to a function
    // expecting the table's number of parameters.
    if (args.size() != f->params.size()) {
        result.error = f->name + " takes " + std::to_string(f->params.size()) + " arguments, not " +
                       std::to_string(args.size());
        return result;
    }
    std::array<std::uintptr_t, kMaxNativeArgs> slots{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const ScriptParamInfo& p = f->params[i];
        const bool wantsAddress = p.arrayDepth == 1;
        // An array parameter needs an address and a scalar needs a value; a mismatch is refused
        // before any call is made. The message counts from 1, so index 0 is reported as argument
        // 1.
        if (args[i].address != wantsAddress) {
            result.error = f->name + ": argument " + std::to_string(i + 1) + " must be " +
                           (wantsAddress ? "an array" : "a scalar");
            return result;
        }
        if (wantsAddress) {
            slots[i] = reinterpret_cast<std::uintptr_t>(args[i].pointer);
        } else if (p.type == 'L') {
            // Sign-extended, so that a parameter wider than 32 bits sees the same value.
            slots[i] = static_cast<std::uintptr_t>(
                static_cast<std::intptr_t>(static_cast<std::int32_t>(args[i].value)));
        } else {
            slots[i] = args[i].value;
        }
    }
    std::uintptr_t raw;
    {
        // The inner block limits the node context to the native call; the previous node is current
        // again before the result is converted.
        ScopedNodeContext scope(host_.Context(), &node);
        raw = CallNative(f->address, slots.data(), args.size());
    }
    result.ok = true;
    result.value = ResultOf(f->returnType, raw);
    return result;
}

void MeasurementDriver::ReleaseNodeLayers() {
    // The measurement ends while the layers still exist, because its stop and end calls go to
    // them.
    EndMeasurement();
    for (NodeLayerRecord& r : layers_) {
        if (r.layer == nullptr) {
            continue;
        }
        // Forget what the node layer registered before it is destroyed.
        for (const NlServiceApiEntry& e : ServiceApis()) {
            // Removing entries inside the loop does not disturb it, because ServiceApis returned a
            // copy.
            if (e.node == r.node) {
                host_.NlServices().RemoveEntriesOf(e.api);
            }
        }
        // The node drops its binding before the object is released, so it is not left bound to a
        // released layer.
        r.node->UnbindNodeLayer(module_);
        module_->ReleaseObject(r.layer);
        r.layer = nullptr;
    }
    layers_.clear();
}

void MeasurementDriver::Unload() {
    // The order matters: layers are released through the module object, and the module object
    // through a function in the library, so the library must go last. With nothing loaded this
    // does nothing, which lets both Load and the destructor call it unconditionally.
    if (module_ != nullptr) {
        ReleaseNodeLayers();
        library_->ReleaseModuleApi()(module_);
        module_ = nullptr;
    }
    library_.reset();
}

}  // namespace kavrel::sim
