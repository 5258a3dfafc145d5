// Splits the text of a DBC file into tokens: identifiers, numbers, quoted strings (which may
// span lines) and single punctuation characters. Each token knows its line and whether it
// is the first token of its line, which the parser needs for the few statements that end
// at the end of a line rather than at a ';'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::database {

enum class TokenKind { Identifier, Number, String, Punctuation, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // a string's content without quotes and with escapes resolved
    int line = 0;      // 1-based; for a string the line of its opening quote
    bool startsLine = false;
    // An identifier that begins with a digit ("2ndGateway"), which some generators write
    // for object names.
    bool startsWithDigit = false;
};

struct DbcTokens {
    std::vector<Token> tokens;  // always ends with one End token
    // Lines that begin with "//", which some tools write as comments: skipped.
    int commentLines = 0;
    int firstCommentLine = 0;
};

// Throws InputError naming displayName for a character that cannot start a token and for
// an unterminated string.
DbcTokens TokenizeDbc(std::string_view text, const std::string& displayName);

// How a token is shown in an error message: `'BO_'`, `"a string"`, `end of file`.
std::string DescribeToken(const Token& token);

}  // namespace kavrel::database
