// The text helpers every writer and reader shares: XML text that parses whatever bytes a
// name or description holds, the UTF-8 check under it, and hex digits; and the JUnit
// report, whose messages come from scenario files in any encoding.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sim/campaign/junit_writer.h"
#include "sim/core/hex_digit.h"
#include "sim/core/utf8.h"
#include "sim/core/xml_text.h"

namespace kavrel::sim {
namespace {

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotCarry) {
    const XmlTextRules report{.keepLineBreaks = true, .escapeApostrophe = true};
    struct Case {
        std::string text;
        XmlTextRules rules;
        std::string xml;
    };
    for (const Case& c : {
             Case{"a&b<c>\"d\"'e'", {}, "a&amp;b&lt;c&gt;&quot;d&quot;'e'"},
             Case{"a&b<c>\"d\"'e'", report, "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;"},
             Case{"one\ntwo\r\tthree\x01", {}, "one?two?\tthree?"},
             Case{"one\ntwo\r\tthree\x01", report, "one\ntwo\r\tthree?"},
             // é and an emoji stay; a stray continuation byte, a cut sequence, an overlong
             // form and a surrogate become one '?' per byte.
             Case{"\xC3\xA9\xF0\x9F\x98\x80", report, "\xC3\xA9\xF0\x9F\x98\x80"},
             Case{"\x80x\xE2\x82", {}, "?x??"},
             Case{"\xC0\xAF\xED\xA0\x80", report, "?????"},
         }) {
        EXPECT_EQ(XmlText(c.text, c.rules), c.xml) << c.text;
    }
}

TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    for (const Case& c : {
             Case{"A", 1},
             Case{"\xC3\xA9", 2},
             Case{"\xE2\x82\xAC", 3},
             Case{"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
             Case{"\xC1\xBF", 0},          // overlong two-byte form
             Case{"\xE0\x9F\xBF", 0},      // overlong three-byte form
             Case{"\xED\xA0\x80", 0},      // surrogate
             Case{"\xF4\x90\x80\x80", 0},  // above U+10FFFF
             Case{"\xE2\x82", 0},          // cut at the end of the text
             Case{"\xE2\x41\x41", 0},      // continuation missing
             Case{"\xBF", 0},
         }) {
        EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.length) << testing::PrintToString(c.text);
    }
}

TEST(HexDigit, BothCasesAndNothingElse) {
    EXPECT_EQ(HexDigit('0'), 0);
    EXPECT_EQ(HexDigit('9'), 9);
    EXPECT_EQ(HexDigit('a'), 10);
    EXPECT_EQ(HexDigit('F'), 15);
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', 'x'}) {
        EXPECT_EQ(HexDigit(c), -1) << c;
    }
}

// A description with bytes that are not UTF-8 still gives a report that parses.
TEST(JunitReport, InvalidUtf8InADescriptionBecomesQuestionMarks) {
    campaign::RunOutcome run;
    run.name = "run";
    run.file = "s.yaml";
    runner::ExpectationResult check;
    check.description = "state \xFF<5>";
    check.line = 3;
    check.outcome = runner::Outcome::Failed;
    check.detail = "it's \xC3\xA9\xE2\x82";
    run.checks.push_back(check);
    std::ostringstream out;
    campaign::WriteJunit(out, {run});
    const std::string xml = out.str();
    EXPECT_NE(xml.find("state ?&lt;5&gt;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("it&apos;s \xC3\xA9??"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace kavrel::sim
