#include "sim/live/socketcand_protocol.h"

#include <array>
#include <vector>

#include "sim/core/hex_digit.h"

namespace kavrel::live {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsPrintable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

StreamPiece Malformed(std::string why) {
    return StreamPiece{StreamPiece::Kind::Malformed, std::move(why)};
}

std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

// 1 to maxDigits hex digits.
std::optional<std::uint32_t> Hex(std::string_view token, std::size_t maxDigits) {
    if (token.empty() || token.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : token) {
        const int digit = sim::HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A client's token in an error reply: at most 24 characters.
std::string Quoted(std::string_view token) {
    constexpr std::size_t kShown = 24;
    return "'" + std::string(token.substr(0, kShown)) + (token.size() > kShown ? "...'" : "'");
}

Command Error(std::string text) {
    Command command;
    command.error = std::move(text);
    return command;
}

Command Simple(Command::Kind kind, const std::vector<std::string_view>& tokens) {
    if (tokens.size() != 1) {
        return Error(std::string(tokens[0]) + " takes no arguments");
    }
    Command command;
    command.kind = kind;
    return command;
}

Command ParseSend(const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 3) {
        return Error("send takes an identifier, a length and the data bytes");
    }
    const std::optional<std::uint32_t> id = Hex(tokens[1], 8);
    if (!id || *id > sim::kCanExtendedIdMask) {
        return Error("send: bad identifier " + Quoted(tokens[1]) +
                     " (1 to 8 hex digits, at most 1FFFFFFF)");
    }
    const std::optional<std::uint32_t> length = Hex(tokens[2], 1);
    if (!length || *length > 8) {
        return Error("send: bad length " + Quoted(tokens[2]) +
                     " (0 to 8; CAN FD frames are not simulated)");
    }
    const std::size_t bytes = tokens.size() - 3;
    if (bytes != *length) {
        return Error("send: " + std::to_string(bytes) + " data bytes for length " +
                     std::to_string(*length));
    }
    std::array<std::uint8_t, 8> data{};
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::optional<std::uint32_t> byte = Hex(tokens[3 + i], 2);
        if (!byte) {
            return Error("send: bad data byte " + Quoted(tokens[3 + i]));
        }
        data[i] = static_cast<std::uint8_t>(*byte);
    }
    const bool extended = tokens[1].size() == 8 || *id > sim::kCanStandardIdMask;
    Command command;
    command.kind = Command::Kind::Send;
    command.frame =
        *sim::CanFrame::FromParts(*id, extended, static_cast<std::uint8_t>(*length), data.data());
    return command;
}

// Commands of the protocol's other modes, which this server does not offer.
bool IsOtherModesCommand(std::string_view word) {
    constexpr std::array<std::string_view, 13> kWords = {
        "add",       "update",      "delete",      "filter",     "muxfilter",
        "subscribe", "unsubscribe", "controlmode", "statistics", "isotpmode",
        "isotpconf", "sendpdu",     "sendrtr"};
    for (std::string_view known : kWords) {
        if (word == known) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<StreamPiece> MessageSplitter::Next(std::string_view bytes, std::size_t* used) {
    std::size_t i = *used;
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (state_) {
            case State::Between:
                if (c == '<') {
                    state_ = State::Inside;
                    message_.clear();
                    badCharacter_ = false;
                } else if (!IsBlank(c)) {
                    // One reply for the whole run of stray bytes.
                    state_ = State::Garbage;
                    *used = i + 1;
                    return Malformed("bytes outside a message");
                }
                ++i;
                break;
            case State::Garbage:
                if (c == '<') {
                    state_ = State::Between;  // the '<' is read there
                } else {
                    ++i;
                }
                break;
            case State::Inside:
                if (c == '>') {
                    state_ = State::Between;
                    *used = i + 1;
                    if (badCharacter_) {
                        return Malformed("a message with a control or non-ASCII character");
                    }
                    std::string_view content = message_;
                    while (!content.empty() && IsBlank(content.front())) {
                        content.remove_prefix(1);
                    }
                    while (!content.empty() && IsBlank(content.back())) {
                        content.remove_suffix(1);
                    }
                    return StreamPiece{StreamPiece::Kind::Message, std::string(content)};
                }
                if (c == '<') {
                    // The '<' begins the next message.
                    state_ = State::Between;
                    *used = i;
                    return Malformed("a message without its closing '>'");
                }
                if (message_.size() + 2 >= kMaxMessageLength) {
                    state_ = State::SkippingLong;
                    message_.clear();
                    *used = i + 1;
                    return Malformed("a message longer than " + std::to_string(kMaxMessageLength) +
                                     " characters");
                }
                badCharacter_ = badCharacter_ || !(IsPrintable(c) || IsBlank(c));
                message_.push_back(c);
                ++i;
                break;
            case State::SkippingLong:
                if (c == '>') {
                    state_ = State::Between;
                }
                ++i;
                break;
        }
    }
    *used = i;
    return std::nullopt;
}

Command ParseCommand(std::string_view content) {
    const std::vector<std::string_view> tokens = Tokens(content);
    if (tokens.empty()) {
        return Error("an empty message");
    }
    const std::string_view word = tokens[0];
    if (word == "open") {
        if (tokens.size() != 2) {
            return Error("open takes one bus name");
        }
        Command command;
        command.kind = Command::Kind::Open;
        command.bus = std::string(tokens[1]);
        return command;
    }
    if (word == "rawmode") {
        return Simple(Command::Kind::RawMode, tokens);
    }
    if (word == "bcmmode") {
        return Simple(Command::Kind::BcmMode, tokens);
    }
    if (word == "echo") {
        return Simple(Command::Kind::Echo, tokens);
    }
    if (word == "send") {
        return ParseSend(tokens);
    }
    if (word == "sendrtr") {
        return Error("sendrtr: remote frames are not simulated");
    }
    if (IsOtherModesCommand(word)) {
        return Error(std::string(word) + " is not offered: this server has raw mode only");
    }
    return Error("unknown command " + Quoted(word));
}

std::string FormatError(std::string_view text) {
    std::string reply = "< error ";
    for (char c : text) {
        reply.push_back(c == '<' || c == '>' || !IsPrintable(c) ? '?' : c);
    }
    reply += " >";
    return reply;
}

namespace {

constexpr const char* kDigits = "0123456789ABCDEF";

void AppendHex(std::string& out, std::uint32_t value, int minDigits) {
    int digits = minDigits;
    while (digits < 8 && (value >> (digits * 4)) != 0) {
        digits++;
    }
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(value >> shift) & 0xF]);
    }
}

// SECONDS.MICROSECONDS, truncated to the microsecond.
void AppendTime(std::string& out, std::int64_t timeNs) {
    const std::int64_t us = timeNs / 1000;
    out += std::to_string(us / 1'000'000);
    out.push_back('.');
    const std::string micro = std::to_string(us % 1'000'000);
    out.append(6 - micro.size(), '0');
    out += micro;
}

}  // namespace

void AppendFrame(std::string& out, std::int64_t timeNs, const sim::CanFrame& frame) {
    out += " < frame ";
    AppendHex(out, frame.id, frame.extended ? 8 : 3);
    out.push_back(' ');
    AppendTime(out, timeNs);
    out.push_back(' ');
    for (std::uint8_t i = 0; i < frame.dlc; ++i) {
        out.push_back(kDigits[frame.data[i] >> 4]);
        out.push_back(kDigits[frame.data[i] & 0xF]);
    }
    out += " >";
}

void AppendErrorFrame(std::string& out, std::int64_t timeNs, std::uint32_t classes) {
    out += " < error ";
    AppendHex(out, classes, 3);
    out.push_back(' ');
    AppendTime(out, timeNs);
    out += " >";
}

}  // namespace kavrel::live
