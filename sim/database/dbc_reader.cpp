#include "sim/database/dbc_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "sim/core/input_error.h"
#include "sim/core/input_file.h"
#include "sim/database/dbc_statements.h"
#include "sim/database/used_attributes.h"

namespace kavrel::database {

namespace {

const char* ObjectText(AttributeObject object) {
    switch (object) {
        case AttributeObject::Network:
            return "the network";
        case AttributeObject::Node:
            return "nodes (BU_)";
        case AttributeObject::Message:
            return "messages (BO_)";
        case AttributeObject::Signal:
            return "signals (SG_)";
        case AttributeObject::EnvironmentVariable:
            return "environment variables (EV_)";
    }
    return "?";
}

const char* TypeText(AttributeType type) {
    switch (type) {
        case AttributeType::Int:
            return "INT";
        case AttributeType::Hex:
            return "HEX";
        case AttributeType::Float:
            return "FLOAT";
        case AttributeType::String:
            return "STRING";
        case AttributeType::Enum:
            return "ENUM";
    }
    return "?";
}

bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    auto [ptr, error] = std::from_chars(begin, end, value);
    return begin != end && error == std::errc() && ptr == end && std::isfinite(value);
}

std::string Hex(std::uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", id);
    return buffer;
}

std::string RangeText(const AttributeDefinition& definition) {
    auto number = [](double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return std::string(buffer);
    };
    return number(definition.minimum) + " to " + number(definition.maximum);
}

// DBC files write "0 0" for an attribute without a range.
bool HasRange(const AttributeDefinition& definition) {
    return definition.type != AttributeType::String && definition.type != AttributeType::Enum &&
           !(definition.minimum == 0 && definition.maximum == 0);
}

// Keys of messages by host identifier: bit 31 marks an extended one.
std::uint32_t MessageKey(std::uint32_t id, bool extended) {
    return extended ? (id | 0x80000000u) : id;
}

class Resolver {
  public:
    Resolver(DbcStatements statements, const std::string& displayName)
        : in_(std::move(statements)), displayName_(displayName) {}

    NetworkDatabase Run() {
        db_.source = displayName_;
        db_.skippedMessages = std::move(in_.skippedMessages);
        for (const SkippedMessage& skipped : db_.skippedMessages) {
            if (skipped.idKnown) {
                skippedIds_.insert(skipped.rawId);
            }
        }
        TakeNodes();
        TakeDefinitions();
        TakeDefaults();
        TakeMessages();
        ApplyDefaults();
        TakeValues();
        NameDatabase();
        ReportNotes();
        return std::move(db_);
    }

  private:
    [[noreturn]] void Fail(int line, const std::string& message) const {
        throw InputError(displayName_, line, message);
    }
    void Note(DbcNoteKind kind, int line, std::string text) {
        in_.notes.push_back({kind, line, std::move(text), ""});
    }

    // One warning per kind: the first occurrence, with the number of them all.
    void ReportNotes() {
        std::map<std::pair<DbcNoteKind, std::string>, std::pair<const DbcNote*, int>> kinds;
        for (const DbcNote& note : in_.notes) {
            auto [it, added] =
                kinds.emplace(std::make_pair(note.kind, note.group), std::make_pair(&note, 1));
            if (!added) {
                it->second.second++;
                if (note.line < it->second.first->line) {
                    it->second.first = &note;
                }
            }
        }
        std::vector<std::pair<const DbcNote*, int>> firsts;
        for (const auto& [kind, first] : kinds) {
            firsts.push_back(first);
        }
        std::stable_sort(firsts.begin(), firsts.end(), [](const auto& a, const auto& b) {
            return a.first->line < b.first->line;
        });
        for (const auto& [note, count] : firsts) {
            std::string text = displayName_ + ":" + std::to_string(note->line) + ": " + note->text;
            if (count > 1) {
                text += " (first of " + std::to_string(count) + ")";
            }
            db_.warnings.push_back(std::move(text));
        }
    }

    static bool Strict(const std::string& attribute) {
        const UsedAttribute* used = FindUsedAttribute(attribute);
        return used != nullptr && used->strict;
    }

    void TakeNodes() {
        std::map<std::string, int, std::less<>> seen;
        for (WrittenNode& node : in_.nodes) {
            auto [it, inserted] = seen.emplace(node.name, node.line);
            if (!inserted) {
                Note(DbcNoteKind::DuplicateNode, node.line,
                     "node '" + node.name + "' listed twice in BU_ (first at line " +
                         std::to_string(it->second) + "); taken once");
                continue;
            }
            db_.nodes.push_back(node.name);
            db_.nodeAttributes[node.name];
        }
    }

    void TakeDefinitions() {
        std::map<std::string, int, std::less<>> seen;
        for (WrittenDefinition& written : in_.definitions) {
            AttributeDefinition& definition = written.definition;
            const UsedAttribute* used = FindUsedAttribute(definition.name);
            const bool strict = used != nullptr && used->strict;
            if (auto [earlier, added] = seen.emplace(definition.name, definition.line); !added) {
                const std::string text = "attribute '" + definition.name +
                                         "' defined twice (first at line " +
                                         std::to_string(earlier->second) + ")";
                if (used != nullptr) {
                    Fail(definition.line, text);
                }
                Note(DbcNoteKind::DuplicateDefinition, definition.line,
                     text + "; the second ignored");
                continue;
            }
            if (!written.ignoredType.empty()) {
                if (strict) {
                    Fail(definition.line, "attribute '" + definition.name + "' has type " +
                                              written.ignoredType +
                                              "; it is read as a number (INT, HEX or FLOAT)");
                }
                Note(written.ignoredType == "BOOL" ? DbcNoteKind::BoolType
                                                   : DbcNoteKind::UnknownType,
                     definition.line,
                     "attribute '" + definition.name + "' of type " + written.ignoredType +
                         " ignored with its defaults and values (not a DBC type)");
                definitions_.emplace(definition.name, nullptr);
                continue;
            }
            if (written.limitOutOfRange) {
                if (used != nullptr) {
                    Fail(definition.line,
                         "attribute '" + definition.name + "': a limit that does not fit a double");
                }
                Note(DbcNoteKind::LimitRange, definition.line,
                     "attribute '" + definition.name +
                         "': a limit that does not fit a double; that side is left open");
            }
            if (strict) {
                if (definition.object != used->object) {
                    Fail(definition.line, "attribute '" + definition.name + "' is defined for " +
                                              ObjectText(definition.object) +
                                              "; it is read as an attribute of " +
                                              ObjectText(used->object));
                }
                if (definition.type == AttributeType::String ||
                    definition.type == AttributeType::Enum) {
                    Fail(definition.line, "attribute '" + definition.name + "' is defined as " +
                                              TypeText(definition.type) +
                                              "; it is read as a number (INT, HEX or FLOAT)");
                }
            }
            db_.attributeDefinitions.push_back(std::move(definition));
        }
        // Indices only now: the vector has reached its size.
        for (std::size_t i = 0; i < db_.attributeDefinitions.size(); ++i) {
            definitions_.emplace(db_.attributeDefinitions[i].name, &db_.attributeDefinitions[i]);
        }
        // A definition that could not be read (noted already) takes its defaults and values
        // with it.
        for (const std::string& name : in_.unreadableDefinitions) {
            definitions_.emplace(name, nullptr);
        }
    }

    // The definition of an attribute given a default or value; null when the default or
    // value is to be ignored (a note says why). A used attribute must be defined.
    AttributeDefinition* Definition(const std::string& name, int line, const char* what) {
        auto it = definitions_.find(name);
        if (it == definitions_.end()) {
            if (Strict(name)) {
                Fail(line,
                     std::string(what) + " for undefined attribute '" + name + "' (no BA_DEF_)");
            }
            Note(
                DbcNoteKind::UndefinedAttribute, line,
                std::string(what) + " for undefined attribute '" + name + "' (no BA_DEF_) ignored");
            return nullptr;
        }
        return it->second;
    }

    // Checks a written value against its definition. Numbers may also be written quoted,
    // and an ENUM value by its index or by its label. Empty with a message in why when the
    // value does not fit.
    std::optional<AttributeValue> Convert(const AttributeDefinition& definition,
                                          const WrittenValue& written, std::string& why) const {
        AttributeValue value;
        value.type = definition.type;
        const std::string context =
            std::string(TypeText(definition.type)) + " attribute '" + definition.name + "'";
        switch (definition.type) {
            case AttributeType::Int:
            case AttributeType::Hex:
                if (!ParseNumber(written.text, value.number) ||
                    value.number != std::trunc(value.number)) {
                    why = "expected an integer value for " + context + ", found '" + written.text +
                          "'";
                    return std::nullopt;
                }
                break;
            case AttributeType::Float:
                if (!ParseNumber(written.text, value.number)) {
                    why = "expected a number for " + context + ", found '" + written.text + "'";
                    return std::nullopt;
                }
                break;
            case AttributeType::String:
                value.text = written.text;
                return value;
            case AttributeType::Enum: {
                const auto& labels = definition.enumValues;
                for (std::size_t i = 0; i < labels.size(); ++i) {
                    if (labels[i] == written.text) {
                        value.number = static_cast<double>(i);
                        value.text = labels[i];
                        return value;
                    }
                }
                double index = -1;
                if (!written.quoted && ParseNumber(written.text, index) &&
                    index == std::trunc(index) && index >= 0 &&
                    index < static_cast<double>(labels.size())) {
                    value.number = index;
                    value.text = labels[static_cast<std::size_t>(index)];
                    return value;
                }
                why = "value '" + written.text + "' is not one of the " +
                      std::to_string(labels.size()) + " values of " + context;
                return std::nullopt;
            }
        }
        // What the simulation reads must lie in the range the database declares: a cycle
        // time of 0 or 1e13 would stop or overflow simulated time.
        if (FindUsedAttribute(definition.name) != nullptr && HasRange(definition) &&
            !(value.number >= definition.minimum && value.number <= definition.maximum)) {
            why = definition.name + " " + written.text + " is outside its range " +
                  RangeText(definition) + " (BA_DEF_ at line " + std::to_string(definition.line) +
                  ")";
            return std::nullopt;
        }
        return value;
    }

    // The value, or empty: an error for an attribute the simulation reads, else a note.
    std::optional<AttributeValue> Checked(const AttributeDefinition& definition,
                                          const WrittenValue& written, int line) {
        std::string why;
        std::optional<AttributeValue> value = Convert(definition, written, why);
        if (!value) {
            if (FindUsedAttribute(definition.name) != nullptr) {
                Fail(line, why);
            }
            Note(DbcNoteKind::UnusableValue, line, why + "; ignored");
            return std::nullopt;
        }
        value->line = line;
        return value;
    }

    void TakeDefaults() {
        std::map<std::string, int, std::less<>> seen;
        for (const WrittenDefault& written : in_.defaults) {
            AttributeDefinition* definition =
                Definition(written.attribute, written.line, "default");
            auto [it, inserted] = seen.emplace(written.attribute, written.line);
            if (!inserted) {
                const std::string text = "second default for attribute '" + written.attribute +
                                         "' (first at line " + std::to_string(it->second) + ")";
                if (FindUsedAttribute(written.attribute) != nullptr) {
                    Fail(written.line, text);
                }
                Note(DbcNoteKind::DuplicateDefinition, written.line, text + "; ignored");
                continue;
            }
            if (definition == nullptr) {
                continue;
            }
            // Some tools write an empty default for an ENUM; it means there is none.
            if (definition->type == AttributeType::Enum && written.value.quoted &&
                written.value.text.empty()) {
                Note(DbcNoteKind::EmptyEnumDefault, written.line,
                     "empty default for ENUM attribute '" + written.attribute + "' ignored");
                continue;
            }
            definition->defaultValue = Checked(*definition, written.value, written.line);
        }
    }

    void TakeMessages() {
        std::map<std::string, bool, std::less<>> nodes;
        for (const std::string& node : db_.nodes) {
            nodes.emplace(node, true);
        }
        for (Message& message : in_.messages) {
            const std::uint32_t key = MessageKey(message.id, message.extended);
            if (auto earlier = db_.messageIndex.find(key); earlier != db_.messageIndex.end()) {
                const Message& first = db_.messages[earlier->second];
                std::string reason = "identifier " + Hex(message.id) + " already used by '" +
                                     first.name + "' (line " + std::to_string(first.line) + ")";
                Note(DbcNoteKind::DuplicateMessageId, message.line,
                     "message '" + message.name + "' skipped: " + reason);
                db_.skippedMessages.push_back(
                    {key, message.name, message.sender, reason, message.line});
                continue;
            }
            // Databases name a placeholder as the sender of messages that no node sends;
            // any sender outside BU_ is taken that way, with a warning in case of a typo.
            if (!message.sender.empty() && nodes.find(message.sender) == nodes.end()) {
                Note(DbcNoteKind::SenderNotNode, message.line,
                     "message '" + message.name + "' is sent by '" + message.sender +
                         "', which is not a node in BU_; taken as sent by no node");
                message.sender.clear();
            }
            db_.messageIndex.emplace(key, db_.messages.size());
            db_.messages.push_back(std::move(message));
        }
        std::stable_sort(
            db_.skippedMessages.begin(), db_.skippedMessages.end(),
            [](const SkippedMessage& a, const SkippedMessage& b) { return a.line < b.line; });
    }

    void ApplyDefaults() {
        for (const AttributeDefinition& definition : db_.attributeDefinitions) {
            if (!definition.defaultValue) {
                continue;
            }
            const AttributeValue& value = *definition.defaultValue;
            if (definition.object == AttributeObject::Network) {
                db_.networkAttributes[definition.name] = value;
            } else if (definition.object == AttributeObject::Node) {
                for (auto& [node, attributes] : db_.nodeAttributes) {
                    attributes[definition.name] = value;
                }
            } else if (definition.object == AttributeObject::Message) {
                for (Message& message : db_.messages) {
                    message.attributes[definition.name] = value;
                }
            }
        }
    }

    // The message a value names; null when it names none (an error for an attribute the
    // simulation reads, unless the message was skipped) or one that was skipped.
    Message* MessageOf(const WrittenAttributeValue& written) {
        auto it = db_.messageIndex.find(written.rawMessageId);
        if (it != db_.messageIndex.end()) {
            return &db_.messages[it->second];
        }
        if (skippedIds_.count(written.rawMessageId) > 0) {
            return nullptr;
        }
        const std::string text = "attribute '" + written.attribute + "' given for message " +
                                 std::to_string(written.rawMessageId) +
                                 ", which is not defined by a BO_";
        if (Strict(written.attribute)) {
            Fail(written.line, text);
        }
        Note(DbcNoteKind::UnusableValue, written.line, text + "; ignored");
        return nullptr;
    }

    // A value of an attribute the simulation reads per message (the cycle time): one that
    // cannot be taken is kept with the message, which only a run that sends it refuses.
    static bool PerMessage(const WrittenAttributeValue& written) {
        const UsedAttribute* used = FindUsedAttribute(written.attribute);
        return used != nullptr && used->object == AttributeObject::Message &&
               written.object == AttributeObject::Message;
    }

    void KeepUnusable(std::uint32_t rawMessageId, const std::string& attribute,
                      const std::string& why, int line, bool noted = false) {
        if (!noted) {
            Note(DbcNoteKind::UnusableValue, line, why + "; ignored");
        }
        auto it = db_.messageIndex.find(rawMessageId);
        if (it != db_.messageIndex.end()) {
            db_.messages[it->second].unusable.push_back({attribute, why, line});
        }
    }

    // Values per message that cannot be taken; true when written was one.
    bool TakeMessageValue(const WrittenAttributeValue& written) {
        auto found = definitions_.find(written.attribute);
        if (found == definitions_.end() || found->second == nullptr) {
            KeepUnusable(written.rawMessageId, written.attribute,
                         "value for " +
                             std::string(found == definitions_.end() ? "undefined" : "unreadable") +
                             " attribute '" + written.attribute + "' (no BA_DEF_)",
                         written.line);
            return true;
        }
        const AttributeDefinition& definition = *found->second;
        if (definition.object != written.object) {
            return false;  // a definition for another object: an error of its own
        }
        auto it = db_.messageIndex.find(written.rawMessageId);
        if (it == db_.messageIndex.end()) {
            if (skippedIds_.count(written.rawMessageId) == 0) {
                Note(DbcNoteKind::UnusableValue, written.line,
                     "attribute '" + written.attribute + "' given for message " +
                         std::to_string(written.rawMessageId) +
                         ", which is not defined by a BO_; ignored");
            }
            return true;
        }
        std::string why;
        std::optional<AttributeValue> value = Convert(definition, written.value, why);
        if (!value) {
            KeepUnusable(written.rawMessageId, written.attribute, why, written.line);
            return true;
        }
        value->line = written.line;
        db_.messages[it->second].attributes[written.attribute] = std::move(*value);
        return true;
    }

    void TakeValues() {
        for (const UnreadableMessageValue& unread : in_.unreadableValues) {
            KeepUnusable(unread.rawMessageId, unread.attribute, unread.why, unread.line, true);
        }
        for (const WrittenAttributeValue& written : in_.values) {
            if (PerMessage(written) && TakeMessageValue(written)) {
                continue;
            }
            const AttributeDefinition* definition =
                Definition(written.attribute, written.line, "value");
            if (definition == nullptr) {
                continue;
            }
            if (definition->object != written.object) {
                const std::string text = "attribute '" + written.attribute + "' is defined for " +
                                         ObjectText(definition->object) + " (line " +
                                         std::to_string(definition->line) + "), not for " +
                                         ObjectText(written.object);
                if (Strict(written.attribute)) {
                    Fail(written.line, text);
                }
                Note(DbcNoteKind::UnusableValue, written.line, text + "; ignored");
                continue;
            }
            std::optional<AttributeValue> value = Checked(*definition, written.value, written.line);
            if (!value) {
                continue;
            }
            switch (written.object) {
                case AttributeObject::Network:
                    db_.networkAttributes[written.attribute] = std::move(*value);
                    break;
                case AttributeObject::Node: {
                    auto it = db_.nodeAttributes.find(written.objectName);
                    if (it == db_.nodeAttributes.end()) {
                        const std::string text = "attribute '" + written.attribute +
                                                 "' given for node '" + written.objectName +
                                                 "', which is not listed in BU_";
                        if (Strict(written.attribute)) {
                            Fail(written.line, text);
                        }
                        Note(DbcNoteKind::UnusableValue, written.line, text + "; ignored");
                        break;
                    }
                    it->second[written.attribute] = std::move(*value);
                    break;
                }
                case AttributeObject::Message:
                    if (Message* message = MessageOf(written)) {
                        message->attributes[written.attribute] = std::move(*value);
                    }
                    break;
                case AttributeObject::Signal:
                case AttributeObject::EnvironmentVariable: {
                    ObjectAttributeValue kept;
                    kept.object = written.object;
                    kept.messageId = written.rawMessageId & 0x7FFFFFFFu;
                    kept.extended = (written.rawMessageId & 0x80000000u) != 0;
                    kept.objectName = written.objectName;
                    kept.attribute = written.attribute;
                    kept.value = std::move(*value);
                    kept.line = written.line;
                    db_.otherAttributeValues.push_back(std::move(kept));
                    break;
                }
            }
        }
    }

    void NameDatabase() {
        const AttributeValue* name = db_.FindNetworkAttribute("DBName");
        if (name != nullptr && !name->text.empty()) {
            db_.name = name->text;
        } else {
            db_.name = std::filesystem::path(displayName_).stem().string();
        }
    }

    DbcStatements in_;
    const std::string& displayName_;
    NetworkDatabase db_;
    // Definitions by name: into db_.attributeDefinitions, or null for an ignored one.
    std::map<std::string, AttributeDefinition*, std::less<>> definitions_;
    std::set<std::uint32_t> skippedIds_;
};

}  // namespace

NetworkDatabase ReadDatabase(std::string_view text, const std::string& displayName) {
    return Resolver(ParseDbcStatements(text, displayName), displayName).Run();
}

NetworkDatabase ReadDatabaseFile(const std::filesystem::path& path) {
    return ReadDatabase(ReadInputFile(path), path.string());
}

}  // namespace kavrel::database
