#include "sim/database/dbc_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "sim/database/dbc_statements.h"
#include "sim/database/input_error.h"
#include "sim/database/input_file.h"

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

class Resolver {
  public:
    Resolver(DbcStatements statements, const std::string& displayName)
        : in_(std::move(statements)), displayName_(displayName) {}

    NetworkDatabase Run() {
        db_.source = displayName_;
        TakeNodes();
        TakeDefinitions();
        TakeDefaults();
        TakeMessages();
        ApplyDefaults();
        TakeValues();
        NameDatabase();
        return std::move(db_);
    }

  private:
    [[noreturn]] void Fail(int line, const std::string& message) const {
        throw InputError(displayName_, line, message);
    }
    void Warn(int line, const std::string& message) {
        db_.warnings.push_back(displayName_ + ":" + std::to_string(line) + ": " + message);
    }

    void TakeNodes() {
        std::map<std::string, int, std::less<>> seen;
        for (WrittenNode& node : in_.nodes) {
            auto [it, inserted] = seen.emplace(node.name, node.line);
            if (!inserted) {
                Fail(node.line, "node '" + node.name + "' listed twice in BU_ (first at line " +
                                    std::to_string(it->second) + ")");
            }
            db_.nodes.push_back(node.name);
            db_.nodeAttributes[node.name];
        }
    }

    void TakeDefinitions() {
        for (AttributeDefinition& definition : in_.definitions) {
            if (const AttributeDefinition* earlier = db_.FindDefinition(definition.name)) {
                Fail(definition.line, "attribute '" + definition.name +
                                          "' defined twice (first at line " +
                                          std::to_string(earlier->line) + ")");
            }
            db_.attributeDefinitions.push_back(std::move(definition));
        }
    }

    AttributeDefinition& Definition(const std::string& name, int line, const char* what) {
        for (AttributeDefinition& definition : db_.attributeDefinitions) {
            if (definition.name == name) {
                return definition;
            }
        }
        Fail(line, std::string(what) + " for undefined attribute '" + name + "' (no BA_DEF_)");
    }

    // Checks a written value against its definition. Numbers may also be written quoted,
    // and an ENUM value by its index or by its label.
    AttributeValue Convert(const AttributeDefinition& definition, const WrittenValue& written,
                           int line) const {
        AttributeValue value;
        value.type = definition.type;
        const std::string context =
            std::string(TypeText(definition.type)) + " attribute '" + definition.name + "'";
        switch (definition.type) {
            case AttributeType::Int:
            case AttributeType::Hex:
                if (!ParseNumber(written.text, value.number) ||
                    value.number != std::trunc(value.number)) {
                    Fail(line, "expected an integer value for " + context + ", found '" +
                                   written.text + "'");
                }
                break;
            case AttributeType::Float:
                if (!ParseNumber(written.text, value.number)) {
                    Fail(line,
                         "expected a number for " + context + ", found '" + written.text + "'");
                }
                break;
            case AttributeType::String:
                value.text = written.text;
                break;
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
                Fail(line, "value '" + written.text + "' is not one of the " +
                               std::to_string(labels.size()) + " values of " + context);
            }
        }
        return value;
    }

    void TakeDefaults() {
        std::map<std::string, int, std::less<>> seen;
        for (const WrittenDefault& written : in_.defaults) {
            AttributeDefinition& definition =
                Definition(written.attribute, written.line, "default");
            auto [it, inserted] = seen.emplace(written.attribute, written.line);
            if (!inserted) {
                Fail(written.line, "second default for attribute '" + written.attribute +
                                       "' (first at line " + std::to_string(it->second) + ")");
            }
            // Some tools write an empty default for an ENUM; it means there is none.
            if (definition.type == AttributeType::Enum && written.value.quoted &&
                written.value.text.empty()) {
                Warn(written.line,
                     "empty default for ENUM attribute '" + written.attribute + "' ignored");
                continue;
            }
            definition.defaultValue = Convert(definition, written.value, written.line);
        }
    }

    void TakeMessages() {
        for (Message& message : in_.messages) {
            if (const Message* earlier = db_.FindMessage(message.id, message.extended)) {
                Fail(message.line, "message identifier " + Hex(message.id) + " of '" +
                                       message.name + "' already used by '" + earlier->name +
                                       "' (line " + std::to_string(earlier->line) + ")");
            }
            // Databases name a placeholder as the sender of messages that no node sends;
            // any sender outside BU_ is taken that way, with a warning in case of a typo.
            if (!message.sender.empty() && !db_.HasNode(message.sender)) {
                Warn(message.line, "message '" + message.name + "' is sent by '" + message.sender +
                                       "', which is not a node in BU_; taken as sent by no node");
                message.sender.clear();
            }
            db_.messages.push_back(std::move(message));
        }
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

    Message& MessageOf(const WrittenAttributeValue& written) {
        bool extended = (written.rawMessageId & 0x80000000u) != 0;
        std::uint32_t id = written.rawMessageId & 0x7FFFFFFFu;
        for (Message& message : db_.messages) {
            if (message.id == id && message.extended == extended) {
                return message;
            }
        }
        Fail(written.line, "attribute '" + written.attribute + "' given for message " +
                               std::to_string(written.rawMessageId) +
                               ", which is not defined by a BO_");
    }

    void TakeValues() {
        for (const WrittenAttributeValue& written : in_.values) {
            const AttributeDefinition& definition =
                Definition(written.attribute, written.line, "value");
            if (definition.object != written.object) {
                Fail(written.line, "attribute '" + written.attribute + "' is defined for " +
                                       ObjectText(definition.object) + " (line " +
                                       std::to_string(definition.line) + "), not for " +
                                       ObjectText(written.object));
            }
            AttributeValue value = Convert(definition, written.value, written.line);
            switch (written.object) {
                case AttributeObject::Network:
                    db_.networkAttributes[written.attribute] = std::move(value);
                    break;
                case AttributeObject::Node: {
                    auto it = db_.nodeAttributes.find(written.objectName);
                    if (it == db_.nodeAttributes.end()) {
                        Fail(written.line, "attribute '" + written.attribute +
                                               "' given for node '" + written.objectName +
                                               "', which is not listed in BU_");
                    }
                    it->second[written.attribute] = std::move(value);
                    break;
                }
                case AttributeObject::Message:
                    MessageOf(written).attributes[written.attribute] = std::move(value);
                    break;
                case AttributeObject::Signal:
                case AttributeObject::EnvironmentVariable: {
                    ObjectAttributeValue kept;
                    kept.object = written.object;
                    kept.messageId = written.rawMessageId & 0x7FFFFFFFu;
                    kept.extended = (written.rawMessageId & 0x80000000u) != 0;
                    kept.objectName = written.objectName;
                    kept.attribute = written.attribute;
                    kept.value = std::move(value);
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
};

}  // namespace

NetworkDatabase ReadDatabase(std::string_view text, const std::string& displayName) {
    return Resolver(ParseDbcStatements(text, displayName), displayName).Run();
}

NetworkDatabase ReadDatabaseFile(const std::filesystem::path& path) {
    return ReadDatabase(ReadInputFile(path), path.string());
}

}  // namespace kavrel::database
