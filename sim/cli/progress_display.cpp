#include "sim/cli/progress_display.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "sim/core/units.h"

namespace kavrel::cli {

namespace {

constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(200);
constexpr int kLineWidth = 72;

// A run time in whole units for the progress line ("12min", "2.5s").
std::string Rounded(std::int64_t ns) {
    constexpr std::int64_t kMs = 1'000'000;
    return sim::FormatDuration(ns / (100 * kMs) * (100 * kMs));
}

}  // namespace

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressDisplay::ProgressDisplay(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

void ProgressDisplay::Update(std::int64_t nowNs, std::int64_t endNs) {
    if (!enabled_ || endNs <= 0) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - start_ < kQuietPeriod || (shown_ && now - lastShown_ < kRefresh)) {
        return;
    }
    const double wall = std::chrono::duration<double>(now - start_).count();
    const int percent = static_cast<int>(nowNs * 100 / endNs);
    std::fprintf(stderr, "\rkavrel-sim: %3d%%  %s of %s simulated in %.0f s", percent,
                 Rounded(nowNs).c_str(), sim::FormatDuration(endNs).c_str(), wall);
    std::fflush(stderr);
    shown_ = true;
    lastShown_ = now;
}

void ProgressDisplay::Clear() {
    if (shown_) {
        std::fprintf(stderr, "\r%*s\r", kLineWidth, "");
        std::fflush(stderr);
        shown_ = false;
    }
}

}  // namespace kavrel::cli
