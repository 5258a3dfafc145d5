// The ASCII protocol of socketcand, as far as this server speaks it, as pure text: no
// sockets. Every message is "< word arguments... >". A client's byte stream is cut into
// messages by MessageSplitter, each message is read by ParseCommand, and the server's
// answers are made by the Format functions.
//
// The subset: "open BUS", "rawmode", "bcmmode", "echo", "send ID LENGTH BYTES...", and the
// error reply "< error TEXT >" for everything else; in raw mode the server sends
// "< frame ID SECONDS.MICROSECONDS DATA >" for every frame of the bus and
// "< error CLASSES SECONDS.MICROSECONDS >" for every error frame (the protocol's error
// message carries the SocketCAN error classes and the time, not the eight detail bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/core/can_frame.h"

namespace kavrel::live {

// The longest message accepted, brackets included; the longest "send" is 44 characters.
inline constexpr std::size_t kMaxMessageLength = 256;

inline constexpr std::string_view kHiReply = "< hi >";
inline constexpr std::string_view kOkReply = "< ok >";
inline constexpr std::string_view kEchoReply = "< echo >";

// One piece of a client's stream: a message (the text between its brackets, trimmed), or
// something that is none, with the reason.
struct StreamPiece {
    enum class Kind { Message, Malformed };
    Kind kind = Kind::Message;
    std::string text;  // Message: the content; Malformed: why, for the error reply
};

// Cuts a byte stream into messages. Blanks between messages are skipped; anything else
// outside the brackets is one Malformed piece per run of such bytes; a message longer
// than kMaxMessageLength is one Malformed piece and is skipped up to its '>'; a '<'
// inside a message ends it as Malformed and starts a new one. Holds at most
// kMaxMessageLength bytes of an unfinished message between calls.
class MessageSplitter {
  public:
    // Looks at bytes from the position *used on; returns the next piece, with *used
    // advanced past it, or nullopt when the bytes end first (*used is then bytes.size()
    // and the unfinished part is kept for the next call).
    std::optional<StreamPiece> Next(std::string_view bytes, std::size_t* used);

  private:
    enum class State { Between, Garbage, Inside, SkippingLong };
    State state_ = State::Between;
    std::string message_;  // Inside: the bytes after '<' so far
    bool badCharacter_ = false;
};

struct Command {
    enum class Kind { Open, RawMode, BcmMode, Echo, Send, Error };
    Kind kind = Kind::Error;
    std::string bus;      // Open
    sim::CanFrame frame;  // Send
    std::string error;    // Error: the text of the error reply
};

// Reads one message's content (as MessageSplitter gives it).
//   send ID LENGTH BYTES...: ID is 1 to 8 hex digits; 8 digits, or a value above 0x7FF,
//   make an extended frame; LENGTH is 0 to 8 and the data bytes (1 or 2 hex digits each)
//   must be that many.
Command ParseCommand(std::string_view content);

// "< error TEXT >", with brackets and control characters in the text replaced by '?', so
// that the reply stays one message.
std::string FormatError(std::string_view text);

// Appends " < frame ID SECONDS.MICROSECONDS DATA >" to out: ID as 3 hex digits (standard)
// or 8 (extended), the time truncated to the microsecond, the data as two hex digits per
// byte without spaces. The leading blank keeps the frames apart for clients that cut
// their input a character too far after each message.
void AppendFrame(std::string& out, std::int64_t timeNs, const sim::CanFrame& frame);

// Appends " < error CLASSES SECONDS.MICROSECONDS >" to out: the SocketCAN error classes
// (without the error flag) as at least 3 hex digits, the time as in AppendFrame. A reader
// tells it from the error reply by the hex number and the time that follow the word.
void AppendErrorFrame(std::string& out, std::int64_t timeNs, std::uint32_t classes);

}  // namespace kavrel::live
