// The contents of one network database (one CAN bus) as plain data: its nodes, the
// attribute definitions, the resolved attribute values of the network, the nodes and the
// messages, and the messages with their senders. Values are resolved when the database is
// read: an attribute defined with a default and given no value for an object has the
// default; an attribute without definition, or defined without default and given no value,
// is absent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::database {

// The object kind an attribute is defined for.
enum class AttributeObject { Network, Node, Message, Signal, EnvironmentVariable };

enum class AttributeType { Int, Hex, Float, String, Enum };

// One attribute value. Numeric types (INT, HEX, FLOAT) use number; STRING uses text; ENUM
// uses both: number is the index into the definition's enumValues, text the label.
struct AttributeValue {
    AttributeType type = AttributeType::Int;
    double number = 0;
    std::string text;
    // Where the value stands in the file (BA_), or its default (BA_DEF_DEF_); 1-based.
    // Not part of the value: equal values compare equal wherever they are written.
    int line = 0;

    bool operator==(const AttributeValue& other) const {
        return type == other.type && number == other.number && text == other.text;
    }
};

struct AttributeDefinition {
    std::string name;
    AttributeObject object = AttributeObject::Network;
    AttributeType type = AttributeType::Int;
    // Range of INT, HEX and FLOAT definitions as written (0, 0 when the file gives none).
    double minimum = 0;
    double maximum = 0;
    std::vector<std::string> enumValues;
    std::optional<AttributeValue> defaultValue;
    int line = 0;  // where the definition stands, 1-based
};

struct Signal {
    std::string name;
    std::string multiplexIndicator;  // "M", "m3", ... or empty
    std::uint32_t startBit = 0;
    std::uint32_t length = 0;
    bool littleEndian = true;  // byte order 1 (Intel); false for 0 (Motorola)
    bool isSigned = false;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::vector<std::string> receivers;
};

using AttributeMap = std::map<std::string, AttributeValue, std::less<>>;

// A value the simulation would read that could not be taken (for a message, the cycle
// time): kept so that a run that uses the object can refuse it, and only then.
struct UnusableValue {
    std::string attribute;
    std::string why;
    int line = 0;
};

struct Message {
    std::uint32_t id = 0;   // without the extended-frame flag
    bool extended = false;  // bit 31 of the identifier as the file writes it
    std::string name;
    std::uint32_t dlc = 0;  // length in bytes as the file gives it (0 to 64)
    std::string sender;     // empty when the file gives the placeholder for "no node"
    std::vector<Signal> signals;
    AttributeMap attributes;              // resolved, defaults applied
    std::vector<UnusableValue> unusable;  // values of the cycle time that could not be taken
    int line = 0;
};

// A message the reader left out, with why: an identifier outside the 11-bit and 29-bit
// ranges (a container of unassigned signals, as some generators write), or one that an
// earlier message already has.
struct SkippedMessage {
    std::uint32_t rawId = 0;  // as written, bit 31 = extended
    std::string name;
    std::string sender;  // as written
    std::string reason;
    int line = 0;
    // The BO_ statement could not be read (reason says why): rawId is 0 unless idKnown,
    // and an empty sender is not known.
    bool unreadable = false;
    bool idKnown = true;
};

// A value given to a signal or an environment variable: kept as read, not resolved.
struct ObjectAttributeValue {
    AttributeObject object = AttributeObject::Signal;
    std::uint32_t messageId = 0;  // signals only, without the extended flag
    bool extended = false;        // signals only
    std::string objectName;       // signal or environment-variable name
    std::string attribute;
    AttributeValue value;
    int line = 0;
};

struct NetworkDatabase {
    // DBName attribute when the file gives a non-empty one, else the file name without its
    // extension.
    std::string name;
    std::string source;              // the display name of the file it was read from
    std::vector<std::string> nodes;  // in file order, unique
    std::vector<AttributeDefinition> attributeDefinitions;            // in file order, unique names
    AttributeMap networkAttributes;                                   // resolved
    std::map<std::string, AttributeMap, std::less<>> nodeAttributes;  // node -> resolved
    std::vector<Message> messages;                                    // in file order
    std::vector<SkippedMessage> skippedMessages;                      // in file order
    std::vector<ObjectAttributeValue> otherAttributeValues;
    // Constructs taken with a warning, one per kind, each "file:line: text" at its first
    // occurrence, in the order of those lines.
    std::vector<std::string> warnings;
    // messages by host identifier (bit 31 = extended) -> index; built by the reader.
    // FindMessage scans the messages instead while the index has another size.
    std::map<std::uint32_t, std::size_t> messageIndex;

    bool HasNode(std::string_view node) const;
    // Null when absent. The pointers stay valid as long as the database is not changed.
    const AttributeDefinition* FindDefinition(std::string_view attribute) const;
    const AttributeValue* FindNetworkAttribute(std::string_view attribute) const;
    const AttributeValue* FindNodeAttribute(std::string_view node,
                                            std::string_view attribute) const;
    const Message* FindMessage(std::uint32_t id, bool extended) const;
};

}  // namespace kavrel::database
