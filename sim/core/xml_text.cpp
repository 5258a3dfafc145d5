#include "sim/core/xml_text.h"

#include "sim/core/utf8.h"

namespace kavrel::sim {

std::string XmlText(std::string_view text, XmlTextRules rules) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += rules.escapeApostrophe ? "&apos;" : "'";
                break;
            case '\t':
                out.push_back(c);
                break;
            case '\n':
            case '\r':
                out.push_back(rules.keepLineBreaks ? c : '?');
                break;
            default:
                out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
        ++i;
    }
    return out;
}

}  // namespace kavrel::sim
