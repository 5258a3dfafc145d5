// The host's side of a node-layer module: loads the library by path, hands over the
// service, checks the interface version the module needs, obtains the module, creates one
// node layer per node, runs measurements and releases everything again, in this order:
//
//   Load:        TeskSetService, TeskRequiredVersion, TeskGetModuleApi, module Init
//   per node:    GetNodeInfo, CreateObject (the module may register the node layer as a
//                node-layer service API)
//   measurement: reset the simulation to time 0; module InitMeasurement; on hosts of
//                version 1.14 or later RegisterServices, then AcquireServices, of every
//                registered service API; node InitMeasurement, StartMeasurement; run to
//                the end time (unless a node aborted); StopMeasurement, EndMeasurement
//                of every node; ReleaseServices, UnregisterServices of every service API
//                (before the module's EndMeasurement, which may destroy the services);
//                module EndMeasurement
//   Unload:      ReleaseObject per node layer, TeskReleaseModuleApi, unload
//
// Script functions of the module are called only through its third-form table (address
// and signature), with the calling node as the current node.
//
// The driver does not own the host, which must outlive it. Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_module.h"
#include "sim/simhost/module_library.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {

// One argument of a script-function call: a 32-bit scalar or an address (array).
struct ScriptCallArg {
    bool address = false;
    std::uint32_t value = 0;
    void* pointer = nullptr;

    static ScriptCallArg Scalar(std::uint32_t v) { return ScriptCallArg{false, v, nullptr}; }
    static ScriptCallArg Signed(std::int32_t v) {
        return ScriptCallArg{false, static_cast<std::uint32_t>(v), nullptr};
    }
    static ScriptCallArg Array(void* p) { return ScriptCallArg{true, 0, p}; }
};

struct ScriptCallResult {
    bool ok = false;
    std::int32_t value = 0;  // the result as a 32-bit value; 0 for V
    std::string error;       // why the call was not made
};

struct NodeLayerRecord {
    SimNode* node = nullptr;
    TeskNodeLayerApi* layer = nullptr;  // null when CreateObject failed
    std::int32_t createResult = 0;
    std::string shortInfo;  // GetNodeInfo texts
    std::string longInfo;
};

struct NodeResult {
    std::string node;
    std::int32_t result;
};

struct MeasurementResult {
    std::int32_t moduleInit = 0;
    std::vector<NodeResult> registerServices;
    std::vector<NodeResult> acquireServices;
    std::vector<NodeResult> init;
    std::vector<NodeResult> start;
    bool aborted = false;  // AbortMeasurement was called
    std::uint64_t events = 0;
};

class MeasurementDriver {
  public:
    explicit MeasurementDriver(SimHost& host) : host_(host) {}
    ~MeasurementDriver();
    MeasurementDriver(const MeasurementDriver&) = delete;
    MeasurementDriver& operator=(const MeasurementDriver&) = delete;

    // False with *error (may be null) when the library cannot be loaded, lacks an entry
    // point, needs a newer host interface than the host offers, or gives no module.
    bool Load(const std::string& path, std::string* error);
    bool Loaded() const { return module_ != nullptr; }
    TeskModuleApi* Module() const { return module_; }
    const ModuleLibrary* Library() const { return library_.get(); }
    std::int32_t RequiredMajor() const { return requiredMajor_; }
    std::int32_t RequiredMinor() const { return requiredMinor_; }
    // The module's version text (GetVersionText).
    const std::string& VersionText() const { return versionText_; }

    // GetNodeInfo and CreateObject for every node of the host that has no node layer of
    // this module yet, in the host's node order. Returns the number of failures.
    int CreateNodeLayers();
    // For one node; the CreateObject result.
    std::int32_t CreateNodeLayer(SimNode& node);
    const std::vector<NodeLayerRecord>& NodeLayers() const { return layers_; }

    // Resets the simulation to time 0 (dropping anything scheduled before), then runs the
    // start of a measurement; schedule scenario steps after it, before Run.
    MeasurementResult BeginMeasurement();
    // Runs the simulation to end unless the measurement was aborted; events run.
    std::uint64_t Run(SimTime end);
    void EndMeasurement();
    bool MeasurementRunning() const { return running_; }
    // BeginMeasurement, Run(end), EndMeasurement.
    MeasurementResult RunMeasurement(SimTime end);

    // Calls the module's script function name as node's script. The arguments must match
    // the table's parameters in number and kind (scalar for depth 0, address for depth 1).
    ScriptCallResult CallScriptFunction(SimNode& node, std::string_view name,
                                        std::span<const ScriptCallArg> args);

    // Ends a running measurement, then ReleaseObject for every node layer.
    void ReleaseNodeLayers();
    // ReleaseNodeLayers, TeskReleaseModuleApi and unloading. Safe to call twice.
    void Unload();

  private:
    bool OffersNlServices() const;
    std::vector<NlServiceApiEntry> ServiceApis() const;

    SimHost& host_;
    std::unique_ptr<ModuleLibrary> library_;
    TeskModuleApi* module_ = nullptr;
    std::int32_t requiredMajor_ = 0;
    std::int32_t requiredMinor_ = 0;
    std::string versionText_;
    std::vector<NodeLayerRecord> layers_;
    MeasurementResult current_;
    bool running_ = false;
};

}  // namespace kavrel::sim
