#include "sim/runner/pdu_layout.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kavrel::runner {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A plain decimal value, optionally signed; the digits up to the first other character.
std::optional<std::uint32_t> Integer(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            break;
        }
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return negative ? 0u - value : value;
}

// The value of key in section FEATURES, the first one written.
std::optional<std::uint32_t> FeatureValue(std::string_view ini, std::string_view key) {
    bool inFeatures = false;
    while (!ini.empty()) {
        const std::size_t end = ini.find('\n');
        const std::string_view line = Trim(ini.substr(0, end));
        ini = end == std::string_view::npos ? std::string_view() : ini.substr(end + 1);
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            inFeatures = close != std::string_view::npos &&
                         SameLetters(Trim(line.substr(1, close - 1)), "FEATURES");
        } else if (inFeatures) {
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos &&
                SameLetters(Trim(line.substr(0, equals)), key)) {
                return Integer(line.substr(equals + 1));
            }
        }
    }
    return std::nullopt;
}

}  // namespace

output::PduLayout PduLayoutOfIni(std::string_view iniText) {
    output::PduLayout layout;
    layout.length = static_cast<std::uint8_t>(FeatureValue(iniText, "NM_PDU_LENGTH").value_or(8));
    layout.nidPosition =
        static_cast<std::uint8_t>(FeatureValue(iniText, "NM_PDU_NID_POSITION").value_or(0));
    layout.cbvPosition =
        static_cast<std::uint8_t>(FeatureValue(iniText, "NM_PDU_CBV_POSITION").value_or(1));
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
