// The statements of a DBC file that the reader uses, as written: nodes, messages with
// their signals, attribute definitions, defaults and values. Values are kept as their
// token text here; the reader checks them against the definitions once the whole file has
// been read, so that the order of sections in the file does not matter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/database/network_database.h"

namespace kavrel::database {

// Constructs of real-world files that the reader takes with a warning, one kind each. The
// warnings are reported once per kind and file, at the first occurrence.
enum class DbcNoteKind {
    CommentLine,          // a line beginning with "//": skipped
    NameStartsWithDigit,  // an object name such as "2ndGateway": taken
    DuplicateNode,        // a node listed twice in BU_: kept once
    PseudoMessage,        // an identifier outside the 11-bit and 29-bit ranges: skipped
    DuplicateMessageId,   // a second message with an identifier: skipped
    SenderNotNode,        // a sender outside BU_: taken as no sender
    ByteOrder,            // a signal byte order other than 0 and 1: signal skipped
    SignalNumberRange,    // a signal number that does not fit a double: signal skipped
    LimitRange,           // an attribute limit that does not fit a double: no such limit
    BoolType,             // an attribute of type BOOL: definition and values ignored
    UndefinedAttribute,   // a default or value for an attribute without BA_DEF_: ignored
    UnusableValue,        // a value that does not fit its definition or names no object
    EmptyEnumDefault,     // an empty default of an ENUM: no default
    Comment,              // "//" after a statement, "#", "/* */": skipped
    NumberAsName,         // an object name written as a number ("BU_: 12 A"): taken
    UnknownType,          // an attribute type other than the five and BOOL: ignored
    DuplicateDefinition,  // a second BA_DEF_ or BA_DEF_DEF_ of an attribute: ignored
    UnreadableStatement,  // a statement that cannot be read: skipped (one kind per keyword)
};

struct DbcNote {
    DbcNoteKind kind = DbcNoteKind::CommentLine;
    int line = 0;
    std::string text;
    std::string group;  // notes of one kind are reported per group (the statement keyword)
};

// A value of an attribute the simulation reads per message (the cycle time) in a BA_
// statement that could not be read: the message is refused only by a run that sends it.
struct UnreadableMessageValue {
    std::string attribute;
    std::uint32_t rawMessageId = 0;
    std::string why;
    int line = 0;
};

// A value as written: a number's text or a string's content.
struct WrittenValue {
    bool quoted = false;
    std::string text;
};

struct WrittenNode {
    std::string name;
    int line = 0;
};

struct WrittenDefinition {
    AttributeDefinition definition;  // defaultValue not set yet
    // A limit that did not fit a double; that side of the range is open.
    bool limitOutOfRange = false;
    // A type the reader does not take (BOOL): the definition is kept only to ignore the
    // attribute's defaults and values.
    std::string ignoredType;
};

struct WrittenDefault {
    std::string attribute;
    WrittenValue value;
    int line = 0;
};

struct WrittenAttributeValue {
    AttributeObject object = AttributeObject::Network;
    std::string attribute;
    std::string objectName;          // node, signal or environment variable
    std::uint32_t rawMessageId = 0;  // messages and signals: the id as written (bit 31 = extended)
    WrittenValue value;
    int line = 0;
};

struct DbcStatements {
    std::vector<WrittenNode> nodes;
    std::vector<Message> messages;  // id already split into id and extended; no attributes yet
    // Messages the parser skipped (identifier outside both ranges), for the record.
    std::vector<SkippedMessage> skippedMessages;
    std::vector<WrittenDefinition> definitions;
    std::vector<WrittenDefault> defaults;
    std::vector<WrittenAttributeValue> values;
    std::vector<UnreadableMessageValue> unreadableValues;
    // Attributes whose BA_DEF_ could not be read: their defaults and values are ignored.
    std::vector<std::string> unreadableDefinitions;
    std::vector<DbcNote> notes;
};

// Parses the statements above and skips every other section (VERSION, NS_, BS_, CM_,
// VAL_TABLE_, VAL_, BO_TX_BU_, EV_, SIG_VALTYPE_, relation attributes, ...). A statement
// that cannot be read is skipped with a note, unless the simulation needs what it
// defines (the node list, an attribute the simulation reads): then it throws InputError
// naming displayName, the line, what was expected and what the run needs. A file without
// any statement is an error too.
DbcStatements ParseDbcStatements(std::string_view text, const std::string& displayName);

}  // namespace kavrel::database
