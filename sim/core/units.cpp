#include "sim/core/units.h"

#include <array>
#include <limits>
#include <numeric>

#include "sim/core/trim.h"

namespace kavrel::sim {

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t scale;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number split into its whole part and fraction digits, the rest left in text.
struct Decimal {
    std::uint64_t whole = 0;
    std::string fraction;  // digits after the point, trailing zeros removed
    bool overflow = false;
};

std::optional<Decimal> TakeDecimal(std::string_view& text) {
    Decimal number;
    std::size_t i = 0;
    bool digits = false;
    while (i < text.size() && IsDigit(text[i])) {
        std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (number.whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            number.overflow = true;
        } else {
            number.whole = number.whole * 10 + digit;
        }
        digits = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            number.fraction.push_back(text[i]);
            digits = true;
            ++i;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    while (!number.fraction.empty() && number.fraction.back() == '0') {
        number.fraction.pop_back();
    }
    text.remove_prefix(i);
    return number;
}

// whole.fraction × scale as an exact integer; empty when it is not whole or too large.
// fractionInexact is set when the only problem is a fraction finer than 1.
std::optional<std::uint64_t> Scale(const Decimal& number, std::uint64_t scale,
                                   bool& fractionInexact) {
    fractionInexact = false;
    constexpr std::uint64_t kMax =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (number.overflow || number.whole > kMax / scale) {
        return std::nullopt;
    }
    std::uint64_t value = number.whole * scale;
    if (number.fraction.empty()) {
        return value;
    }
    // 10^19 does not fit; the scales used here are below 10^13, so more digits than 18
    // can never give a whole number.
    if (number.fraction.size() > 18) {
        fractionInexact = true;
        return std::nullopt;
    }
    std::uint64_t digits = std::stoull(number.fraction);
    std::uint64_t power = 1;
    for (std::size_t k = 0; k < number.fraction.size(); ++k) {
        power *= 10;
    }
    // digits / power × scale, reduced first so that nothing overflows.
    std::uint64_t common = std::gcd(scale, power);
    std::uint64_t denominator = power / common;
    if (digits % denominator != 0) {
        fractionInexact = true;
        return std::nullopt;
    }
    std::uint64_t part = digits / denominator * (scale / common);
    if (part > kMax - value) {
        return std::nullopt;
    }
    return value + part;
}

constexpr std::array<Unit, 7> kTimeUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // µs
    {"ms", 1000000},
    {"s", 1000000000},
    {"min", 60000000000},
    {"h", 3600000000000},
}};

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text, std::string& error) {
    const std::string_view written = TrimBlanks(text);
    std::string_view rest = written;
    const std::string quoted = "'" + std::string(written) + "'";
    bool negative = !rest.empty() && rest.front() == '-';
    if (negative || (!rest.empty() && rest.front() == '+')) {
        rest.remove_prefix(1);
    }
    std::optional<Decimal> number = TakeDecimal(rest);
    if (!number) {
        error = "bad number in time " + quoted + " (write e.g. 100ms, 2.5s, 1min)";
        return std::nullopt;
    }
    std::string_view unitText = TrimBlanks(rest);
    if (negative) {
        error = "negative time " + std::string(written);
        return std::nullopt;
    }
    if (unitText.empty()) {
        if (number->whole == 0 && number->fraction.empty()) {
            return 0;
        }
        error = "missing unit in time " + quoted + " (use ns, us, ms, s, min or h)";
        return std::nullopt;
    }
    for (const Unit& unit : kTimeUnits) {
        if (unit.name != unitText) {
            continue;
        }
        bool inexact = false;
        std::optional<std::uint64_t> value = Scale(*number, unit.scale, inexact);
        if (!value) {
            error = inexact ? "time " + quoted + " is finer than a nanosecond"
                            : "time " + quoted + " is too large";
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*value);
    }
    error = "unknown unit '" + std::string(unitText) + "' in time " + quoted +
            " (use ns, us, ms, s, min or h)";
    return std::nullopt;
}

std::optional<std::uint32_t> ParseBitRate(std::string_view text, std::string& error) {
    static constexpr std::array<Unit, 15> kRateUnits = {{
        {"", 1},
        {"bit", 1},
        {"bit/s", 1},
        {"bps", 1},
        {"k", 1000},
        {"K", 1000},
        {"kbit", 1000},
        {"kbit/s", 1000},
        {"kbps", 1000},
        {"kBit/s", 1000},
        {"kBaud", 1000},
        {"M", 1000000},
        {"Mbit", 1000000},
        {"Mbit/s", 1000000},
        {"Mbps", 1000000},
    }};
    const std::string_view written = TrimBlanks(text);
    const std::string quoted = "'" + std::string(written) + "'";
    std::string_view rest = written;
    if (!rest.empty() && rest.front() == '-') {
        error = "negative bit rate " + quoted;
        return std::nullopt;
    }
    std::optional<Decimal> number = TakeDecimal(rest);
    if (!number) {
        error = "bad bit rate " + quoted + " (write e.g. 500k, 500kbit, 125000)";
        return std::nullopt;
    }
    std::string_view unitText = TrimBlanks(rest);
    for (const Unit& unit : kRateUnits) {
        if (unit.name != unitText) {
            continue;
        }
        bool inexact = false;
        std::optional<std::uint64_t> value = Scale(*number, unit.scale, inexact);
        if (inexact) {
            error = "bit rate " + quoted + " is not a whole number of bit/s";
            return std::nullopt;
        }
        if (!value || *value > 1000000) {
            error = "bit rate " + quoted + " above 1 Mbit/s";
            return std::nullopt;
        }
        if (*value == 0) {
            error = "bit rate " + quoted + " must be above 0";
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*value);
    }
    error = "unknown unit '" + std::string(unitText) + "' in bit rate " + quoted +
            " (use bit/s, k, kbit, M or Mbit)";
    return std::nullopt;
}

std::string FormatDuration(std::int64_t timeNs) {
    if (timeNs == 0) {
        return "0s";
    }
    std::string sign = timeNs < 0 ? "-" : "";
    std::uint64_t value =
        timeNs < 0 ? 0 - static_cast<std::uint64_t>(timeNs) : static_cast<std::uint64_t>(timeNs);
    // The largest of s, ms, us, ns in which the value is at least 1; decimals as needed.
    static constexpr std::array<Unit, 4> kUnits = {
        {{"s", 1000000000}, {"ms", 1000000}, {"us", 1000}, {"ns", 1}}};
    for (const Unit& unit : kUnits) {
        if (value < unit.scale && unit.scale != 1) {
            continue;
        }
        std::string text = std::to_string(value / unit.scale);
        std::uint64_t rest = value % unit.scale;
        if (rest != 0) {
            std::string digits = std::to_string(rest);
            std::string fraction =
                std::string(std::to_string(unit.scale).size() - 1 - digits.size(), '0') + digits;
            while (fraction.back() == '0') {
                fraction.pop_back();
            }
            text += "." + fraction;
        }
        return sign + text + std::string(unit.name);
    }
    return sign + std::to_string(value) + "ns";
}

}  // namespace kavrel::sim
