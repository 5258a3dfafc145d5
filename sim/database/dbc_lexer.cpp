#include "sim/database/dbc_lexer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "sim/core/input_error.h"

namespace kavrel::database {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || IsDigit(c);
}
bool IsPunctuation(char c) {
    switch (c) {
        case ':':
        case ';':
        case ',':
        case '|':
        case '@':
        case '+':
        case '-':
        case '(':
        case ')':
        case '[':
        case ']':
            return true;
        default:
            return false;
    }
}

std::string ShowChar(char c) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + c + "'";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
    return buffer;
}

// Keywords ending in '_' that begin a statement: a line that begins with one ends a string
// left open. VERSION and FILTER are left out, as words that prose begins lines with.
bool StartsStatementLine(std::string_view rest) {
    static constexpr std::string_view kKeywords[] = {
        "BU_",          "BO_",         "SG_",
        "BA_DEF_",      "BA_",         "BA_DEF_DEF_",
        "CM_",          "VAL_",        "VAL_TABLE_",
        "BO_TX_BU_",    "EV_",         "NS_",
        "BS_",          "SIG_GROUP_",  "SIG_VALTYPE_",
        "CAT_DEF_",     "CAT_",        "BA_DEF_REL_",
        "BA_REL_",      "SG_MUL_VAL_", "BA_DEF_DEF_REL_",
        "BU_SG_REL_",   "BU_EV_REL_",  "BU_BO_REL_",
        "ENVVAR_DATA_", "EV_DATA_",    "SGTYPE_",
        "NS_DESC_"};
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {
        ++i;
    }
    rest = rest.substr(i);
    for (std::string_view keyword : kKeywords) {
        if (rest.substr(0, keyword.size()) == keyword &&
            (rest.size() == keyword.size() || rest[keyword.size()] == ' ' ||
             rest[keyword.size()] == ':' || rest[keyword.size()] == '\t' ||
             rest[keyword.size()] == '\r' || rest[keyword.size()] == '\n')) {
            return true;
        }
    }
    return false;
}

class Lexer {
  public:
    Lexer(std::string_view text, bool cutStrings) : text_(text), cutStrings_(cutStrings) {
        // A UTF-8 byte-order mark is not part of the content.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
    }

    DbcTokens Run() {
        DbcTokens result;
        std::vector<Token>& tokens = result.tokens;
        while (true) {
            SkipSpace();
            if (SkipCommentLine()) {
                result.firstCommentLine =
                    result.commentLines++ == 0 ? line_ : result.firstCommentLine;
                continue;
            }
            const int commentLine = line_;
            if (std::optional<Token> open = SkipOtherComment()) {
                result.firstOtherCommentLine =
                    result.otherComments++ == 0 ? commentLine : result.firstOtherCommentLine;
                if (open->kind == TokenKind::Error) {
                    open->startsLine = commentLine != lastTokenLine_;
                    lastTokenLine_ = commentLine;
                    tokens.push_back(std::move(*open));
                }
                continue;
            }
            Token token;
            token.line = line_;
            token.startsLine = line_ != lastTokenLine_;
            if (pos_ >= text_.size()) {
                // "found end of file" points at the statement left open, not past it.
                token.line = lastTokenLine_ > 0 ? lastTokenLine_ : 1;
                token.kind = TokenKind::End;
                tokens.push_back(std::move(token));
                return result;
            }
            ReadToken(token);
            lastTokenLine_ = line_;
            tokens.push_back(std::move(token));
        }
    }

  private:
    // A "//" where a line's first token would begin starts a comment to the end of the
    // line. Elsewhere '/' stays an unexpected character.
    bool SkipCommentLine() {
        if (line_ == lastTokenLine_ || text_.substr(pos_, 2) != "//") {
            return false;
        }
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            ++pos_;
        }
        return true;
    }

    // "//" after a token of the line, or "#", to the end of the line; "/* ... */" across
    // lines. A "/*" left open is an Error token and the text goes on at the next line.
    std::optional<Token> SkipOtherComment() {
        const std::string_view two = text_.substr(pos_, 2);
        if (two == "//" || (!two.empty() && two[0] == '#')) {
            while (pos_ < text_.size() && text_[pos_] != '\n') {
                ++pos_;
            }
            return Token{};
        }
        if (two != "/*") {
            return std::nullopt;
        }
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
            Token error;
            error.kind = TokenKind::Error;
            error.line = line_;
            error.text = "comment '/*' without '*/'";
            while (pos_ < text_.size() && text_[pos_] != '\n') {
                ++pos_;
            }
            return error;
        }
        for (; pos_ < close + 2; ++pos_) {
            line_ += text_[pos_] == '\n' ? 1 : 0;
        }
        return Token{};
    }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                return;
            }
            ++pos_;
        }
    }

    void ReadToken(Token& token) {
        char c = text_[pos_];
        if (c == '"') {
            ReadString(token);
        } else if (IsIdentifierStart(c)) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) {
                ++pos_;
            }
            token.kind = TokenKind::Identifier;
            token.text = text_.substr(start, pos_ - start);
        } else if (IsDigit(c) && StartsName()) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) {
                ++pos_;
            }
            token.kind = TokenKind::Identifier;
            token.text = text_.substr(start, pos_ - start);
            token.startsWithDigit = true;
        } else if (StartsNumber()) {
            ReadNumber(token);
        } else if (IsPunctuation(c)) {
            token.kind = TokenKind::Punctuation;
            token.text = std::string(1, c);
            ++pos_;
        } else {
            token.kind = TokenKind::Error;
            token.text = "unexpected character " + ShowChar(c);
            ++pos_;
        }
    }

    // Digits followed by letters are a name ("2ndGateway"), unless the letters are the
    // exponent of a number ("1e5"). A number with a fraction ("1.5e3x") stays a malformed
    // number.
    bool StartsName() const {
        std::size_t end = pos_;
        while (end < text_.size() && IsIdentifierChar(text_[end])) {
            ++end;
        }
        std::string_view run = text_.substr(pos_, end - pos_);
        std::size_t digits = 0;
        while (digits < run.size() && IsDigit(run[digits])) {
            ++digits;
        }
        if (digits == run.size()) {
            return false;
        }
        if (run[digits] == 'e' || run[digits] == 'E') {
            std::size_t exponent = digits + 1;
            bool allDigits = exponent < run.size();
            for (std::size_t i = exponent; i < run.size(); ++i) {
                allDigits = allDigits && IsDigit(run[i]);
            }
            // "1e+5" stops the run at '+', leaving "1e": still a number.
            if (allDigits || (exponent == run.size() && end < text_.size() &&
                              (text_[end] == '+' || text_[end] == '-'))) {
                return false;
            }
        }
        return true;
    }

    // A sign starts a number only when a digit follows and it does not directly follow a
    // number or name, so that "@1+" and "@1-" stay punctuation while "-0.5" is a number.
    bool StartsNumber() const {
        char c = text_[pos_];
        if (IsDigit(c)) {
            return true;
        }
        std::size_t next = pos_ + 1;
        if (c == '+' || c == '-') {
            if (pos_ > 0 && IsIdentifierChar(text_[pos_ - 1])) {
                return false;
            }
            if (next < text_.size() && text_[next] == '.') {
                ++next;
            }
        } else if (c != '.') {
            return false;
        }
        return next < text_.size() && IsDigit(text_[next]);
    }

    void ReadNumber(Token& token) {
        std::size_t start = pos_;
        if (text_[pos_] == '+' || text_[pos_] == '-') {
            ++pos_;
        }
        SkipDigits();
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            SkipDigits();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            std::size_t exponent = pos_ + 1;
            if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) {
                ++exponent;
            }
            if (exponent < text_.size() && IsDigit(text_[exponent])) {
                pos_ = exponent;
                SkipDigits();
            }
        }
        if (pos_ < text_.size() && IsIdentifierStart(text_[pos_])) {
            token.kind = TokenKind::Error;
            token.text =
                "malformed number '" + std::string(text_.substr(start, pos_ + 1 - start)) + "'";
            while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) {
                ++pos_;
            }
            return;
        }
        token.kind = TokenKind::Number;
        token.text = text_.substr(start, pos_ - start);
    }

    void SkipDigits() {
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            ++pos_;
        }
    }

    void ReadString(Token& token) {
        const int startLine = line_;
        std::size_t firstLineEnd = std::string_view::npos;
        ++pos_;
        token.kind = TokenKind::String;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') {
                return;
            }
            if (c == '\\' && pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\\')) {
                c = text_[pos_++];
            } else if (c == '\n') {
                firstLineEnd = std::min(firstLineEnd, pos_ - 1);
                ++line_;
                if (cutStrings_ && StartsStatementLine(text_.substr(pos_))) {
                    // The line break is read again, so that the statement begins a line.
                    --pos_;
                    --line_;
                    break;
                }
            }
            token.text.push_back(c);
        }
        // Left open: a string that ran into a statement ends before it; one that ran to the
        // end of the file takes the rest of its first line, and reading goes on after it.
        token.kind = TokenKind::Error;
        token.text = "unterminated string (missing '\"')";
        token.line = startLine;
        if (pos_ >= text_.size() && firstLineEnd != std::string_view::npos) {
            pos_ = firstLineEnd;
            line_ = startLine;
        }
    }

    std::string_view text_;
    bool cutStrings_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int lastTokenLine_ = 0;
};

}  // namespace

DbcTokens TokenizeDbc(std::string_view text) {
    // Strings may span lines and hold anything. Only when one is left open at the end of
    // the file is a quote missing somewhere: read again, each string then ends at the
    // latest before a line that begins a statement.
    DbcTokens tokens = Lexer(text, false).Run();
    for (const Token& token : tokens.tokens) {
        if (token.kind == TokenKind::Error && token.text.rfind("unterminated string", 0) == 0) {
            return Lexer(text, true).Run();
        }
    }
    return tokens;
}

std::string DescribeToken(const Token& token) {
    switch (token.kind) {
        case TokenKind::End:
            return "end of file";
        case TokenKind::String: {
            std::string shown =
                token.text.size() > 30 ? token.text.substr(0, 30) + "..." : token.text;
            for (char& c : shown) {
                if (c == '\n' || c == '\r') {
                    c = ' ';
                }
            }
            return "string \"" + shown + "\"";
        }
        default:
            return "'" + token.text + "'";
    }
}

}  // namespace kavrel::database
