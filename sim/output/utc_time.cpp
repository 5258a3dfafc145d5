#include "sim/output/utc_time.h"

#include <cctype>
#include <cstdio>

namespace kavrel::output {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, std::int64_t& month, std::int64_t& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads exactly count digits at text[at].
bool Digits(std::string_view text, std::size_t& at, int count, std::int64_t& value) {
    value = 0;
    for (int k = 0; k < count; ++k, ++at) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

}  // namespace

std::string FormatUtc(std::int64_t epochNs) {
    std::int64_t seconds = epochNs / 1000000000;
    std::int64_t nanos = epochNs % 1000000000;
    if (nanos < 0) {
        nanos += 1000000000;
        --seconds;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    CivilFromDays(days, year, month, day);
    char buffer[64];
    int length =
        std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                      static_cast<long long>(year), static_cast<long long>(month),
                      static_cast<long long>(day), static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    std::string text(buffer, static_cast<std::size_t>(length));
    if (nanos != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return text + "Z";
}

std::optional<std::int64_t> ParseUtc(std::string_view text, std::string& error) {
    std::size_t at = 0;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    if (!Digits(text, at, 4, year) || at >= text.size() || text[at++] != '-' ||
        !Digits(text, at, 2, month) || at >= text.size() || text[at++] != '-' ||
        !Digits(text, at, 2, day)) {
        error = "expected an ISO 8601 date and time such as 2024-05-17T08:30:00Z";
        return std::nullopt;
    }
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 ||
        day > kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) {
        error = "no such date (years 1970 to 2200)";
        return std::nullopt;
    }
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t nanos = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
        ++at;
        if (!Digits(text, at, 2, hour) || at >= text.size() || text[at++] != ':' ||
            !Digits(text, at, 2, minute)) {
            error = "expected the time as HH:MM or HH:MM:SS after the date";
            return std::nullopt;
        }
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!Digits(text, at, 2, second)) {
                error = "expected two digits of seconds";
                return std::nullopt;
            }
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                ++at;
                int decimals = 0;
                for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
                     ++at, ++decimals) {
                    if (decimals < 9) {
                        nanos = nanos * 10 + (text[at] - '0');
                    }
                }
                if (decimals == 0) {
                    error = "expected digits after the decimal point of the seconds";
                    return std::nullopt;
                }
                for (; decimals < 9; ++decimals) {
                    nanos *= 10;
                }
            }
        }
        if (hour > 23 || minute > 59 || second > 59) {
            error = "no such time of day";
            return std::nullopt;
        }
    }
    std::int64_t offsetSeconds = 0;
    if (at < text.size()) {
        if (text[at] == 'Z' || text[at] == 'z') {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            const int sign = text[at++] == '-' ? -1 : 1;
            std::int64_t zoneHours = 0;
            std::int64_t zoneMinutes = 0;
            if (!Digits(text, at, 2, zoneHours)) {
                error = "expected the zone as Z, +HH:MM or -HH:MM";
                return std::nullopt;
            }
            if (at < text.size() && text[at] == ':') {
                ++at;
            }
            if (at < text.size() && !Digits(text, at, 2, zoneMinutes)) {
                error = "expected the zone as Z, +HH:MM or -HH:MM";
                return std::nullopt;
            }
            if (zoneHours > 23 || zoneMinutes > 59) {
                error = "no such zone offset";
                return std::nullopt;
            }
            offsetSeconds = sign * (zoneHours * 3600 + zoneMinutes * 60);
        }
    }
    if (at != text.size()) {
        error = "unexpected '" + std::string(text.substr(at)) + "' after the date and time";
        return std::nullopt;
    }
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - offsetSeconds;
    if (seconds < 0) {
        error = "the time lies before 1970-01-01T00:00:00Z";
        return std::nullopt;
    }
    return seconds * 1000000000 + nanos;
}

}  // namespace kavrel::output
