#include "sim/output/svg_text.h"

#include <cstdio>

#include "sim/core/utf8.h"
#include "sim/core/xml_text.h"

namespace kavrel::output::svg_text {

std::string Xml(std::string_view text) {
    return sim::XmlText(text);
}

std::string Num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

double TextWidth(std::string_view text, double fontSize, bool bold) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sim::Utf8SequenceLength(text, i);
        i += length == 0 ? 1 : length;
        ++characters;
    }
    return static_cast<double>(characters) * fontSize * (bold ? 0.66 : 0.62);
}

}  // namespace kavrel::output::svg_text
