// The only source of randomness of a run: splitmix64 from a declared seed, with its
// distribution written out here, so that a seed gives the same draws with every compiler
// and standard library (std::uniform_int_distribution is not portable). A sweep's jitter
// and the faults' probabilities draw from it.
#pragma once

#include <cstdint>

namespace kavrel::sim {

class SeededRandom {
  public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // True with probability p (0 to 1): one draw, its top 53 bits against p scaled to them.
    bool Chance(double p) {
        const std::uint64_t draw = Next() >> 11;
        return static_cast<double>(draw) < p * 9007199254740992.0;  // 2^53
    }

    // Uniform in [low, high] (low <= high), without modulo bias: draws above the largest
    // multiple of the span are drawn again.
    std::int64_t Uniform(std::int64_t low, std::int64_t high) {
        const std::uint64_t span =
            static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
        if (span == 0) {  // the whole 64-bit range
            return static_cast<std::int64_t>(Next());
        }
        const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
        std::uint64_t draw = Next();
        while (draw > limit) {
            draw = Next();
        }
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + draw % span);
    }

  private:
    std::uint64_t state_;
};

}  // namespace kavrel::sim
