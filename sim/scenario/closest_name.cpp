#include "sim/scenario/closest_name.h"

#include <algorithm>
#include <vector>

#include "sim/core/ascii_lower.h"

namespace kavrel::scenario {

namespace {

// Short names get one edit: two edits in five letters make most names look alike.
std::size_t AllowedEdits(std::string_view name) {
    return name.size() <= 8 ? 1 : 2;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the distance table: the one before the previous is needed for swaps.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] =
                std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::optional<std::string> ClosestName(std::string_view written,
                                       std::span<const std::string_view> names) {
    const std::string lowered = sim::AsciiLower(written);
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    bool tie = false;
    for (std::string_view name : names) {
        if (name == written) {
            return std::nullopt;
        }
        const std::size_t distance = EditDistance(lowered, sim::AsciiLower(name));
        if (distance > AllowedEdits(name)) {
            continue;
        }
        if (!best || distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance && name != *best) {
            tie = true;
        }
    }
    if (!best || tie) {
        return std::nullopt;
    }
    return std::string(*best);
}

std::string DidYouMean(std::string_view written, std::span<const std::string_view> names) {
    std::optional<std::string> name = ClosestName(written, names);
    return name ? "; did you mean " + *name + "?" : std::string();
}

}  // namespace kavrel::scenario
