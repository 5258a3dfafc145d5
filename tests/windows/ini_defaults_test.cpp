// The nine INI defaults as the real Kavrel.dll reads them from a Kavrel.INI beside itself
// (its own path from GetModuleFileNameA, the values from GetPrivateProfileIntA), observed
// from outside the DLL the way a host can: Nm_GetDLLInfo called from a node's script for
// the times and features, the node's NM PDU on the bus for the PDU layout, and the moment
// the idle interaction layer releases the network for the IL sleep time.
//
// The network defines only the NM range and the node identifier, so every time and
// feature comes from the INI defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/simhost/measurement_driver.h"
#include "sim/simhost/sim_host.h"
#include "tests/windows/dll_directory.h"

namespace kavrel::wintest {
namespace {

using sim::ScriptCallArg;
using sim::SimTime;

constexpr std::int32_t kNormalOperation = 4;
constexpr std::int32_t kReadySleep = 3;
constexpr std::uint32_t kNodeId = 5;

struct FrameRecorder final : sim::CanFrameListener {
    std::vector<sim::CanFrame> frames;
    void OnFrame(const sim::CanFrameEvent& event) override { frames.push_back(event.frame); }
};

// One node, Gateway, on CAN1 (NM range 0x400, 32 messages, node identifier 5) with an
// idle interaction layer, driven by the simulation host's measurement driver on the DLL.
class GatewayHost {
  public:
    explicit GatewayHost(const std::string& dllPath) {
        node_ = &host_.AddNode("Gateway", "CAN1", {.withIl = true, .ilActive = false});
        host_.Attributes().SetNetworkAttribute("CAN1", "NmAsrBaseAddress", 0x400);
        host_.Attributes().SetNetworkAttribute("CAN1", "NmAsrMessageCount", 32);
        host_.Attributes().SetNodeAttribute("CAN1", "Gateway", "NmAsrNodeIdentifier", kNodeId);
        host_.FindBus("CAN1")->AddListener(&recorder_);
        loaded_ = driver_.Load(dllPath, &error_) && driver_.CreateNodeLayers() == 0;
    }
    ~GatewayHost() { driver_.Unload(); }

    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }

    // Module and node measurement init and start; success when every step returned 0.
    ::testing::AssertionResult Begin() {
        recorder_.frames.clear();
        const sim::MeasurementResult r = driver_.BeginMeasurement();
        bool ok = r.moduleInit == 0 && !r.aborted && r.init.size() == 1 && r.start.size() == 1;
        std::string steps = "module init " + std::to_string(r.moduleInit);
        for (const auto& [name, list] :
             {std::pair{"acquire", &r.acquireServices}, std::pair{"init", &r.init},
              std::pair{"start", &r.start}}) {
            for (const sim::NodeResult& n : *list) {
                ok = ok && n.result == 0;
                steps += std::string(", ") + name + " " + std::to_string(n.result);
            }
        }
        if (ok) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure() << steps;
        for (const std::string& m : Messages()) {
            failure << "\n  " << m;
        }
        return failure;
    }
    void RunTo(std::int64_t ms) { driver_.Run(SimTime::Ms(ms)); }
    void End() { driver_.EndMeasurement(); }

    std::uint32_t DllInfo(std::uint32_t selector) {
        const ScriptCallArg args[] = {ScriptCallArg::Scalar(selector)};
        return static_cast<std::uint32_t>(Call("Nm_GetDLLInfo", args));
    }
    std::int32_t State() { return Call("Nm_GetState", {}); }
    std::optional<sim::CanFrame> FirstFrame() const {
        if (recorder_.frames.empty()) {
            return std::nullopt;
        }
        return recorder_.frames.front();
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const auto& line : host_.Messages().Lines()) {
            texts.push_back(line.text);
        }
        return texts;
    }

  private:
    std::int32_t Call(const char* name, std::span<const ScriptCallArg> args) {
        const sim::ScriptCallResult r = driver_.CallScriptFunction(*node_, name, args);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }

    sim::SimHost host_;
    sim::SimNode* node_ = nullptr;
    sim::MeasurementDriver driver_{host_};
    FrameRecorder recorder_;
    std::string error_;
    bool loaded_ = false;
};

struct IniCase {
    const char* name;
    std::optional<std::string> ini;  // nullopt: no Kavrel.INI beside the DLL
    std::uint32_t cycle, timeout, waitBusSleep, remoteSleepInd, repeatMessage;
    std::uint32_t busLoadReduction, immediateRestart;
    std::uint8_t pduLength, nidPosition;
    std::int64_t ilSleepMs;
};

const IniCase kCases[] = {
    {"NoFileGivesTheBuiltInValues", std::nullopt, 640, 2000, 1500, 1350, 3200, 0, 0, 8, 0, 4000},
    {"EveryDefaultFromTheFile",
     "[TIMER]\r\n"
     "CANNM_MSG_CYCLE_TIME=500\r\n"
     "NM_TIMEOUT_TIME=1700\r\n"
     "NM_WAIT_BUS_SLEEP_TIME=1200\r\n"
     "NM_REMOTE_SLEEP_IND_TIME=900\r\n"
     "NM_REPEAT_MESSAGE_TIME=1000\r\n"
     "T_SLEEPTIME=2500\r\n"
     "[FEATURES]\r\n"
     "NM_BUS_LOAD_REDUCTION_ENABLED=1\r\n"
     "NM_IMMEDIATE_RESTART_ENABLED=1\r\n"
     "NM_PDU_LENGTH=6\r\n"
     "NM_PDU_NID_POSITION=2\r\n"
     "NM_PDU_CBV_POSITION=0\r\n",
     500, 1700, 1200, 900, 1000, 1, 1, 6, 2, 2500},
};

class IniDefaults : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniDefaults, SeenThroughTheRealDll) {
    const IniCase& c = GetParam();
    DllDirectory dir;
    ASSERT_TRUE(dir.Ready());
    if (c.ini) {
        ASSERT_TRUE(dir.WriteIni(*c.ini));
    }
    GatewayHost gateway(dir.DllPath());
    ASSERT_TRUE(gateway.Loaded()) << gateway.Error();
    ASSERT_TRUE(gateway.Begin());

    EXPECT_EQ(gateway.DllInfo(19), c.cycle);
    EXPECT_EQ(gateway.DllInfo(21), c.timeout);
    EXPECT_EQ(gateway.DllInfo(23), c.waitBusSleep);
    EXPECT_EQ(gateway.DllInfo(32), c.remoteSleepInd);
    EXPECT_EQ(gateway.DllInfo(22), c.repeatMessage);
    EXPECT_EQ(gateway.DllInfo(48), c.busLoadReduction);
    EXPECT_EQ(gateway.DllInfo(49), c.immediateRestart);

    // The node requested the network at measurement start; its first NM PDU (within two
    // cycles: bus load reduction delays it by one) shows the layout: length and the
    // position of the node identifier.
    gateway.RunTo(2 * c.cycle);
    const std::optional<sim::CanFrame> pdu = gateway.FirstFrame();
    ASSERT_TRUE(pdu.has_value());
    EXPECT_EQ(pdu->id, 0x400 + kNodeId);
    EXPECT_EQ(pdu->dlc, c.pduLength);
    EXPECT_EQ(pdu->data[c.nidPosition], kNodeId);

    // The idle interaction layer releases the network when the IL sleep time has passed
    // since the start: Normal Operation (after the repeat-message time) just before,
    // Ready Sleep just after.
    gateway.RunTo(c.ilSleepMs - 10);
    EXPECT_EQ(gateway.State(), kNormalOperation);
    gateway.RunTo(c.ilSleepMs + 10);
    EXPECT_EQ(gateway.State(), kReadySleep);

    EXPECT_EQ(gateway.Messages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(KavrelIni, IniDefaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each measurement init reads the file anew: a changed value takes effect, and a key that
// has gone gives its built-in value, not the one read before.
TEST(KavrelIniFile, ChangedBetweenMeasurementsTakesEffectAtTheNextInit) {
    DllDirectory dir;
    ASSERT_TRUE(dir.Ready());
    ASSERT_TRUE(dir.WriteIni("[TIMER]\r\nCANNM_MSG_CYCLE_TIME=500\r\nNM_TIMEOUT_TIME=1700\r\n"));
    GatewayHost gateway(dir.DllPath());
    ASSERT_TRUE(gateway.Loaded()) << gateway.Error();

    ASSERT_TRUE(gateway.Begin());
    EXPECT_EQ(gateway.DllInfo(19), 500u);
    EXPECT_EQ(gateway.DllInfo(21), 1700u);
    gateway.RunTo(1000);
    gateway.End();

    ASSERT_TRUE(dir.WriteIni("[TIMER]\r\nCANNM_MSG_CYCLE_TIME=700\r\n"));
    ASSERT_TRUE(gateway.Begin());
    EXPECT_EQ(gateway.DllInfo(19), 700u);
    EXPECT_EQ(gateway.DllInfo(21), 2000u);
    gateway.End();

    dir.RemoveIni();
    ASSERT_TRUE(gateway.Begin());
    EXPECT_EQ(gateway.DllInfo(19), 640u);
}

}  // namespace
}  // namespace kavrel::wintest
