#include "sim/scenario/yaml_fields.h"

#include <algorithm>
#include <cctype>

#include "sim/core/ascii_lower.h"
#include "sim/core/hex_digit.h"
#include "sim/core/input_error.h"
#include "sim/core/units.h"
#include "sim/scenario/closest_name.h"

namespace kavrel::scenario {

namespace {

std::string_view KindText(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Null:
            return "nothing";
        case YAML::NodeType::Scalar:
            return "a single value";
        case YAML::NodeType::Sequence:
            return "a list";
        case YAML::NodeType::Map:
            return "a map";
        default:
            return "an undefined value";
    }
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        std::uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint64_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (std::uint64_t{1} << 62) / base) {
            return std::nullopt;  // far beyond any range used here
        }
        value = value * base + digit;
    }
    std::int64_t signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

}  // namespace

int LineOf(const YAML::Node& node) {
    if (!node.IsDefined()) {
        return 0;
    }
    YAML::Mark mark = node.Mark();
    return mark.is_null() ? 0 : mark.line + 1;
}

void YamlFields::Fail(const YAML::Node& at, const std::string& path, const std::string& message,
                      int fallbackLine) const {
    int line = LineOf(at);
    FailAtLine(line > 0 ? line : fallbackLine, path, message);
}

void YamlFields::FailAtLine(int line, const std::string& path, const std::string& message) const {
    throw InputError(displayName_, line, path.empty() ? message : path + ": " + message);
}

std::string YamlFields::Text(const YAML::Node& node, const std::string& path) const {
    if (!node.IsScalar()) {
        Fail(node, path, "expected a text value, found " + std::string(KindText(node)));
    }
    return node.Scalar();
}

std::int64_t YamlFields::Time(const YAML::Node& node, const std::string& path) const {
    if (!node.IsScalar()) {
        Fail(node, path,
             "expected a time such as 100ms or 2.5s, found " + std::string(KindText(node)));
    }
    std::string error;
    std::optional<std::int64_t> value = sim::ParseDuration(node.Scalar(), error);
    if (!value) {
        Fail(node, path, error);
    }
    return *value;
}

bool YamlFields::Bool(const YAML::Node& node, const std::string& path) const {
    if (node.IsScalar()) {
        const std::string text = sim::AsciiLower(node.Scalar());
        if (text == "true" || text == "yes" || text == "on") {
            return true;
        }
        if (text == "false" || text == "no" || text == "off") {
            return false;
        }
    }
    Fail(node, path,
         "expected true or false, found " +
             (node.IsScalar() ? "'" + node.Scalar() + "'" : std::string(KindText(node))));
}

std::int64_t YamlFields::Integer(const YAML::Node& node, const std::string& path,
                                 std::int64_t minimum, std::int64_t maximum) const {
    if (!node.IsScalar()) {
        Fail(node, path, "expected a number, found " + std::string(KindText(node)));
    }
    std::optional<std::int64_t> value = ParseInteger(node.Scalar());
    if (!value) {
        Fail(node, path,
             "expected a whole number (decimal or 0x hex), found '" + node.Scalar() + "'");
    }
    if (*value < minimum || *value > maximum) {
        Fail(node, path,
             node.Scalar() + " is out of range " + std::to_string(minimum) + " to " +
                 std::to_string(maximum));
    }
    return *value;
}

std::vector<std::uint8_t> YamlFields::Bytes(const YAML::Node& node, const std::string& path,
                                            std::size_t maxCount) const {
    std::vector<std::uint8_t> bytes;
    if (node.IsSequence()) {
        for (std::size_t i = 0; i < node.size(); ++i) {
            bytes.push_back(static_cast<std::uint8_t>(
                Integer(node[i], path + "[" + std::to_string(i) + "]", 0, 255)));
        }
    } else if (node.IsScalar()) {
        std::string digits;
        for (char c : node.Scalar()) {
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (sim::HexDigit(c) < 0) {
                Fail(node, path,
                     "expected hex digits such as \"05 00 FF\", found '" + node.Scalar() + "'");
            }
            digits.push_back(c);
        }
        if (digits.size() % 2 != 0) {
            Fail(node, path, "odd number of hex digits in '" + node.Scalar() + "'");
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(sim::HexDigit(digits[i]) * 16 +
                                                      sim::HexDigit(digits[i + 1])));
        }
    } else if (!node.IsNull()) {
        Fail(node, path,
             "expected bytes as a list [0x05, 0] or a hex string \"0500\", found " +
                 std::string(KindText(node)));
    }
    if (bytes.size() > maxCount) {
        Fail(node, path,
             std::to_string(bytes.size()) + " bytes given, at most " + std::to_string(maxCount) +
                 " allowed");
    }
    return bytes;
}

void YamlFields::ForEach(
    const YAML::Node& node, const std::string& path,
    const std::function<void(const YAML::Node&, const std::string&)>& each) const {
    if (node.IsNull()) {
        return;
    }
    if (!node.IsSequence()) {
        Fail(node, path, "expected a list, found " + std::string(KindText(node)));
    }
    for (std::size_t i = 0; i < node.size(); ++i) {
        each(node[i], path + "[" + std::to_string(i) + "]");
    }
}

MapFields::MapFields(const YamlFields& fields, const YAML::Node& node, std::string path,
                     bool allowNull)
    : fields_(fields), path_(std::move(path)), line_(LineOf(node)) {
    if (allowNull && node.IsNull()) {
        return;
    }
    if (!node.IsMap()) {
        fields_.Fail(node, path_,
                     "expected a map of keys and values, found " + std::string(KindText(node)));
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
        const YAML::Node key = it->first;  // a copy: it-> yields a temporary proxy
        if (!key.IsScalar()) {
            fields_.Fail(key, path_, "expected a plain key, found " + std::string(KindText(key)),
                         line_);
        }
        auto [earlier, added] = index_.emplace(key.Scalar(), entries_.size());
        if (!added) {
            fields_.Fail(key, PathOf(key.Scalar()),
                         "duplicate key (first at line " +
                             std::to_string(LineOf(entries_[earlier->second].keyNode)) + ")",
                         line_);
        }
        entries_.push_back({key.Scalar(), key, it->second});
    }
}

std::optional<YAML::Node> MapFields::Get(std::string_view key) {
    if (std::find(known_.begin(), known_.end(), key) == known_.end()) {
        known_.emplace_back(key);
    }
    if (auto it = index_.find(key); it != index_.end()) {
        return entries_[it->second].value;
    }
    return std::nullopt;
}

YAML::Node MapFields::Require(std::string_view key) {
    std::optional<YAML::Node> value = Get(key);
    if (!value) {
        fields_.FailAtLine(line_, path_, "missing key '" + std::string(key) + "'");
    }
    return *value;
}

bool MapFields::Has(std::string_view key) const {
    return index_.find(key) != index_.end();
}

std::string MapFields::PathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void MapFields::RejectUnknown() const {
    for (const Entry& entry : entries_) {
        if (std::find(known_.begin(), known_.end(), entry.key) != known_.end()) {
            continue;
        }
        std::string expected;
        std::vector<std::string_view> names;
        for (const std::string& key : known_) {
            expected += (expected.empty() ? "" : ", ") + key;
            names.push_back(key);
        }
        fields_.Fail(entry.keyNode, path_.empty() ? std::string() : path_,
                     "unknown key '" + entry.key + "' (expected " + expected +
                         DidYouMean(entry.key, names) + ")",
                     line_);
    }
}

}  // namespace kavrel::scenario
