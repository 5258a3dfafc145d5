#include "sim/output/json_text.h"

#include <charconv>

#include "sim/core/utf8.h"

namespace kavrel::output::json_text {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = sim::Utf8SequenceLength(text, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void AppendHexString(std::string& out, std::span<const std::uint8_t> bytes) {
    out.push_back('"');
    for (std::uint8_t byte : bytes) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendSeconds(std::string& out, std::int64_t timeNs) {
    std::uint64_t magnitude =
        timeNs < 0 ? 0 - static_cast<std::uint64_t>(timeNs) : static_cast<std::uint64_t>(timeNs);
    if (timeNs < 0) {
        out.push_back('-');
    }
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude / 1000000000u);
    out.append(buffer, result.ptr);
    std::uint64_t fraction = magnitude % 1000000000u;
    if (fraction == 0) {
        return;
    }
    char digits[9];
    for (int k = 8; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    int used = 9;
    while (digits[used - 1] == '0') {
        --used;
    }
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(used));
}

}  // namespace kavrel::output::json_text
