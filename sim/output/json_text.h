// JSON text written straight into a string, for writers that emit many small records and
// must not build a document object per record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::output::json_text {

// A JSON string literal with its quotes; invalid UTF-8 becomes U+FFFD, so that names from
// a database in any encoding still give valid JSON.
void AppendString(std::string& out, std::string_view text);
// Upper-case hexadecimal digits of bytes, quoted.
void AppendHexString(std::string& out, std::span<const std::uint8_t> bytes);
void AppendInt(std::string& out, std::int64_t value);
// The value, or null when there is none.
template <typename Int>
void AppendIntOrNull(std::string& out, const std::optional<Int>& value) {
    if (value) {
        AppendInt(out, static_cast<std::int64_t>(*value));
    } else {
        out += "null";
    }
}
inline void AppendStringOrNull(std::string& out, const std::optional<std::string_view>& text) {
    if (text) {
        AppendString(out, *text);
    } else {
        out += "null";
    }
}
// Seconds as a JSON number, exact to the nanosecond: 100250000 gives 0.10025.
void AppendSeconds(std::string& out, std::int64_t timeNs);

}  // namespace kavrel::output::json_text
