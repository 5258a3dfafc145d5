#include "sim/scenario/yaml_nesting.h"

#include "sim/core/input_error.h"

namespace kavrel::scenario {

void CheckNesting(std::string_view text, const std::string& displayName) {
    int line = 1;
    int flowDepth = 0;
    char quote = 0;  // the quote character while inside a quoted scalar
    bool lineStart = true;
    int indentation = 0;
    int indicators = 0;
    // A quote opens a quoted scalar only where a scalar can begin, not inside "it's".
    char previous = ':';
    auto fail = [&](const std::string& what) {
        throw InputError(displayName, line, what + " (the scenario is nested too deeply)");
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            indentation = 0;
            indicators = 0;
            previous = ':';
            continue;
        }
        if (quote != 0) {
            if (quote == '"' && c == '\\') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (lineStart) {
            if (c == ' ') {
                if (++indentation > kMaxIndentation) {
                    fail("indentation beyond " + std::to_string(kMaxIndentation) + " columns");
                }
                continue;
            }
            // Indicators that open a nested block on the same line: "- - - x", "? ? x".
            bool next = i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\n';
            if ((c == '-' || c == '?' || c == ':') && next) {
                if (++indicators > kMaxBlockIndicators) {
                    fail("more than " + std::to_string(kMaxBlockIndicators) +
                         " nested block entries on one line");
                }
                continue;
            }
            if (c == '\t') {
                continue;
            }
            lineStart = false;
        }
        if (c == '#') {
            // A comment runs to the end of the line.
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            }
        } else if ((c == '"' || c == '\'') &&
                   (previous == ':' || previous == '-' || previous == '[' || previous == '{' ||
                    previous == ',' || previous == '?')) {
            quote = c;
        } else if (c == '[' || c == '{') {
            if (++flowDepth > kMaxFlowNesting) {
                fail("more than " + std::to_string(kMaxFlowNesting) + " nested brackets");
            }
        } else if ((c == ']' || c == '}') && flowDepth > 0) {
            --flowDepth;
        }
        if (c != ' ' && c != '\t') {
            previous = c;
        }
    }
}

}  // namespace kavrel::scenario
