// Simulation time: a signed 64-bit count of nanoseconds since the start of the measurement.
// No floating point and no wall clock anywhere in the core.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace kavrel::sim {

class SimTime {
  public:
    constexpr SimTime() = default;

    static constexpr SimTime Ns(std::int64_t ns) { return SimTime(ns); }
    static constexpr SimTime Us(std::int64_t us) { return SimTime(us * 1'000); }
    static constexpr SimTime Ms(std::int64_t ms) { return SimTime(ms * 1'000'000); }
    static constexpr SimTime S(std::int64_t s) { return SimTime(s * 1'000'000'000); }
    static constexpr SimTime Zero() { return SimTime(0); }
    // The latest representable time; used as "never".
    static constexpr SimTime Max() { return SimTime(std::numeric_limits<std::int64_t>::max()); }

    constexpr std::int64_t ToNs() const { return ns_; }

    constexpr auto operator<=>(const SimTime&) const = default;

    constexpr SimTime operator+(SimTime other) const { return SimTime(ns_ + other.ns_); }
    constexpr SimTime operator-(SimTime other) const { return SimTime(ns_ - other.ns_); }
    constexpr SimTime& operator+=(SimTime other) {
        ns_ += other.ns_;
        return *this;
    }
    constexpr SimTime& operator-=(SimTime other) {
        ns_ -= other.ns_;
        return *this;
    }
    constexpr SimTime operator*(std::int64_t factor) const { return SimTime(ns_ * factor); }

    // now + delay without wrapping past Max (a huge delay means "never" in practice).
    constexpr SimTime SaturatingAdd(SimTime delay) const {
        if (delay.ns_ > 0 && ns_ > std::numeric_limits<std::int64_t>::max() - delay.ns_) {
            return Max();
        }
        return SimTime(ns_ + delay.ns_);
    }

  private:
    constexpr explicit SimTime(std::int64_t ns) : ns_(ns) {}
    std::int64_t ns_ = 0;
};

}  // namespace kavrel::sim
