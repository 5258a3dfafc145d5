#include "protocol/nm_defaults.h"

namespace {
NmProcessDefaults processDefaults{};
}

NmProcessDefaults& NmDefaults() {
    return processDefaults;
}
