// A sweep's randomness is the simulator's one seeded generator (sim/core/seeded_random.h).
#pragma once

#include "sim/core/seeded_random.h"

namespace kavrel::campaign {

using SeededRandom = sim::SeededRandom;

}  // namespace kavrel::campaign
