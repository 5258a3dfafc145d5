#include "sim/replay/candump_log_reader.h"

#include <limits>

#include "sim/core/hex_digit.h"
#include "sim/core/input_error.h"

namespace kavrel::replay {

namespace {

// Far beyond any real line (an FD line with 64 bytes has under 200 characters); a longer
// one is no candump line, and reading it whole could take any amount of memory.
constexpr std::size_t kMaxLineLength = 1024;
// Seconds whose nanoseconds still fit a signed 64-bit count (about the year 2262).
constexpr std::uint64_t kMaxSeconds = 9'223'372'035;

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view NextWord(std::string_view& rest) {
    while (!rest.empty() && IsSpace(rest.front())) {
        rest.remove_prefix(1);
    }
    std::size_t end = 0;
    while (end < rest.size() && !IsSpace(rest[end])) {
        ++end;
    }
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

std::string Shown(std::string_view text) {
    return "'" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

CandumpLogReader::CandumpLogReader(std::unique_ptr<ByteStream> stream, std::string displayName)
    : FrameLogReader(std::move(displayName)), stream_(std::move(stream)) {}

void CandumpLogReader::Fail(const std::string& message) const {
    throw InputError(
        displayName_,
        static_cast<int>(std::min<std::int64_t>(lineNumber_, std::numeric_limits<int>::max())),
        message);
}

bool CandumpLogReader::Next(LoggedFrame& frame) {
    bool tooLong = false;
    while (stream_->ReadLine(line_, kMaxLineLength, tooLong)) {
        ++lineNumber_;
        if (tooLong) {
            Fail("line longer than " + std::to_string(kMaxLineLength) +
                 " characters (not a candump log line)");
        }
        std::string_view line = line_;
        while (!line.empty() && (IsSpace(line.back()) || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && IsSpace(line.front())) {
            line.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }
        frame = LoggedFrame{};
        frame.position = lineNumber_;
        Parse(line, frame);
        return true;
    }
    return false;
}

void CandumpLogReader::Parse(std::string_view line, LoggedFrame& frame) {
    const std::string expected =
        "expected a candump line such as '(1.000000) can0 123#11223344', found " + Shown(line);
    std::string_view rest = line;
    // (seconds.fraction)
    const std::string_view time = NextWord(rest);
    if (time.size() < 3 || time.front() != '(' || time.back() != ')') {
        Fail(expected);
    }
    std::string_view digits = time.substr(1, time.size() - 2);
    std::uint64_t seconds = 0;
    std::size_t i = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        if (seconds > kMaxSeconds) {
            break;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    }
    if (i == 0) {
        Fail(expected);
    }
    if (seconds > kMaxSeconds) {
        Fail("time " + std::string(time) + " is out of range (at most " +
             std::to_string(kMaxSeconds) + " s)");
    }
    std::uint64_t fraction = 0;
    std::size_t fractionDigits = 0;
    if (i < digits.size() && digits[i] == '.') {
        for (++i; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
            if (++fractionDigits > 9) {
                Fail("time " + std::string(time) + " has more than 9 decimals");
            }
            fraction = fraction * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        }
    }
    if (i != digits.size()) {
        Fail(expected);
    }
    for (std::size_t d = fractionDigits; d < 9; ++d) {
        fraction *= 10;
    }
    frame.timeNs = static_cast<std::int64_t>(seconds * 1'000'000'000u + fraction);

    const std::string_view interface = NextWord(rest);
    const std::string_view body = NextWord(rest);
    const std::string_view direction = NextWord(rest);
    if (interface.empty() || body.empty() || !NextWord(rest).empty() ||
        !(direction.empty() || direction == "R" || direction == "T")) {
        Fail(expected);
    }
    frame.interface = InterfaceIndex(interface);

    const std::size_t hash = body.find('#');
    if (hash == std::string_view::npos) {
        Fail(expected);
    }
    const std::string_view id = body.substr(0, hash);
    std::string_view payload = body.substr(hash + 1);
    if (!payload.empty() && payload.front() == '#') {
        Fail("CAN FD frame " + Shown(body) +
             ": the simulated bus carries classical CAN frames only");
    }
    if (id.size() != 3 && id.size() != 8) {
        Fail("identifier " + Shown(id) + " of " + std::to_string(id.size()) +
             " hex digits (expected 3 for 11 bits or 8 for 29 bits)");
    }
    std::uint32_t value = 0;
    for (char c : id) {
        const int digit = sim::HexDigit(c);
        if (digit < 0) {
            Fail("identifier " + Shown(id) + " is not hexadecimal");
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (id.size() == 3) {
        if (value > 0x7FF) {
            Fail("identifier " + Shown(id) + " above 0x7FF (write 8 digits for 29 bits)");
        }
        frame.can.id = value;
    } else if ((value & 0x20000000u) != 0) {
        frame.kind = LoggedFrame::Kind::Error;  // an error frame: the flag in bit 29
        frame.can.id = value & 0x1FFFFFFFu;
    } else if (value > 0x1FFFFFFFu) {
        Fail("identifier " + Shown(id) + " above 0x1FFFFFFF (29 bits)");
    } else {
        frame.can.id = value;
        frame.can.extended = true;
    }

    if (!payload.empty() && (payload.front() == 'R' || payload.front() == 'r')) {
        // A remote frame, optionally with its length: "R", "R5".
        if (payload.size() > 2 ||
            (payload.size() == 2 && !(payload[1] >= '0' && payload[1] <= '8'))) {
            Fail("remote frame " + Shown(body) + " (expected R or R0 to R8)");
        }
        frame.kind =
            frame.kind == LoggedFrame::Kind::Error ? frame.kind : LoggedFrame::Kind::Remote;
        frame.can.dlc = payload.size() == 2 ? static_cast<std::uint8_t>(payload[1] - '0') : 0;
        return;
    }
    std::size_t count = 0;
    while (!payload.empty()) {
        if (payload.front() == '.' && count > 0) {
            payload.remove_prefix(1);
            continue;
        }
        if (payload.front() == '_') {
            Fail("a length code above 8 (" + Shown(body) + ") is not supported");
        }
        const int high = sim::HexDigit(payload.front());
        const int low = payload.size() > 1 ? sim::HexDigit(payload[1]) : -1;
        if (high < 0 || low < 0) {
            Fail("data " + Shown(body.substr(hash + 1)) +
                 " is not hex byte pairs (such as 11223344)");
        }
        if (count == 8) {
            Fail("more than 8 data bytes in " + Shown(body) +
                 ": the simulated bus carries classical CAN frames only");
        }
        frame.can.data[count++] = static_cast<std::uint8_t>(high * 16 + low);
        payload.remove_prefix(2);
    }
    frame.can.dlc = static_cast<std::uint8_t>(count);
}

}  // namespace kavrel::replay
