// The check of a scenario's network before anything runs or is written: for every NM node
// what the module will need (the NM range from base address and message count, a node
// identifier inside it, no identifier twice, times the module can hold, a name it can
// take), and for every node that sends its database messages ("frames: database") that
// those messages can be sent. Each problem is one line naming the bus, the node and the
// attribute, and how to supply it: in the database or in the scenario's nm section.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/runner/nm_configuration.h"
#include "sim/scenario/scenario.h"

namespace kavrel::runner {

struct PreflightResult {
    std::vector<std::string> problems;               // each "file:line: bus B, node N: ..."
    std::vector<std::string> warnings;               // the same form; they do not stop the run
    std::vector<BusNmConfiguration> configurations;  // by scenario bus index
};

PreflightResult CheckBeforeRun(const scenario::Scenario& scenario);

// The problems of a refused network; what() holds them one per line.
class PreflightError : public std::runtime_error {
  public:
    explicit PreflightError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    std::vector<std::string> problems_;
};

}  // namespace kavrel::runner
