#include "sim/runner/ini_timer_value.h"

#include <algorithm>
#include <cctype>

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

std::uint32_t Integer(std::string_view text) {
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

std::optional<std::uint32_t> IniTimerValue(std::string_view ini, std::string_view key) {
    if (ini.substr(0, 3) == "\xEF\xBB\xBF") {
        ini.remove_prefix(3);
    }
    enum class Where { Before, InTimer, After } where = Where::Before;
    while (!ini.empty() && where != Where::After) {
        const std::size_t end = ini.find('\n');
        const std::string_view line = Trim(ini.substr(0, end));
        ini = end == std::string_view::npos ? std::string_view() : ini.substr(end + 1);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                continue;  // not a section line: the section before goes on
            }
            const bool timer = SameLetters(Trim(line.substr(1, close - 1)), "TIMER");
            if (where == Where::InTimer) {
                where = Where::After;  // only the first TIMER section counts
            } else if (timer) {
                where = Where::InTimer;
            }
            continue;
        }
        if (where != Where::InTimer) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!SameLetters(Trim(line.substr(0, equals)), key)) {
            continue;
        }
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (value.empty()) {
            return std::nullopt;
        }
        return Integer(value);
    }
    return std::nullopt;
}

}  // namespace kavrel::runner
