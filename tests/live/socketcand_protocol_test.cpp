// The socketcand protocol as pure text: how a client's stream is cut into messages, how
// each message is read, and how the server's frames and errors are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/live/socketcand_protocol.h"

namespace kavrel::live {
namespace {

// Everything the splitter makes of the chunks, as "M:content" and "X:why".
std::vector<std::string> Split(const std::vector<std::string>& chunks) {
    MessageSplitter splitter;
    std::vector<std::string> pieces;
    for (const std::string& chunk : chunks) {
        std::size_t used = 0;
        while (std::optional<StreamPiece> piece = splitter.Next(chunk, &used)) {
            pieces.push_back((piece->kind == StreamPiece::Kind::Message ? "M:" : "X:") +
                             piece->text);
        }
        EXPECT_EQ(used, chunk.size());
    }
    return pieces;
}

std::vector<std::string> ByteByByte(const std::string& text) {
    std::vector<std::string> chunks;
    for (char c : text) {
        chunks.emplace_back(1, c);
    }
    return chunks;
}

TEST(MessageSplitter, CutsTheStreamIntoMessagesWhereverItsChunksEnd) {
    const std::string stream = "< open body >< rawmode >\r\n  < send 123 1 ff >";
    const std::vector<std::string> expected = {"M:open body", "M:rawmode", "M:send 123 1 ff"};
    EXPECT_EQ(Split({stream}), expected);
    EXPECT_EQ(Split(ByteByByte(stream)), expected);
    EXPECT_EQ(Split({"< open bo", "dy >< raw", "mode >< send 123 1 ff >"}), expected);
}

TEST(MessageSplitter, ReportsWhatIsNoMessageAndCarriesOn) {
    const std::string longMessage = "< " + std::string(300, 'a') + " >";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> pieces;
    };
    for (const Case& c : std::vector<Case>{
             {"bytes before a message, once per run, even across chunks",
              {"hello wor", "ld< echo >"},
              {"X:bytes outside a message", "M:echo"}},
             {"a '>' outside a message", {"> < echo >"}, {"X:bytes outside a message", "M:echo"}},
             {"a message cut off by the next",
              {"< send 12< echo >"},
              {"X:a message without its closing '>'", "M:echo"}},
             {"a message longer than allowed is skipped to its end",
              {longMessage + "< echo >"},
              {"X:a message longer than 256 characters", "M:echo"}},
             {"the longest message allowed",
              {"<" + std::string(254, 'a') + ">"},
              {"M:" + std::string(254, 'a')}},
             {"a control character",
              {"< ec\x01ho >< echo >"},
              {"X:a message with a control or non-ASCII character", "M:echo"}},
             {"a byte above ASCII",
              {"< \xc3\xa9 >"},
              {"X:a message with a control or non-ASCII character"}},
             {"an empty message", {"<>"}, {"M:"}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.chunks), c.pieces);
        std::string whole;
        for (const std::string& chunk : c.chunks) {
            whole += chunk;
        }
        EXPECT_EQ(Split(ByteByByte(whole)), c.pieces);
    }
}

std::string Describe(const Command& command) {
    switch (command.kind) {
        case Command::Kind::Open:
            return "open " + command.bus;
        case Command::Kind::RawMode:
            return "rawmode";
        case Command::Kind::BcmMode:
            return "bcmmode";
        case Command::Kind::Echo:
            return "echo";
        case Command::Kind::Send: {
            char text[64];
            std::snprintf(text, sizeof text, "send %s %X len %u",
                          command.frame.extended ? "ext" : "std", command.frame.id,
                          command.frame.dlc);
            std::string out = text;
            for (std::uint8_t i = 0; i < command.frame.dlc; ++i) {
                std::snprintf(text, sizeof text, " %02X", command.frame.data[i]);
                out += text;
            }
            return out;
        }
        case Command::Kind::Error:
            return "error: " + command.error;
    }
    return "?";
}

TEST(ParseCommand, ReadsTheCommandsOfRawModeAndRefusesTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"open body", "open body"},
        {"rawmode", "rawmode"},
        {"bcmmode", "bcmmode"},
        {"echo", "echo"},
        // As python-can writes them: hex without padding.
        {"send 53F 8 3f 0 0 0 0 0 0 0", "send std 53F len 8 3F 00 00 00 00 00 00 00"},
        {"send 123 0", "send std 123 len 0"},
        {"send 7FF 2 a B", "send std 7FF len 2 0A 0B"},
        // Extended: above 0x7FF, or written with 8 digits.
        {"send 18DAF110 1 1", "send ext 18DAF110 len 1 01"},
        {"send 800 0", "send ext 800 len 0"},
        {"send 00000123 0", "send ext 123 len 0"},
        {"send 1FFFFFFF 0", "send ext 1FFFFFFF len 0"},
        {"open", "error: open takes one bus name"},
        {"open a b", "error: open takes one bus name"},
        {"rawmode now", "error: rawmode takes no arguments"},
        {"send 123", "error: send takes an identifier, a length and the data bytes"},
        {"send 20000000 0",
         "error: send: bad identifier '20000000' (1 to 8 hex digits, at most 1FFFFFFF)"},
        {"send 123456789 0",
         "error: send: bad identifier '123456789' (1 to 8 hex digits, at most 1FFFFFFF)"},
        {"send x12 0", "error: send: bad identifier 'x12' (1 to 8 hex digits, at most 1FFFFFFF)"},
        {"send 123 9 1 2 3 4 5 6 7 8 9",
         "error: send: bad length '9' (0 to 8; CAN FD frames are not simulated)"},
        {"send 123 10", "error: send: bad length '10' (0 to 8; CAN FD frames are not simulated)"},
        {"send 123 2 11", "error: send: 1 data bytes for length 2"},
        {"send 123 1 11 22", "error: send: 2 data bytes for length 1"},
        {"send 123 1 100", "error: send: bad data byte '100'"},
        {"send 123 1 g", "error: send: bad data byte 'g'"},
        {"sendrtr 123 0", "error: sendrtr: remote frames are not simulated"},
        {"add 1 0 123 8 11 22 33 44 55 66 77 88",
         "error: add is not offered: this server has raw mode only"},
        {"subscribe 0 0 123", "error: subscribe is not offered: this server has raw mode only"},
        {"OPEN body", "error: unknown command 'OPEN'"},
        {std::string(40, 'z'), "error: unknown command 'zzzzzzzzzzzzzzzzzzzzzzzz...'"},
        {"", "error: an empty message"},
    };
    for (const auto& [content, expected] : cases) {
        EXPECT_EQ(Describe(ParseCommand(content)), expected) << content;
    }
}

TEST(FormatFrame, WritesFramesAsClientsReadThem) {
    const auto frame = [](std::uint32_t hostId, std::vector<std::uint8_t> data) {
        return *sim::CanFrame::Make(hostId, static_cast<std::uint8_t>(data.size()), data.data());
    };
    struct Case {
        std::int64_t timeNs;
        sim::CanFrame frame;
        std::string text;
    };
    for (const Case& c : {
             Case{1'278'995'123, frame(0x501, {1, 0, 0xAB, 0, 0, 0, 0, 0xFF}),
                  " < frame 501 1.278995 0100AB00000000FF >"},
             Case{0, frame(0x5, {}), " < frame 005 0.000000  >"},
             Case{3600'000'000'999, frame(0x18DAF110 | sim::kCanExtendedFlag, {0x42}),
                  " < frame 18DAF110 3600.000000 42 >"},
             Case{999, frame(0x123 | sim::kCanExtendedFlag, {}), " < frame 00000123 0.000000  >"},
         }) {
        std::string out = "<before>";
        AppendFrame(out, c.timeNs, c.frame);
        EXPECT_EQ(out, "<before>" + c.text);
    }
}

TEST(AppendErrorFrame, ClassesInHexAndTheTimeAsFramesHaveIt) {
    std::string out = "<before>";
    AppendErrorFrame(out, 1'234'567'999, 0x288);
    AppendErrorFrame(out, 5'000, 0x4);
    AppendErrorFrame(out, 0, 0x1FFFFFFF);
    EXPECT_EQ(out,
              "<before> < error 288 1.234567 > < error 004 0.000005 >"
              " < error 1FFFFFFF 0.000000 >");
}

TEST(FormatError, KeepsTheReplyOneMessage) {
    EXPECT_EQ(FormatError("no bus 'x'"), "< error no bus 'x' >");
    EXPECT_EQ(FormatError("a <b> c\n"), "< error a ?b? c? >");
}

}  // namespace
}  // namespace kavrel::live
