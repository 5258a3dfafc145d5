#include "sim/runner/pdu_layout.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ini_text.h"
#include "common/nm_ini_defaults.h"

namespace kavrel::runner {

namespace {

// The FEATURES value of key as the module reads it (common/ini_text.h), built-in value
// and all.
std::uint32_t Feature(std::string_view ini, NmIniKey key) {
    const NmIniDefault& entry = NmIniDefaultOf(key);
    return ReadIniIntFromText(ini, entry.section, entry.key, entry.builtIn);
}

}  // namespace

output::PduLayout PduLayoutOfIni(std::string_view iniText) {
    output::PduLayout layout;
    layout.length = static_cast<std::uint8_t>(Feature(iniText, NmIniKey::PduLength));
    layout.nidPosition = static_cast<std::uint8_t>(Feature(iniText, NmIniKey::PduNidPosition));
    layout.cbvPosition = static_cast<std::uint8_t>(Feature(iniText, NmIniKey::PduCbvPosition));
    layout.length = std::min<std::uint8_t>(layout.length, 8);
    const bool nid = layout.HasNodeId();
    const bool cbv = layout.HasCbv();
    if (nid && cbv && layout.nidPosition == layout.cbvPosition) {
        return output::PduLayout{};  // the module falls back to the default too
    }
    int last = -1;
    if (nid) {
        last = layout.nidPosition;
    }
    if (cbv) {
        last = std::max<int>(last, layout.cbvPosition);
    }
    layout.userDataStart = static_cast<std::uint8_t>(last + 1);
    return layout;
}

output::PduLayout PduLayoutBeside(const std::filesystem::path& library) {
    std::ifstream in(library.parent_path() / "Kavrel.INI", std::ios::binary);
    if (!in) {
        return output::PduLayout{};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return PduLayoutOfIni(text.str());
}

}  // namespace kavrel::runner
