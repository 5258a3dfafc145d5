// Node layers on the simulation host, in process: the module obtained through its entry
// points, one node layer per simulated node created by the module, and measurements run
// in the host's order (module init; RegisterServices and AcquireServices of every node;
// InitMeasurement of every node, then StartMeasurement of every node; ... StopMeasurement
// and EndMeasurement of every node; ReleaseServices and UnregisterServices; module end).
// Node layers are released before the host goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/vnm_module_api.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/sim_host.h"

namespace nodelayer_test {

using kavrel::sim::CanFrame;
using kavrel::sim::ScriptArgs;
using kavrel::sim::SimHost;
using kavrel::sim::SimNode;
using kavrel::sim::SimTime;

// NM times of a network in milliseconds (database attributes).
struct NmTimesMs {
    std::uint32_t cycle;
    std::uint32_t timeout;
    std::uint32_t waitBusSleep;
    std::uint32_t repeatMessage;
};

// Short times, so that tests pass through whole state sequences quickly.
constexpr NmTimesMs kShortTimes{100, 300, 200, 400};

constexpr std::uint32_t kBaseAddress = 0x400;

// Every call of a node's script callbacks, as "Name(arg,...)"; arrays as "{b0 b1 ...}"
// with their elements in hexadecimal. Scalars D and W unsigned, L signed.
class ScriptLog {
  public:
    using Action = std::function<void(const ScriptArgs&)>;

    // host (for the time of each call) must outlive the log's callbacks.
    explicit ScriptLog(SimHost& host) : host_(host) {}

    // Defines the callback name with params ("DDLB[]") on node; action runs after the
    // call has been recorded.
    void Define(SimNode& node, const std::string& name, std::string_view params,
                Action action = {});
    // All nine NM callbacks with their exact signatures.
    void DefineAll(SimNode& node);

    std::vector<std::string> calls;
    std::vector<std::int64_t> timesNs;

  private:
    SimHost& host_;
};

// Every frame that ends on a bus.
class FrameLog final : public kavrel::sim::CanFrameListener {
  public:
    struct Frame {
        std::int64_t endNs;
        std::uint32_t id;
        std::vector<std::uint8_t> data;
        std::string sender;
    };
    void OnFrame(const kavrel::sim::CanFrameEvent& event) override;
    std::vector<Frame> frames;
};

class NodeLayerTest : public ::testing::Test {
  protected:
    NodeLayerTest();
    ~NodeLayerTest() override;

    // NM range and times of the network of bus.
    void DefineNetwork(const std::string& bus, std::uint32_t messageCount = 32,
                       const NmTimesMs& times = kShortTimes);
    // A node with its NM node identifier attribute.
    SimNode& AddNmNode(const std::string& name, const std::string& bus, std::uint32_t nodeId,
                       bool withIl = false, bool ilActive = true);
    // CreateObject for node, bound to it as the host does.
    VNMNodeLayerApi& CreateNodeLayer(SimNode& node);
    VNMNodeLayerApi& LayerOf(const SimNode& node);
    // ReleaseObject for node's layer now, whatever its measurement state; the host then
    // forgets the layer's service registrations.
    void ReleaseNodeLayer(SimNode& node);

    // The host's measurement start, for every node layer; results by node name.
    void BeginMeasurement();
    // The host's measurement end; the registry is empty afterwards.
    void EndMeasurement();
    void RunUntilMs(std::int64_t ms) { host.RunUntil(SimTime::Ms(ms)); }
    // Runs f as node's script (current node = node).
    template <typename F>
    decltype(auto) AsScriptOf(SimNode& node, F&& f) {
        return host.RunAsNode(node, std::forward<F>(f));
    }
    // A frame from outside every node on bus.
    void Inject(const std::string& bus, std::uint32_t id, std::vector<std::uint8_t> data);

    std::vector<std::string> Lines();
    std::int32_t StateOf(const SimNode& node);

    SimHost host;
    VNMModuleApi* module = nullptr;
    // Applied after the module's measurement init has read the INI defaults.
    std::optional<std::uint32_t> iniIlSleepTime;
    std::optional<std::uint32_t> iniCycleTime;
    std::map<std::string, std::int32_t> initResults;
    std::map<std::string, std::int32_t> startResults;

  private:
    struct Layer {
        SimNode* node;
        TeskNodeLayerApi* layer;
    };
    std::vector<Layer> layers_;
    bool running_ = false;
};

}  // namespace nodelayer_test
