// The ordered record of everything the protocol asked of its environment, each entry
// stamped with the simulated time, as readable text such as "StateChangeNotification(1,5)"
// or "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)". Entries that begin with "> " are
// events that the environment delivered to the protocol (timer and supervisor expiries,
// transmission confirmations) rather than calls it received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel_test {

struct LogEntry {
    std::int64_t timeNs;
    std::string text;
};

class CallLog {
  public:
    void Record(std::int64_t timeNs, std::string text);
    void Clear() { entries.clear(); }
    const std::vector<LogEntry>& Entries() const { return entries; }

    // Texts of all entries since the last Take, which are then dropped. withEvents false
    // leaves out the "> " event entries.
    std::vector<std::string> Take(bool withEvents = true);
    // As Take, each text prefixed with its time: "3199ms StateChangeNotification(5,4)".
    std::vector<std::string> TakeTimed(bool withEvents = true);

  private:
    std::vector<LogEntry> entries;
};

// "640ms" for whole milliseconds, else "1500123ns".
std::string FormatDuration(std::int64_t ns);
// Bytes as two lower-case hex digits each, separated by spaces: "05 00 ff".
std::string HexBytes(const std::uint8_t* data, std::uint32_t count);
// "Timeout", "RemoteSleep", "RepeatMessage", or the number for any other kind.
std::string KindName(std::int32_t kind);

}  // namespace kavrel_test
