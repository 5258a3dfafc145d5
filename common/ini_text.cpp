#include "common/ini_text.h"

#include <cstddef>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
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

}  // namespace

std::string_view TrimIniText(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string_view> FindIniValue(std::string_view file, std::string_view section,
                                             std::string_view key) {
    section = TrimIniText(section);
    key = TrimIniText(key);
    enum class Where { BeforeSection, InSection } where = Where::BeforeSection;
    std::string_view line;
    bool firstLine = true;
    while (NextLine(file, line)) {
        std::string_view text = line;
        if (firstLine && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        firstLine = false;
        text = TrimIniText(text);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            if (close == std::string_view::npos) {
                continue;
            }
            const bool matches =
                EqualsIgnoringCase(TrimIniText(text.substr(1, close - 1)), section);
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
        const std::string_view name = TrimIniText(text.substr(0, equals));
        if (!EqualsIgnoringCase(name, key)) {
            continue;
        }
        if (equals == std::string_view::npos) {
            return std::string_view();
        }
        return Unquote(TrimIniText(text.substr(equals + 1)));
    }
    return std::nullopt;
}

std::uint32_t ParseIniInteger(std::string_view text) {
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

std::uint32_t ReadIniIntFromText(std::string_view file, std::string_view section,
                                 std::string_view key, std::int32_t builtInValue) {
    const std::optional<std::string_view> value = FindIniValue(file, section, key);
    if (!value || value->empty()) {
        return static_cast<std::uint32_t>(builtInValue);
    }
    return ParseIniInteger(*value);
}

bool IniTextHasValue(std::string_view file, std::string_view section, std::string_view key) {
    const std::optional<std::string_view> value = FindIniValue(file, section, key);
    return value && !value->empty();
}
