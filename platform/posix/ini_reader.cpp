// Reads an integer from an INI file the way the Windows profile reader does, for the
// values the module relies on and for the malformed files it must survive:
//  - lines end at LF (a CR before it is dropped); a UTF-8 byte-order mark is skipped;
//  - white space around lines, section names, keys and values is trimmed;
//  - a line whose first character is ';' is a comment, so is a blank line;
//  - "[name]" opens section name (text after ']' is ignored); a '[' line without ']' is
//    ignored and the section before it goes on;
//  - "key=value" belongs to the current section; a line without '=' is a key with an
//    empty value; lines before the first section belong to no section;
//  - section and key names compare case-insensitively (ASCII letters);
//  - only the first section of a name is searched, and in it the first line of the key;
//  - a value enclosed in one pair of matching quotes loses them;
//  - an empty value gives the built-in value;
//  - otherwise the value is read as: an optional '+' or '-', then decimal digits up to the
//    first other character (trailing text is ignored; no digits read as 0); the number
//    wraps around modulo 2^32, as the Windows reader's does, and a '-' negates it
//    modulo 2^32 ("-1" reads as 4294967295, "4294967296" as 0);
//  - unlike some Windows readers, every digit counts however long the value is, and
//    hexadecimal ("0x10") is not recognised (it reads as 0).
// The file is taken only when it is a regular file of at most kMaxIniFileSize bytes, and
// is read without ever blocking (platform/posix/regular_file_text.h): a FIFO, a device
// such as /dev/zero, a link to one, a directory or a larger file reads as a missing file,
// so every key takes its built-in value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/regular_file_text.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Takes the next line off text, without its LF; false when text is used up.
bool NextLine(std::string_view& text, std::string_view& line) {
    if (text.empty()) {
        return false;
    }
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return true;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The value text of key in the first section named section; none when either is missing.
std::optional<std::string_view> FindValue(std::string_view file, std::string_view section,
                                          std::string_view key) {
    enum class Where { BeforeSection, InSection } where = Where::BeforeSection;
    std::string_view line;
    bool firstLine = true;
    while (NextLine(file, line)) {
        std::string_view text = line;
        if (firstLine && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        firstLine = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            if (close == std::string_view::npos) {
                continue;
            }
            const bool matches = EqualsIgnoringCase(Trim(text.substr(1, close - 1)), section);
            if (where == Where::InSection) {
                return std::nullopt;  // the first section of that name lacks the key
            }
            if (matches) {
                where = Where::InSection;
            }
            continue;
        }
        if (where != Where::InSection) {
            continue;
        }
        const std::size_t equals = text.find('=');
        const std::string_view name = Trim(text.substr(0, equals));
        if (!EqualsIgnoringCase(name, key)) {
            continue;
        }
        if (equals == std::string_view::npos) {
            return std::string_view();
        }
        return Unquote(Trim(text.substr(equals + 1)));
    }
    return std::nullopt;
}

std::uint32_t ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return negative ? 0u - value : value;
}

}  // namespace

std::uint32_t PlatformReadIniInt(const char* section, const char* key, std::int32_t builtInValue,
                                 const char* path) {
    const auto builtIn = static_cast<std::uint32_t>(builtInValue);
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0') {
        return builtIn;
    }
    const std::optional<std::string> file = ReadRegularFileText(path, kMaxIniFileSize);
    if (!file) {
        return builtIn;
    }
    const std::optional<std::string_view> value = FindValue(*file, Trim(section), Trim(key));
    if (!value || value->empty()) {
        return builtIn;
    }
    return ParseInteger(*value);
}
