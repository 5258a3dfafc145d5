// Splits the text of a DBC file into tokens: identifiers, numbers, quoted strings (which may
// span lines) and single punctuation characters. Each token knows its line and whether it
// is the first token of its line, which the parser needs for the few statements that end
// at the end of a line rather than at a ';'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrel::database {

// Error: text the lexer cannot take (an unexpected character, a malformed number, a
// string or comment left open); its text is the message. The parser skips the statement
// that holds it, or fails with that message where the statement is needed.
enum class TokenKind { Identifier, Number, String, Punctuation, Error, End };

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
    // Other comments: "//" after a statement, "#" to the end of the line, "/* ... */".
    int otherComments = 0;
    int firstOtherCommentLine = 0;
};

// Text that cannot be read becomes an Error token. When a string is left open at the end
// of the file, a quote is missing somewhere: then a string that reaches a line beginning
// with a statement keyword ("BO_ ", "BA_ ", ...) is taken as the one whose closing quote
// is missing, so that one broken quote cannot swallow the statements after it.
DbcTokens TokenizeDbc(std::string_view text);

// How a token is shown in an error message: `'BO_'`, `"a string"`, `end of file`.
std::string DescribeToken(const Token& token);

}  // namespace kavrel::database
