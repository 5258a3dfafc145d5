// A node's interaction layer (IL) as the host offers it: the node-layer service
// "ILControlAndEventService", version 1.
//
// The model: IlStart and IlStop switch the node's application frames on and off (a list of
// periodic frames, each with a period and an offset from IlStart); the activity (IlIsActive)
// is a configured state that a test or scenario sets. Events go to the observers: event 0
// (the IL needs the network) and event 1 (the activity changed) are raised by a test or a
// scenario; SetActive raises event 1 when the state changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/tesk_nl_service.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/scheduler.h"

namespace kavrel::sim {

inline constexpr const char* kIlServiceName = "ILControlAndEventService";
constexpr std::int32_t kIlServiceVersion = 1;
constexpr std::int32_t kIlEventNeedsNetwork = 0;
constexpr std::int32_t kIlEventActivityChanged = 1;

// Hears the calls that switch the IL on and off ("IlStart", "IlStop"), and the changes of
// its activity (before the observers are told), for traces.
class IlCallListener {
  public:
    virtual void OnIlCall(std::string_view what) = 0;
    virtual void OnIlActivity(bool /*active*/) {}

  protected:
    ~IlCallListener() = default;
};

struct IlPeriodicFrame {
    CanFrame frame;
    SimTime period;  // greater than 0; a frame with period 0 is sent once per IlStart
    SimTime offset;  // delay of the first frame after IlStart
};

class IlService final : public TeskNLSIfIL {
  public:
    // scheduler and bus must outlive the service; member is the node on the bus.
    IlService(Scheduler& scheduler, CanBus& bus, BusMemberId member);
    ~IlService();
    IlService(const IlService&) = delete;
    IlService& operator=(const IlService&) = delete;

    const char* GetServiceName() override { return kIlServiceName; }
    const char* GetServiceVersion() override { return "1"; }
    const char* GetInterfaceName() override { return "TeskNLSIfIL"; }
    std::int32_t GetInterfaceVersion() override { return kIlServiceVersion; }

    // Each returns 0. Starting a started IL or stopping a stopped one changes nothing.
    std::int32_t IlStop() override;
    std::int32_t IlStart() override;
    std::int32_t IlIsActive() override { return active_ ? 1 : 0; }
    // 1 for a null observer; an observer added twice is told once.
    std::int32_t AddObserver(TeskNLSIfILObserver* observer) override;
    // 1 for an observer that was not added.
    std::int32_t RemoveObserver(TeskNLSIfILObserver* observer) override;

    // Test and scenario side.
    void AddPeriodicFrame(const IlPeriodicFrame& frame);
    void SetActive(bool active, bool notify = true);
    void RaiseEvent(std::int32_t event);
    bool Started() const { return started_; }
    bool Active() const { return active_; }
    std::size_t ObserverCount() const { return observers_.size(); }
    std::uint32_t StartCalls() const { return startCalls_; }
    std::uint32_t StopCalls() const { return stopCalls_; }
    // listener (not owned; null for none) hears every IlStart and IlStop, and every change
    // of the activity, from now on.
    void SetCallListener(IlCallListener* listener) { callListener_ = listener; }
    // Back to stopped, with the counters at 0 (measurement start). Observers and frames stay.
    void Reset();

  private:
    class Sender;

    Scheduler& scheduler_;
    CanBus& bus_;
    BusMemberId member_;
    std::vector<std::unique_ptr<Sender>> senders_;
    std::vector<TeskNLSIfILObserver*> observers_;
    IlCallListener* callListener_ = nullptr;
    bool started_ = false;
    bool active_ = true;
    std::uint32_t startCalls_ = 0;
    std::uint32_t stopCalls_ = 0;
};

}  // namespace kavrel::sim
