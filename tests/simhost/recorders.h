// Small recording sinks for the simulation-host tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/tesk_can.h"
#include "host/tesk_module.h"
#include "host/tesk_nl_service.h"
#include "host/tesk_timer.h"
#include "sim/simhost/can_bus.h"

namespace kavrel::sim::test {

// Owns a copy of the payload, so a recorded frame stays readable after the callback's data pointer
// is gone.
struct ReceivedFrame {
    std::int64_t timeNs;
    std::uint8_t direction;
    std::uint32_t id;
    std::uint8_t dlc;
    std::vector<std::uint8_t> data;
};

class CanRecorder final : public TeskOnCanMessage {
  public:
    // The two unnamed parameters are not recorded, so a test can't check them through this sink.
    std::int32_t OnCanMessage(std::int64_t timeNs, std::uint32_t, std::uint8_t direction,
                              std::uint32_t canId, std::uint32_t, std::uint8_t dlc,
                              const std::uint8_t* data) override {
        // Takes dlc as the byte count, so data must point to at least dlc readable bytes; a dlc of
        // 0 gives an empty vector.
        frames.push_back(ReceivedFrame{timeNs, direction, canId, dlc,
                                       std::vector<std::uint8_t>(data, data + dlc)});
        return 0;
    }
    std::vector<ReceivedFrame> frames;
};

class FrameRecorder final : public CanFrameListener {
  public:
    void OnFrame(const CanFrameEvent& e) override {
        // The values must follow the field order of Event: start and end have the same type, so
        // swapping them would still compile.
        events.push_back(Event{e.start.ToNs(), e.end.ToNs(), std::string(e.bus), e.frame.HostId(),
                               std::string(e.senderName), e.bits.total});
    }
    struct Event {
        std::int64_t startNs;
        std::int64_t endNs;
        std::string bus;
        std::uint32_t id;
        std::string sender;
        std::uint32_t bits;
        // Memberwise equality lets a test compare whole event vectors with ==.
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

class TimerRecorder final : public TeskOnTimerSink {
  public:
    std::int32_t OnTimerEvent(std::int64_t nowNs) override {
        // Stored before onFire runs, so a callback that reads times already finds the current
        // firing there.
        times.push_back(nowNs);
        // Calling an empty std::function throws, so an unset callback is skipped.
        if (onFire) {
            onFire(nowNs);
        }
        return 0;
    }
    std::vector<std::int64_t> times;
    std::function<void(std::int64_t)> onFire;
};

class IlObserverRecorder final : public TeskNLSIfIL::TeskNLSIfILObserver {
  public:
    // Events are kept in order of arrival, repeats included, so an unwanted duplicate notification
    // shows up in a comparison.
    void OnIlEvent(std::int32_t event) override { events.push_back(event); }
    std::vector<std::int32_t> events;
};

// Module and node layer that do nothing: identities for node-layer bindings.
class StubModule final : public TeskModuleApi {
  public:
    std::int32_t Init() override { return 0; }
    std::int32_t GetVersionText(char*, std::int32_t) override { return 0; }
    std::int32_t GetModuleFileAndVersion(char*, std::uint32_t, char*, std::int32_t) override {
        return 0;
    }
    std::int32_t GetNodeInfo(const char*, char*, std::int32_t, char*, std::int32_t) override {
        return 0;
    }
    // Returns nonzero and leaves the out pointer unwritten, so callers get no node layer from this
    // stub.
    std::int32_t CreateObject(TeskNodeLayerApi**, TeskNode*, std::int32_t, std::int32_t) override {
        return 3;
    }
    std::int32_t ReleaseObject(TeskNodeLayerApi*) override { return 0; }
    std::int32_t InitMeasurement() override { return 0; }
    std::int32_t EndMeasurement() override { return 0; }
};

class StubNodeLayer final : public TeskNodeLayerApi {
  public:
    // Reports 0 without writing the out pointer; the caller's variable keeps its earlier value.
    std::int32_t GetNode(TeskNode**) override { return 0; }
    std::int32_t InitMeasurement() override { return 0; }
    std::int32_t StartMeasurement() override { return 0; }
    std::int32_t StopMeasurement() override { return 0; }
    std::int32_t EndMeasurement() override { return 0; }
    // Frees nothing, so a stub can live on the stack of the test that binds it.
    void Destroy(std::uint32_t) override {}
    std::int32_t QueryNodeLayerFlag() override { return 1; }
};

}  // namespace kavrel::sim::test
