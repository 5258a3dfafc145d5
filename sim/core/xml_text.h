// Text for XML and HTML files (the SVG timeline, the HTML report, the JUnit report): the
// markup characters escaped, and what XML 1.0 cannot carry replaced, so that the file
// always parses whatever names and descriptions the input held.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::sim {

struct XmlTextRules {
    // Keep line feeds and carriage returns (a report's messages); otherwise they become
    // '?' like the other control characters. A tab is always kept.
    bool keepLineBreaks = false;
    // Escape ' as &apos; as well, for attributes that may be quoted either way.
    bool escapeApostrophe = false;
};

// &, <, > and " escaped; control characters other than a tab (and the line breaks when
// kept) and each byte of invalid UTF-8 become '?'.
std::string XmlText(std::string_view text, XmlTextRules rules = {});

}  // namespace kavrel::sim
