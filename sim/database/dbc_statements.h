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

// A value as written: a number's text or a string's content.
struct WrittenValue {
    bool quoted = false;
    std::string text;
};

struct WrittenNode {
    std::string name;
    int line = 0;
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
    std::vector<AttributeDefinition> definitions;  // defaultValue not set yet
    std::vector<WrittenDefault> defaults;
    std::vector<WrittenAttributeValue> values;
};

// Parses the statements above and skips every other section (VERSION, NS_, BS_, CM_,
// VAL_TABLE_, VAL_, BO_TX_BU_, EV_, SIG_VALTYPE_, relation attributes, ...). Throws
// InputError naming displayName, the line and what was expected.
DbcStatements ParseDbcStatements(std::string_view text, const std::string& displayName);

}  // namespace kavrel::database
