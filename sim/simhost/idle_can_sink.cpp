/*
 * Provides one stateless sink that ignores each frame and reports 0; it has static storage, so
 * callers share it and must not delete it.
 */
#include "sim/simhost/idle_can_sink.h"

namespace kavrel::sim {

namespace {
class IdleSink final : public TeskOnCanMessage {
  public:
    std::int32_t OnCanMessage(std::int64_t, std::uint32_t, std::uint8_t, std::uint32_t,
                              std::uint32_t, std::uint8_t, const std::uint8_t*) override {
        return 0;
    }
};
IdleSink idleSink;
}  // namespace

TeskOnCanMessage* IdleCanSink() {
    return &idleSink;
}

}  // namespace kavrel::sim
