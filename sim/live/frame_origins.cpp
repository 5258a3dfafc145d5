#include "sim/live/frame_origins.h"

#include <algorithm>

namespace kavrel::live {

bool SameFrame(const sim::CanFrame& a, const sim::CanFrame& b) {
    return a.id == b.id && a.extended == b.extended && a.dlc == b.dlc &&
           std::equal(a.data.begin(), a.data.begin() + a.dlc, b.data.begin());
}

void FrameOrigins::Sent(int bus, Origin origin, const sim::CanFrame& frame) {
    if (bus < 0) {
        return;
    }
    if (static_cast<std::size_t>(bus) >= buses_.size()) {
        buses_.resize(static_cast<std::size_t>(bus) + 1);
    }
    buses_[static_cast<std::size_t>(bus)].push_back(Record{origin, frame});
    waiting_[origin]++;
}

std::optional<Origin> FrameOrigins::Delivered(int bus, const sim::CanFrame& frame) {
    if (bus < 0 || static_cast<std::size_t>(bus) >= buses_.size()) {
        return std::nullopt;
    }
    std::deque<Record>& records = buses_[static_cast<std::size_t>(bus)];
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const Record& r) { return SameFrame(r.frame, frame); });
    if (it == records.end()) {
        return std::nullopt;
    }
    const Origin origin = it->origin;
    records.erase(it);
    if (auto w = waiting_.find(origin); w != waiting_.end() && --w->second == 0) {
        waiting_.erase(w);
    }
    return origin;
}

std::size_t FrameOrigins::Waiting(Origin origin) const {
    const auto it = waiting_.find(origin);
    return it == waiting_.end() ? 0 : it->second;
}

}  // namespace kavrel::live
