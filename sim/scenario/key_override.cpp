#include "sim/scenario/key_override.h"

#include <string>
#include <vector>

namespace kavrel::scenario {

namespace {

struct Step {
    std::string key;  // a map key, or empty for an index
    std::size_t index = 0;
};

// "nodes.Door.actions[0].at" -> nodes, Door, actions, [0], at; empty on a malformed path.
std::vector<Step> SplitPath(const std::string& path) {
    std::vector<Step> steps;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string::npos || close == i + 1) {
                return {};
            }
            std::size_t index = 0;
            for (std::size_t d = i + 1; d < close; ++d) {
                if (path[d] < '0' || path[d] > '9' || index > 1'000'000) {
                    return {};
                }
                index = index * 10 + static_cast<std::size_t>(path[d] - '0');
            }
            steps.push_back(Step{"", index});
            i = close + 1;
            if (i < path.size() && path[i] == '.') {
                ++i;
                if (i == path.size()) {
                    return {};
                }
            }
            continue;
        }
        const std::size_t end = path.find_first_of(".[", i);
        const std::string key = path.substr(i, end == std::string::npos ? end : end - i);
        if (key.empty()) {
            return {};
        }
        steps.push_back(Step{key, 0});
        i = end == std::string::npos ? path.size() : end;
        if (i < path.size() && path[i] == '.') {
            ++i;
            if (i == path.size()) {
                return {};
            }
        }
    }
    return steps;
}

}  // namespace

void ApplyKeyOverride(const YamlFields& fields, YAML::Node& root, const KeyOverride& change) {
    const std::vector<Step> steps = SplitPath(change.path);
    if (steps.empty()) {
        fields.FailAtLine(change.line, "sweep", "malformed key path '" + change.path + "'");
    }
    // yaml-cpp's operator[] would add missing keys; only existing nodes are followed.
    YAML::Node at = root;
    for (const Step& step : steps) {
        YAML::Node next;
        bool found = false;
        if (step.key.empty()) {
            if (at.IsSequence() && step.index < at.size()) {
                next = at[step.index];
                found = true;
            }
        } else if (at.IsMap()) {
            for (auto entry : at) {
                if (entry.first.IsScalar() && entry.first.Scalar() == step.key) {
                    next = entry.second;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            fields.FailAtLine(change.line, "sweep",
                              "key path '" + change.path + "' names nothing in the scenario");
        }
        at.reset(next);
    }
    if (!at.IsScalar()) {
        fields.FailAtLine(change.line, "sweep",
                          "key path '" + change.path + "' names a map or a list, not a value");
    }
    at = change.value;
}

}  // namespace kavrel::scenario
