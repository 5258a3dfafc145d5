// The readers of recorded logs: one round-trip test with a row per log format (what
// kavrel-sim's writers write reads back frame for frame), the candump lines of can-utils,
// pcapng files with several interfaces, and the errors, each naming the file and the line
// or record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/input_error.h"
#include "sim/output/candump_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/replay/frame_log_reader.h"
#include "trace_fixture.h"

namespace kavrel::replay {
namespace {

using output::trace_fixture::FixtureFrames;
using output::trace_fixture::FixtureRun;
using output::trace_fixture::ReplayFixture;

std::vector<LoggedFrame> ReadAll(std::string_view bytes, const std::string& name = "t.log",
                                 std::vector<std::string>* interfaces = nullptr) {
    std::unique_ptr<FrameLogReader> reader = OpenFrameLog(MemorySource(bytes), name);
    std::vector<LoggedFrame> frames;
    LoggedFrame frame;
    while (reader->Next(frame)) {
        frames.push_back(frame);
    }
    if (interfaces != nullptr) {
        *interfaces = reader->Interfaces();
    }
    return frames;
}

std::string ErrorOf(std::string_view bytes, const std::string& name = "t.log") {
    try {
        ReadAll(bytes, name);
    } catch (const InputError& error) {
        return error.what();
    }
    return "no error";
}

// A format kavrel-sim writes, with what its files keep of a run.
struct FormatRow {
    const char* name;
    LogFormat format;
    std::function<std::unique_ptr<output::TraceListener>(std::ostream&)> writer;
    std::int64_t resolutionNs;  // of the written times
    int onlyBus;                // -1: every bus
    std::vector<std::string> interfaces;
};

void PrintTo(const FormatRow& row, std::ostream* out) {
    *out << row.name;
}

class LogRoundTrip : public testing::TestWithParam<FormatRow> {};

TEST_P(LogRoundTrip, WhatTheWriterWritesReadsBackFrameForFrame) {
    const FormatRow& row = GetParam();
    std::ostringstream bytes;
    {
        std::unique_ptr<output::TraceListener> writer = row.writer(bytes);
        ReplayFixture(*writer);
    }
    std::vector<std::string> interfaces;
    std::unique_ptr<FrameLogReader> reader =
        OpenFrameLog(MemorySource(bytes.str()), std::string("trace"));
    EXPECT_EQ(reader->Format(), row.format);
    const std::vector<LoggedFrame> read = ReadAll(bytes.str(), "trace", &interfaces);
    EXPECT_EQ(interfaces, row.interfaces);

    std::vector<output::trace_fixture::FixtureFrame> expected;
    for (const auto& f : FixtureFrames()) {
        if (row.onlyBus < 0 || f.bus == row.onlyBus) {
            expected.push_back(f);
        }
    }
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        const LoggedFrame& got = read[i];
        EXPECT_EQ(got.kind, LoggedFrame::Kind::Data);
        // Every format counts from the run's start time.
        EXPECT_EQ(got.timeNs, FixtureRun().startTimeNs +
                                  expected[i].timeNs / row.resolutionNs * row.resolutionNs);
        EXPECT_EQ(interfaces[got.interface],
                  row.onlyBus < 0
                      ? FixtureRun().buses[static_cast<std::size_t>(expected[i].bus)].name
                      : "0");
        EXPECT_EQ(got.can.id, expected[i].id);
        EXPECT_EQ(got.can.extended, expected[i].extended);
        ASSERT_EQ(got.can.dlc, expected[i].data.size());
        EXPECT_TRUE(
            std::equal(expected[i].data.begin(), expected[i].data.end(), got.can.data.begin()));
        EXPECT_EQ(got.position, static_cast<std::int64_t>(i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LogRoundTrip,
    testing::Values(FormatRow{"Candump",
                              LogFormat::Candump,
                              [](std::ostream& out) {
                                  return std::make_unique<output::CandumpWriter>(
                                      output::OutputStream::Borrow(out));
                              },
                              1000,
                              -1,
                              {"body", "chassis"}},
                    FormatRow{"PcapOfOneBus",
                              LogFormat::Pcap,
                              [](std::ostream& out) {
                                  return std::make_unique<output::PcapWriter>(
                                      output::OutputStream::Borrow(out), 1);
                              },
                              1,
                              1,
                              {"0"}}));

TEST(CandumpLog, ReadsTheLinesOfCanUtils) {
    std::vector<std::string> interfaces;
    const std::vector<LoggedFrame> frames = ReadAll(
        "(1436509052.249713) vcan0 044#2A366C2BBA\n"
        "(1436509052.249800) vcan1 18DAF110#11.22.33 R\r\n"
        "\n"
        "   (1436509052.25) vcan0 7FF# T\n"
        "(1436509053.000000) vcan0 123#R\n"
        "(1436509053.000001) vcan0 321#R5\n"
        "(1436509053.000002) vcan0 20000080#0000000000000000\n",
        "t.log", &interfaces);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(interfaces, (std::vector<std::string>{"vcan0", "vcan1"}));
    EXPECT_EQ(frames[0].timeNs, 1436509052249713000);
    EXPECT_EQ(frames[0].can.id, 0x044u);
    EXPECT_FALSE(frames[0].can.extended);
    EXPECT_EQ(frames[0].can.dlc, 5);
    EXPECT_EQ(frames[0].can.data[4], 0xBA);
    EXPECT_EQ(frames[1].interface, 1u);
    EXPECT_TRUE(frames[1].can.extended);
    EXPECT_EQ(frames[1].can.id, 0x18DAF110u);
    EXPECT_EQ(frames[1].can.dlc, 3);
    EXPECT_EQ(frames[1].can.data[2], 0x33);
    EXPECT_EQ(frames[2].timeNs, 1436509052250000000);  // fewer decimals
    EXPECT_EQ(frames[2].can.dlc, 0);
    EXPECT_EQ(frames[2].position, 4);  // the blank line counts
    EXPECT_EQ(frames[3].kind, LoggedFrame::Kind::Remote);
    EXPECT_EQ(frames[4].kind, LoggedFrame::Kind::Remote);
    EXPECT_EQ(frames[4].can.dlc, 5);
    EXPECT_EQ(frames[5].kind, LoggedFrame::Kind::Error);
}

TEST(CandumpLog, AMalformedLineIsAnErrorWithFileAndLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"(1.0) can0 123##1112233",
         "t.log:2: CAN FD frame '123##1112233': the simulated bus carries classical CAN frames "
         "only"},
        {"1.0 can0 123#11",
         "t.log:2: expected a candump line such as '(1.000000) can0 123#11223344', found '1.0 "
         "can0 123#11'"},
        {"(1.0) can0",
         "t.log:2: expected a candump line such as '(1.000000) can0 123#11223344', "
         "found '(1.0) can0'"},
        {"(1.0) can0 123#11 X",
         "t.log:2: expected a candump line such as '(1.000000) can0 123#11223344', found '(1.0) "
         "can0 123#11 X'"},
        {"(1.0x) can0 123#11",
         "t.log:2: expected a candump line such as '(1.000000) can0 "
         "123#11223344', found '(1.0x) can0 123#11'"},
        {"(1.0000000001) can0 123#11", "t.log:2: time (1.0000000001) has more than 9 decimals"},
        {"(99999999999.0) can0 123#11",
         "t.log:2: time (99999999999.0) is out of range (at most 9223372035 s)"},
        {"(1.0) can0 12#11",
         "t.log:2: identifier '12' of 2 hex digits (expected 3 for 11 bits or 8 for 29 bits)"},
        {"(1.0) can0 800#11", "t.log:2: identifier '800' above 0x7FF (write 8 digits for 29 bits)"},
        {"(1.0) can0 4000000A#11", "t.log:2: identifier '4000000A' above 0x1FFFFFFF (29 bits)"},
        {"(1.0) can0 12G#11", "t.log:2: identifier '12G' is not hexadecimal"},
        {"(1.0) can0 123#112", "t.log:2: data '112' is not hex byte pairs (such as 11223344)"},
        {"(1.0) can0 123#112233445566778899",
         "t.log:2: more than 8 data bytes in '123#112233445566778899': the simulated bus carries "
         "classical CAN frames only"},
        {"(1.0) can0 123#R9", "t.log:2: remote frame '123#R9' (expected R or R0 to R8)"},
        {"(1.0) can0 123#1122_9", "t.log:2: a length code above 8 ('123#1122_9') is not supported"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf("(0.5) can0 100#\n" + std::string(c.line) + "\n"), c.message) << c.line;
    }
    EXPECT_EQ(ErrorOf("(0.5) can0 100#\n" + std::string(5000, 'x')),
              "t.log:2: line longer than 1024 characters (not a candump log line)");
}

// A pcapng file built block by block, as a capture tool writes one.
class Pcapng {
  public:
    explicit Pcapng(bool bigEndian = false) : big_(bigEndian) {
        Block(0x0A0D0D0A, [&](std::string& b) {
            Put32(b, 0x1A2B3C4D);
            Put16(b, 1);
            Put16(b, 0);
            Put32(b, 0xFFFFFFFF);
            Put32(b, 0xFFFFFFFF);  // section length unknown
        });
    }
    void Interface(std::uint16_t linkType, const std::string& name, int resolution = -1) {
        Block(1, [&](std::string& b) {
            Put16(b, linkType);
            Put16(b, 0);
            Put32(b, 0);
            if (!name.empty()) {
                Option(b, 2, name);
            }
            if (resolution >= 0) {
                Option(b, 9, std::string(1, static_cast<char>(resolution)));
            }
            Put32(b, 0);  // end of options
        });
    }
    void Packet(std::uint32_t interface, std::uint64_t stamp, std::uint32_t rawId,
                const std::string& data, std::uint8_t flags = 0, std::uint32_t original = 16) {
        Block(6, [&](std::string& b) {
            Put32(b, interface);
            Put32(b, static_cast<std::uint32_t>(stamp >> 32));
            Put32(b, static_cast<std::uint32_t>(stamp));
            Put32(b, 16);
            Put32(b, original);
            for (int shift = 24; shift >= 0; shift -= 8) {
                b.push_back(static_cast<char>(rawId >> shift));  // always big-endian
            }
            b.push_back(static_cast<char>(data.size()));
            b.push_back(static_cast<char>(flags));
            b.append(2, '\0');
            b.append(data);
            b.append(8 - std::min<std::size_t>(8, data.size()), '\0');
        });
    }
    void Raw(const std::string& bytes) { bytes_ += bytes; }
    const std::string& Bytes() const { return bytes_; }

  private:
    void Put16(std::string& b, std::uint16_t v) const {
        b.push_back(static_cast<char>(big_ ? v >> 8 : v));
        b.push_back(static_cast<char>(big_ ? v : v >> 8));
    }
    void Put32(std::string& b, std::uint32_t v) const {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<char>(v >> (big_ ? 24 - 8 * i : 8 * i)));
        }
    }
    void Option(std::string& b, std::uint16_t code, const std::string& value) const {
        Put16(b, code);
        Put16(b, static_cast<std::uint16_t>(value.size()));
        b += value;
        b.append((4 - value.size() % 4) % 4, '\0');
    }
    void Block(std::uint32_t type, const std::function<void(std::string&)>& body) {
        std::string b;
        body(b);
        std::string block;
        Put32(block, type);
        Put32(block, static_cast<std::uint32_t>(b.size() + 12));
        block += b;
        Put32(block, static_cast<std::uint32_t>(b.size() + 12));
        bytes_ += block;
    }
    bool big_;
    std::string bytes_;
};

TEST(PcapngLog, ReadsInterfacesByNameTheirTimeResolutionAndEitherByteOrder) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Pcapng file(big);
        file.Interface(227, "body", 9);             // nanoseconds
        file.Interface(1, "eth0");                  // Ethernet: not replayed
        file.Interface(227, "", 6);                 // no name: its number
        file.Interface(227, "chassis", 0x80 | 10);  // 2^-10 s
        file.Packet(0, 1'500'000'123, 0x501, std::string("\x01\x00", 2));
        file.Packet(1, 5, 0, "");
        file.Packet(2, 2'000'001, 0x80000000u | 0x18DAF110u, "\xDE\xAD");
        file.Packet(3, 3 * 1024 + 512, 0x40000123u, "");  // a remote frame, at 3.5 s
        std::vector<std::string> interfaces;
        const std::vector<LoggedFrame> frames = ReadAll(file.Bytes(), "t.pcapng", &interfaces);
        EXPECT_EQ(interfaces, (std::vector<std::string>{"body", "eth0", "2", "chassis"}));
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].timeNs, 1'500'000'123);
        EXPECT_EQ(frames[0].can.id, 0x501u);
        EXPECT_EQ(frames[0].can.dlc, 2);
        EXPECT_EQ(frames[1].kind, LoggedFrame::Kind::NotCan);
        EXPECT_EQ(frames[2].timeNs, 2'000'001'000);
        EXPECT_EQ(frames[2].interface, 2u);
        EXPECT_TRUE(frames[2].can.extended);
        EXPECT_EQ(frames[2].can.id, 0x18DAF110u);
        EXPECT_EQ(frames[2].can.data[1], 0xAD);
        EXPECT_EQ(frames[3].timeNs, 3'500'000'000);
        EXPECT_EQ(frames[3].kind, LoggedFrame::Kind::Remote);
        EXPECT_EQ(frames[3].position, 4);
    }
}

TEST(BinaryLogs, AMalformedRecordIsAnErrorNamingTheRecord) {
    Pcapng fd;
    fd.Interface(227, "can0");
    fd.Packet(0, 1, 0x123, "12345678", 0x04);
    EXPECT_EQ(ErrorOf(fd.Bytes(), "t.pcapng"),
              "t.pcapng: block 3 (byte 60): a CAN FD frame: the simulated bus carries classical "
              "CAN frames only");

    // Found by fuzzing: the last whole second with a fraction beyond the 64-bit range.
    Pcapng late;
    late.Interface(227, "can0", 9);
    late.Packet(0, 9'223'372'036'999'999'999u, 0x123, "");
    EXPECT_EQ(ErrorOf(late.Bytes(), "t.pcapng"),
              "t.pcapng: block 3 (byte 68): time stamp 9223372036999999999 is out of range");

    Pcapng unknownInterface;
    unknownInterface.Packet(0, 1, 0x123, "");
    EXPECT_EQ(ErrorOf(unknownInterface.Bytes(), "t.pcapng"),
              "t.pcapng: block 2 (byte 28): a packet of interface 0, which no interface "
              "description block declares");

    Pcapng cut;
    cut.Interface(227, "can0");
    cut.Raw(std::string("\x06\x00\x00\x00\x40\x00\x00\x00\x00", 9));
    EXPECT_EQ(ErrorOf(cut.Bytes(), "t.pcapng"),
              "t.pcapng: block 3 (byte 60): the block is cut short");

    Pcapng huge;
    huge.Raw(std::string("\x06\x00\x00\x00\x00\x00\x00\x7F", 8));
    EXPECT_EQ(ErrorOf(huge.Bytes(), "t.pcapng"),
              "t.pcapng: block 2 (byte 28): block length 2130706432 (a multiple of 4 from 12 to "
              "1048576)");

    // A pcap of another link type, and a record that is cut short.
    std::ostringstream pcap;
    {
        output::PcapWriter writer(output::OutputStream::Borrow(pcap));
        ReplayFixture(writer);
    }
    std::string ethernet = pcap.str();
    ethernet[20] = 1;
    EXPECT_EQ(ErrorOf(ethernet, "t.pcap"), "t.pcap: link type 1 is not SocketCAN (227)");
    const std::string cutPcap = pcap.str().substr(0, 24 + 32 + 20);
    EXPECT_EQ(ErrorOf(cutPcap, "t.pcap"), "t.pcap: record 2 (byte 56): the record is cut short");
}

// Binary files that are no log the reader knows are named as what they look like, not
// read as text and reported as a malformed candump line.
TEST(BinaryLogs, ABrokenPcapOrPcapngIsNamedNotReadAsCandump) {
    std::ostringstream pcap;
    {
        output::PcapWriter writer(output::OutputStream::Borrow(pcap));
        ReplayFixture(writer);
    }
    std::string wrongMagic = pcap.str();
    wrongMagic[0] = '\xD5';
    Pcapng little;
    little.Interface(227, "can0");
    little.Packet(0, 1, 0x123, "11");
    Pcapng big(true);
    big.Interface(227, "can0");
    constexpr std::size_t kSectionHeaderSize = 28;
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"pcap, wrong magic", wrongMagic,
         "t.log: a pcap file with a wrong magic number D5 3C B2 A1 (expected D4 C3 B2 A1 or "
         "A1 B2 C3 D4 for microseconds, 4D 3C B2 A1 or A1 B2 3C 4D for nanoseconds)"},
        {"pcapng without section header", little.Bytes().substr(kSectionHeaderSize),
         "t.log: a pcapng file without its section header block: it begins with an interface "
         "description block (type 1), where a pcapng file begins with a section header block "
         "(0A 0D 0D 0A)"},
        {"big-endian pcapng without section header", big.Bytes().substr(kSectionHeaderSize),
         "t.log: a pcapng file without its section header block: it begins with an interface "
         "description block (type 1), where a pcapng file begins with a section header block "
         "(0A 0D 0D 0A)"},
        {"other binary data", std::string("PK\x03\x04\x14\x00\x00\x00", 8),
         "t.log: neither a candump log (text), nor pcap or pcapng (their magic numbers): it "
         "begins with bytes 50 4B 03 04 14 00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.bytes), c.message) << c.what;
    }
    // Text stays the candump reader's, however short.
    EXPECT_EQ(ReadAll("(1.0) can0 123#11\n").size(), 1u);
    EXPECT_EQ(ErrorOf("x"),
              "t.log:1: expected a candump line such as '(1.000000) can0 "
              "123#11223344', found 'x'");
}

}  // namespace
}  // namespace kavrel::replay
