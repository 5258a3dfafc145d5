#include "nodelayer/nm_process_defaults.h"

namespace {
NmProcessDefaults processDefaults{};
}

NmProcessDefaults& NmDefaults() {
    return processDefaults;
}
