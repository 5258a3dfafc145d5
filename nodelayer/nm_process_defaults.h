// The process-wide NM defaults the node layers build their protocol configurations from.
// All zero until the module's measurement init fills them from the INI file; read by the
// node layer when it creates a node's protocol and by the module's script functions.
#pragma once

#include "protocol/nm_defaults.h"

// The one record of the process (zero-initialised at load).
NmProcessDefaults& NmDefaults();
