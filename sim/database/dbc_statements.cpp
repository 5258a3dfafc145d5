#include "sim/database/dbc_statements.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "sim/core/input_error.h"
#include "sim/database/dbc_lexer.h"
#include "sim/database/used_attributes.h"

namespace kavrel::database {

namespace {

// Keywords that begin a statement. A skipped section ends at its ';' or where one of these
// begins a line, so a section without ';' cannot swallow the next one.
constexpr std::array<std::string_view, 35> kStatementKeywords = {
    "VERSION",      "NS_",
    "NS_DESC_",     "CM_",
    "BA_DEF_",      "BA_",
    "VAL_",         "CAT_DEF_",
    "CAT_",         "FILTER",
    "BA_DEF_DEF_",  "EV_DATA_",
    "ENVVAR_DATA_", "SGTYPE_",
    "SGTYPE_VAL_",  "BA_DEF_SGTYPE_",
    "BA_SGTYPE_",   "SIG_TYPE_REF_",
    "VAL_TABLE_",   "SIG_GROUP_",
    "SIG_VALTYPE_", "SIGTYPE_VALTYPE_",
    "BO_TX_BU_",    "BA_DEF_REL_",
    "BA_REL_",      "BA_DEF_DEF_REL_",
    "BU_SG_REL_",   "BU_EV_REL_",
    "BU_BO_REL_",   "SG_MUL_VAL_",
    "BS_",          "BU_",
    "BO_",          "SG_",
    "EV_",
};

// Pseudo-message that holds signals not assigned to any message; it is not a frame.
constexpr std::uint32_t kIndependentSignalsId = 0xC0000000u;

bool IsStatementKeyword(std::string_view word) {
    for (std::string_view keyword : kStatementKeywords) {
        if (keyword == word) {
            return true;
        }
    }
    return false;
}

// Words written like keywords (upper case, ending in '_') that this reader does not know.
bool LooksLikeKeyword(std::string_view word) {
    if (word.size() < 2 || word.back() != '_') {
        return false;
    }
    for (char c : word) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

class Parser {
  public:
    Parser(DbcTokens tokens, const std::string& displayName)
        : tokens_(std::move(tokens.tokens)), displayName_(displayName) {
        // One note per comment, all at the first, so that the warning counts them.
        for (int i = 0; i < tokens.commentLines; ++i) {
            Note(DbcNoteKind::CommentLine, tokens.firstCommentLine,
                 "line beginning with '//' skipped as a comment");
        }
        for (int i = 0; i < tokens.otherComments; ++i) {
            Note(DbcNoteKind::Comment, tokens.firstOtherCommentLine,
                 "comment skipped ('//' after a statement, '#' or '/* */')");
        }
    }

    DbcStatements Run() {
        if (Peek().kind == TokenKind::End) {
            throw InputError(displayName_, 0, "the file is empty (no DBC statements)");
        }
        while (Peek().kind != TokenKind::End) {
            const std::size_t start = pos_;
            try {
                ParseStatement();
            } catch (const InputError& error) {
                Recover(start, error);
            }
        }
        return std::move(result_);
    }

  private:
    const Token& Peek(std::size_t ahead = 0) const {
        std::size_t index = pos_ + ahead;
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    const Token& Next() {
        const Token& token = Peek();
        if (pos_ < tokens_.size() - 1) {
            ++pos_;
        }
        return token;
    }
    bool AtPunctuation(char c) const {
        return Peek().kind == TokenKind::Punctuation && Peek().text[0] == c;
    }
    bool AtIdentifier(std::string_view word) const {
        return Peek().kind == TokenKind::Identifier && Peek().text == word;
    }
    bool AtStatementStart() const {
        const Token& token = Peek();
        return token.kind == TokenKind::End ||
               (token.startsLine && token.kind == TokenKind::Identifier &&
                (IsStatementKeyword(token.text) || LooksLikeKeyword(token.text)));
    }

    [[noreturn]] void Fail(const std::string& expected) const {
        if (Peek().kind == TokenKind::Error) {
            throw InputError(displayName_, Peek().line, Peek().text);
        }
        throw InputError(displayName_, Peek().line,
                         "expected " + expected + ", found " + DescribeToken(Peek()));
    }
    void Expect(char c, const std::string& where) {
        if (!AtPunctuation(c)) {
            Fail(std::string("'") + c + "' " + where);
        }
        Next();
    }
    void Note(DbcNoteKind kind, int line, std::string text, std::string group = "") {
        result_.notes.push_back({kind, line, std::move(text), std::move(group)});
    }
    // A name of an object (node, message, signal, sender, receiver).
    std::string ExpectIdentifier(const std::string& what) {
        if (Peek().kind == TokenKind::Number && IsDigits(Peek().text)) {
            const Token& number = Next();
            Note(DbcNoteKind::NumberAsName, number.line,
                 "name '" + number.text + "' is a number; taken as a name");
            return number.text;
        }
        if (Peek().kind != TokenKind::Identifier) {
            Fail(what);
        }
        const Token& token = Next();
        if (token.startsWithDigit) {
            Note(DbcNoteKind::NameStartsWithDigit, token.line,
                 "name '" + token.text + "' begins with a digit; taken as a name");
        }
        return token.text;
    }
    std::string ExpectString(const std::string& what) {
        if (Peek().kind != TokenKind::String) {
            Fail(what);
        }
        return Next().text;
    }
    double ExpectNumber(const std::string& what) {
        if (Peek().kind != TokenKind::Number) {
            Fail(what);
        }
        const Token& token = Next();
        return ParseDouble(token);
    }
    // A number that may be too large (or too small) for a double: empty then.
    std::optional<double> ExpectNumberThatMayNotFit(const std::string& what) {
        if (Peek().kind != TokenKind::Number) {
            Fail(what);
        }
        return FitDouble(Next().text);
    }
    static std::optional<double> FitDouble(const std::string& text) {
        double value = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (begin != end && *begin == '+') {
            ++begin;
        }
        auto [ptr, error] = std::from_chars(begin, end, value);
        if (error != std::errc() || ptr != end) {
            return std::nullopt;
        }
        return value;
    }
    std::uint32_t ExpectUnsigned(const std::string& what) {
        const Token& token = Peek();
        std::uint64_t value = 0;
        const char* begin = token.text.data();
        const char* end = begin + token.text.size();
        auto [ptr, error] = std::from_chars(begin, end, value);
        if (token.kind != TokenKind::Number || error != std::errc() || ptr != end ||
            value > std::numeric_limits<std::uint32_t>::max()) {
            Fail(what);
        }
        Next();
        return static_cast<std::uint32_t>(value);
    }
    double ParseDouble(const Token& token) const {
        double value = 0;
        const char* begin = token.text.data();
        const char* end = begin + token.text.size();
        if (*begin == '+') {
            ++begin;
        }
        auto [ptr, error] = std::from_chars(begin, end, value);
        if (error != std::errc() || ptr != end) {
            throw InputError(displayName_, token.line, "number out of range '" + token.text + "'");
        }
        return value;
    }

    void ParseStatement() {
        const Token& token = Peek();
        if (token.kind != TokenKind::Identifier) {
            Fail("a section keyword (BU_, BO_, BA_DEF_, BA_, ...)");
        }
        const std::string& word = token.text;
        if (word != "SG_") {
            currentMessage_ = nullptr;
        }
        statementAttribute_.clear();
        statementMessageId_.reset();
        partialMessage_ = PartialMessage{};
        if (word == "BU_") {
            ParseNodes();
        } else if (word == "BO_") {
            ParseMessage();
        } else if (word == "SG_") {
            ParseSignal();
        } else if (word == "BA_DEF_") {
            ParseDefinition();
        } else if (word == "BA_DEF_DEF_") {
            ParseDefault();
        } else if (word == "BA_") {
            ParseValue();
        } else if (word == "NS_") {
            SkipNewSymbols();
        } else {
            SkipSection();
        }
    }

    static bool IsDigits(std::string_view text) {
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return !text.empty();
    }

    // A statement that could not be read: an error where the run needs what it defines,
    // else skipped to the next statement with a note.
    void Recover(std::size_t start, const InputError& error) {
        const Token& first = tokens_[start];
        const std::string keyword = first.kind == TokenKind::Identifier ? first.text : "";
        const std::string& why = error.message();
        if (keyword == "BU_") {
            throw InputError(displayName_, error.line(),
                             why + "; the run needs the node list (BU_)");
        }
        if (!statementAttribute_.empty()) {
            const UsedAttribute* used = FindUsedAttribute(statementAttribute_);
            if (used != nullptr && used->name != "DBName") {
                if (keyword == "BA_" && used->object == AttributeObject::Message &&
                    statementMessageId_) {
                    // Needed only by a run that sends the message.
                    result_.unreadableValues.push_back(
                        {statementAttribute_, *statementMessageId_, why, error.line()});
                } else {
                    throw InputError(
                        displayName_, error.line(),
                        why + "; the run reads attribute '" + statementAttribute_ + "'");
                }
            }
        } else if (keyword == "BA_") {
            // Which attribute it gives is not known: it may be one the run reads.
            throw InputError(displayName_, error.line(), why + "; the attribute is not known");
        }
        if (keyword == "BA_DEF_" && !statementAttribute_.empty()) {
            result_.unreadableDefinitions.push_back(statementAttribute_);
        }
        if (keyword == "BO_") {
            SkippedMessage skipped;
            skipped.rawId = partialMessage_.rawId.value_or(0);
            skipped.idKnown = partialMessage_.rawId.has_value();
            skipped.name = partialMessage_.name;
            skipped.sender = partialMessage_.sender;
            skipped.reason = why;
            skipped.line = first.line;
            skipped.unreadable = true;
            result_.skippedMessages.push_back(std::move(skipped));
            // Its signals go with it.
            skipped_ = Message{};
            currentMessage_ = &skipped_;
        }
        const std::string shown = keyword.empty() || !AtKeywordStart(first)
                                      ? std::string("statement")
                                      : keyword + " statement";
        Note(DbcNoteKind::UnreadableStatement, first.line, shown + " skipped: " + why,
             keyword.empty() || !AtKeywordStart(first) ? "" : keyword);
        if (pos_ == start) {
            Next();
        }
        while (!AtStatementStart()) {
            Next();
        }
    }

    static bool AtKeywordStart(const Token& token) {
        return token.kind == TokenKind::Identifier &&
               (IsStatementKeyword(token.text) || LooksLikeKeyword(token.text));
    }

    void SkipSection() {
        const Token& keyword = Next();
        while (!AtStatementStart()) {
            if (Peek().kind == TokenKind::Error) {
                // Nothing is read from the section; what broke it is still worth a word.
                Note(DbcNoteKind::UnreadableStatement, Peek().line,
                     keyword.text + " statement skipped: " + Peek().text, keyword.text);
            }
            if (AtPunctuation(';')) {
                Next();
                return;
            }
            Next();
        }
    }

    // "NS_ :" is followed by a list of symbol names, one per line; several of them are
    // statement keywords, so the list ends at the first line that holds anything else.
    void SkipNewSymbols() {
        Next();
        if (AtPunctuation(':')) {
            Next();
        }
        while (Peek().kind == TokenKind::Identifier && Peek().startsLine &&
               (Peek(1).kind == TokenKind::End || Peek(1).startsLine)) {
            Next();
        }
    }

    void ParseNodes() {
        Next();
        Expect(':', "after BU_");
        while (!AtStatementStart()) {
            if (AtPunctuation(',')) {
                Next();
                continue;
            }
            int line = Peek().line;
            std::string name = ExpectIdentifier("a node name in BU_");
            result_.nodes.push_back({std::move(name), line});
        }
    }

    void ParseMessage() {
        int line = Next().line;
        std::uint32_t rawId = ExpectUnsigned("a message identifier after BO_");
        partialMessage_.rawId = rawId;
        std::string name = ExpectIdentifier("a message name after the identifier");
        partialMessage_.name = name;
        Expect(':', "after the message name");
        std::uint32_t dlc = ExpectUnsigned("the message length (0 to 64)");
        // The sender is read first, so that a run that sends the message knows it.
        const bool tooLong = dlc > 64;
        if (tooLong && Peek().kind == TokenKind::Identifier) {
            partialMessage_.sender = Peek().text;
        }
        if (tooLong) {
            throw InputError(
                displayName_, line,
                "message '" + name + "' length " + std::to_string(dlc) + " above 64 bytes");
        }
        std::string sender = ExpectIdentifier("the sending node after the message length");
        if (rawId == kIndependentSignalsId) {
            skipped_ = Message{};
            currentMessage_ = &skipped_;
            return;
        }
        Message message;
        message.extended = (rawId & 0x80000000u) != 0;
        message.id = rawId & 0x7FFFFFFFu;
        if (message.extended ? message.id > 0x1FFFFFFFu : message.id > 0x7FFu) {
            // Some generators write a container of signals that belong to no frame with
            // such an identifier (0x40000000, say). It is no frame: skip it.
            std::string reason =
                message.extended ? "identifier " + std::to_string(rawId) + " above the 29-bit range"
                                 : "identifier " + std::to_string(rawId) +
                                       " above 0x7FF without the extended bit (bit 31)";
            Note(DbcNoteKind::PseudoMessage, line,
                 "message '" + name + "' skipped: " + reason + "; it is no CAN frame");
            result_.skippedMessages.push_back({rawId, name, sender, reason, line});
            skipped_ = Message{};
            currentMessage_ = &skipped_;
            return;
        }
        message.name = std::move(name);
        message.dlc = dlc;
        message.sender = std::move(sender);
        message.line = line;
        result_.messages.push_back(std::move(message));
        currentMessage_ = &result_.messages.back();
    }

    // SG_ name [mux] : start|length@order sign (factor,offset) [min|max] "unit" receivers
    void ParseSignal() {
        int line = Next().line;
        if (currentMessage_ == nullptr) {
            throw InputError(displayName_, line, "SG_ outside of a message (expected after BO_)");
        }
        Signal signal;
        signal.name = ExpectIdentifier("a signal name after SG_");
        if (Peek().kind == TokenKind::Identifier) {
            signal.multiplexIndicator = Next().text;
        }
        Expect(':', "after the signal name");
        signal.startBit = ExpectUnsigned("the signal's start bit");
        Expect('|', "after the start bit");
        signal.length = ExpectUnsigned("the signal's length in bits");
        Expect('@', "after the signal length");
        std::uint32_t order = ExpectUnsigned("byte order 0 or 1 after '@'");
        signal.littleEndian = order == 1;
        if (AtPunctuation('+') || AtPunctuation('-')) {
            signal.isSigned = Next().text == "-";
        } else {
            Fail("'+' or '-' after the byte order");
        }
        bool fits = true;
        auto number = [&](const char* what) {
            std::optional<double> value = ExpectNumberThatMayNotFit(what);
            fits = fits && value.has_value();
            return value.value_or(0);
        };
        Expect('(', "before the signal factor");
        signal.factor = number("the signal factor");
        Expect(',', "between factor and offset");
        signal.offset = number("the signal offset");
        Expect(')', "after the signal offset");
        Expect('[', "before the signal minimum");
        signal.minimum = number("the signal minimum");
        Expect('|', "between minimum and maximum");
        signal.maximum = number("the signal maximum");
        Expect(']', "after the signal maximum");
        signal.unit = ExpectString("the signal unit as a string");
        while (!Peek().startsLine && Peek().kind != TokenKind::End) {
            if (AtPunctuation(',')) {
                Next();
                continue;
            }
            std::string receiver = ExpectIdentifier("a receiving node");
            signal.receivers.push_back(std::move(receiver));
        }
        // The simulation does not use signals; one it cannot represent is left out.
        if (order > 1) {
            Note(DbcNoteKind::ByteOrder, line,
                 "signal '" + signal.name + "' skipped: byte order " + std::to_string(order) +
                     " (expected 0 or 1)");
            return;
        }
        if (!fits) {
            Note(DbcNoteKind::SignalNumberRange, line,
                 "signal '" + signal.name + "' skipped: a number that does not fit a double");
            return;
        }
        currentMessage_->signals.push_back(std::move(signal));
    }

    // The object keyword after BA_DEF_ or BA_; none means the network.
    AttributeObject ParseObjectKeyword() {
        if (AtIdentifier("BU_")) {
            Next();
            return AttributeObject::Node;
        }
        if (AtIdentifier("BO_")) {
            Next();
            return AttributeObject::Message;
        }
        if (AtIdentifier("SG_")) {
            Next();
            return AttributeObject::Signal;
        }
        if (AtIdentifier("EV_")) {
            Next();
            return AttributeObject::EnvironmentVariable;
        }
        return AttributeObject::Network;
    }

    void ParseDefinition() {
        WrittenDefinition written;
        AttributeDefinition& definition = written.definition;
        definition.line = Next().line;
        definition.object = ParseObjectKeyword();
        definition.name = ExpectString("the attribute name as a quoted string");
        statementAttribute_ = definition.name;
        std::string type = ExpectIdentifier("an attribute type (INT, HEX, FLOAT, STRING, ENUM)");
        if (type == "INT" || type == "HEX" || type == "FLOAT") {
            definition.type = type == "INT"   ? AttributeType::Int
                              : type == "HEX" ? AttributeType::Hex
                                              : AttributeType::Float;
            // A limit beyond a double's range leaves that side open.
            std::optional<double> minimum = ExpectNumberThatMayNotFit("the attribute's minimum");
            std::optional<double> maximum = ExpectNumberThatMayNotFit("the attribute's maximum");
            written.limitOutOfRange = !minimum || !maximum;
            definition.minimum = minimum.value_or(-std::numeric_limits<double>::infinity());
            definition.maximum = maximum.value_or(std::numeric_limits<double>::infinity());
        } else if (type == "STRING") {
            definition.type = AttributeType::String;
        } else if (type == "ENUM") {
            definition.type = AttributeType::Enum;
            while (Peek().kind == TokenKind::String) {
                definition.enumValues.push_back(Next().text);
                if (!AtPunctuation(',')) {
                    break;
                }
                Next();
            }
        } else {
            // BOOL is not a DBC type, but some tools write it (with or without limits), and
            // some abbreviate the others (ENU, STR): kept only to ignore the attribute.
            const UsedAttribute* used = FindUsedAttribute(definition.name);
            if (type != "BOOL" && used != nullptr && used->strict) {
                throw InputError(displayName_, definition.line,
                                 "unknown attribute type '" + type +
                                     "' (expected INT, HEX, FLOAT, STRING or ENUM)");
            }
            written.ignoredType = type;
            while (!AtPunctuation(';') && !AtStatementStart()) {
                Next();
            }
        }
        Expect(';', "after attribute definition");
        result_.definitions.push_back(std::move(written));
    }

    WrittenValue ExpectValue() {
        const Token& token = Peek();
        if (token.kind != TokenKind::Number && token.kind != TokenKind::String) {
            Fail("an attribute value (a number or a quoted string)");
        }
        WrittenValue value{token.kind == TokenKind::String, token.text};
        Next();
        return value;
    }

    void ParseDefault() {
        WrittenDefault written;
        written.line = Next().line;
        written.attribute = ExpectString("the attribute name as a quoted string");
        statementAttribute_ = written.attribute;
        written.value = ExpectValue();
        Expect(';', "after attribute default");
        result_.defaults.push_back(std::move(written));
    }

    void ParseValue() {
        WrittenAttributeValue written;
        written.line = Next().line;
        written.attribute = ExpectString("the attribute name as a quoted string");
        statementAttribute_ = written.attribute;
        written.object = ParseObjectKeyword();
        switch (written.object) {
            case AttributeObject::Network:
                break;
            case AttributeObject::Node:
                written.objectName = ExpectIdentifier("a node name after BU_");
                break;
            case AttributeObject::Message:
                written.rawMessageId = ExpectUnsigned("a message identifier after BO_");
                statementMessageId_ = written.rawMessageId;
                break;
            case AttributeObject::Signal:
                written.rawMessageId = ExpectUnsigned("a message identifier after SG_");
                written.objectName = ExpectIdentifier("a signal name after the identifier");
                break;
            case AttributeObject::EnvironmentVariable:
                written.objectName = ExpectIdentifier("an environment variable name after EV_");
                break;
        }
        written.value = ExpectValue();
        Expect(';', "after attribute value");
        result_.values.push_back(std::move(written));
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    const std::string& displayName_;
    DbcStatements result_;
    // Signals attach to the message whose BO_ line they follow. Points into result_.messages
    // (stable: no message is added before the next BO_) or at skipped_, which collects the
    // signals of a message that is left out.
    Message* currentMessage_ = nullptr;
    Message skipped_;
    // What the statement being read defines, as far as it has been read: for the error or
    // the record of a statement that cannot be read.
    struct PartialMessage {
        std::optional<std::uint32_t> rawId;
        std::string name;
        std::string sender;
    };
    PartialMessage partialMessage_;
    std::string statementAttribute_;
    std::optional<std::uint32_t> statementMessageId_;
};

}  // namespace

DbcStatements ParseDbcStatements(std::string_view text, const std::string& displayName) {
    return Parser(TokenizeDbc(text), displayName).Run();
}

}  // namespace kavrel::database
