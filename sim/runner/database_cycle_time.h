// The cycle time of a database message (GenMsgCycleTime, in ms), as the interaction layer
// sends it and the pre-flight check judges it: one reading of the attribute for both, so
// that what the check accepts is what the run sends.
#pragma once

#include "sim/database/network_database.h"

namespace kavrel::runner {

inline constexpr const char* kCycleTimeAttribute = "GenMsgCycleTime";

enum class CycleTimeKind {
    None,        // no attribute, a text value or 0: the message is not sent cyclically
    OutOfRange,  // outside 0.1 ms (the shortest frame period) to 4294967295 ms
    Cyclic,
};

struct DatabaseCycleTime {
    CycleTimeKind kind = CycleTimeKind::None;
    double ms = 0;  // the value as written
    int line = 0;   // where the value stands in the file; 0 when only a default gives it
};

DatabaseCycleTime CycleTimeOf(const database::Message& message);

}  // namespace kavrel::runner
