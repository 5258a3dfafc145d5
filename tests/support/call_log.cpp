/*
 * Stores time-stamped entries and builds the short texts for durations, bytes and kinds that go
 * into them. Record appends, while Take and TakeTimed return the texts in recording order and
 * empty the log, so each call sees only what was recorded since the last one.
 */
#include "tests/support/call_log.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace kavrel_test {

namespace {

bool IsEvent(const std::string& text) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return text.rfind("> ", 0) == 0;
}

}  // namespace

void CallLog::Record(std::int64_t timeNs, std::string text) {
    entries.push_back(LogEntry{timeNs, std::move(text)});
}

std::vector<std::string> CallLog::Take(bool withEvents) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : entries) {
        if (withEvents || !IsEvent(entry.text)) {
            texts.push_back(entry.text);
        }
    }
    // Entries that were filtered out are dropped as well; a later call cannot fetch the skipped
    // events.
    entries.clear();
    return texts;
}

std::vector<std::string> CallLog::TakeTimed(bool withEvents) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : entries) {
        if (withEvents || !IsEvent(entry.text)) {
            texts.push_back(FormatDuration(entry.timeNs) + " " + entry.text);
        }
    }
    entries.clear();
    return texts;
}

std::string FormatDuration(std::int64_t ns) {
    // A 64-bit number needs at most 20 characters with its sign, so unit and terminator fit too.
    char text[32];
    // Only exact multiples become milliseconds: 0 gives "0ms", 1500000 gives "1500000ns".
    if (ns % 1000000 == 0) {
        std::snprintf(text, sizeof text, "%" PRId64 "ms", ns / 1000000);
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 "ns", ns);
    }
    return text;
}

std::string HexBytes(const std::uint8_t* data, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        // The separator goes before each byte but the first, so there is no trailing space and a
        // count of 0 gives an empty text.
        if (i != 0) {
            text += ' ';
        }
        text += byte;
    }
    return text;
}

std::string KindName(std::int32_t kind) {
    switch (kind) {
        case 0:
            return "Timeout";
        case 1:
            return "RemoteSleep";
        case 2:
            return "RepeatMessage";
        default:
            return std::to_string(kind);
    }
}

}  // namespace kavrel_test
