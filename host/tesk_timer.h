// Host timers: one-shot, armed relative to the current simulation time.
#pragma once

#include "host/tesk_types.h"

class TeskOnTimerSink {
  public:
    // The timer fired at nowNs. Result ignored by the host.
    virtual std::int32_t OnTimerEvent(std::int64_t nowNs) = 0;

  protected:
    ~TeskOnTimerSink() = default;
};

class TeskTimer {
  public:
    // 0: the sink told when the timer fires (replaces an earlier one).
    virtual std::int32_t SetSink(TeskOnTimerSink* sink) = 0;
    virtual std::int32_t ReservedSlot1() { return 0; }
    // 2: fires once, delayNs from now; 0 fires after the current event. Re-arming an
    // armed timer moves its expiry.
    virtual std::int32_t Arm(std::int64_t delayNs) = 0;
    // 3: removes a pending expiry; harmless on an idle timer.
    virtual std::int32_t Cancel() = 0;

  protected:
    ~TeskTimer() = default;
};
