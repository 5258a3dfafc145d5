// The NM PDU layout a run's module uses, worked out the way the module does it from the
// FEATURES section of the Kavrel.INI beside the library it loads (NM_PDU_LENGTH,
// NM_PDU_NID_POSITION, NM_PDU_CBV_POSITION with their built-in values, read by the
// module's INI rules: common/), so that the outputs can decode the NM PDUs they show.
#pragma once

#include <filesystem>
#include <string_view>

#include "sim/output/trace_listener.h"

namespace kavrel::runner {

// From INI text: low 8 bits of each value, the length at most 8, the user data after the
// last present position; node-id and CBV positions present and equal give the default.
output::PduLayout PduLayoutOfIni(std::string_view iniText);

// From the Kavrel.INI in the directory of library; the default layout without one.
output::PduLayout PduLayoutBeside(const std::filesystem::path& library);

}  // namespace kavrel::runner
