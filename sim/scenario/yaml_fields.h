// Reading typed fields from a yaml-cpp document with errors that name the file, the line
// and the key path ("scenario.yaml:14: nodes.A.actions[2].at: negative time -1s").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace kavrel::scenario {

// 1-based line of a node; 0 when yaml-cpp has no position for it.
int LineOf(const YAML::Node& node);

class YamlFields {
  public:
    explicit YamlFields(std::string displayName) : displayName_(std::move(displayName)) {}

    const std::string& displayName() const { return displayName_; }

    // Throws InputError "file:line: path: message"; the line is the node's, else fallbackLine.
    [[noreturn]] void Fail(const YAML::Node& at, const std::string& path,
                           const std::string& message, int fallbackLine = 0) const;
    [[noreturn]] void FailAtLine(int line, const std::string& path,
                                 const std::string& message) const;

    std::string Text(const YAML::Node& node, const std::string& path) const;
    std::int64_t Time(const YAML::Node& node, const std::string& path) const;
    bool Bool(const YAML::Node& node, const std::string& path) const;
    // Decimal or 0x-hexadecimal, within [minimum, maximum].
    std::int64_t Integer(const YAML::Node& node, const std::string& path, std::int64_t minimum,
                         std::int64_t maximum) const;
    // A list of numbers 0 to 255, or a hex string ("0500", "05 00"); at most maxCount bytes.
    std::vector<std::uint8_t> Bytes(const YAML::Node& node, const std::string& path,
                                    std::size_t maxCount) const;
    // Calls each(item, "path[i]") for every item; a null node is an empty list.
    void ForEach(const YAML::Node& node, const std::string& path,
                 const std::function<void(const YAML::Node&, const std::string&)>& each) const;

  private:
    std::string displayName_;
};

// The keys of one YAML map. Every key a reader asks for (Get, Require) becomes a known
// key; RejectUnknown then fails on any other key, listing the known ones, so that a
// misspelt key is an error rather than silently ignored. Duplicate keys are errors too.
class MapFields {
  public:
    // A null node reads as an empty map when allowNull is set; anything else that is not
    // a map fails.
    MapFields(const YamlFields& fields, const YAML::Node& node, std::string path,
              bool allowNull = false);

    std::optional<YAML::Node> Get(std::string_view key);
    YAML::Node Require(std::string_view key);
    bool Has(std::string_view key) const;
    std::string PathOf(std::string_view key) const;
    const std::string& path() const { return path_; }
    int line() const { return line_; }
    void RejectUnknown() const;

    // The entries in written order, for maps whose keys are names (nodes, callbacks).
    struct Entry {
        std::string key;
        YAML::Node keyNode;
        YAML::Node value;
    };
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    const YamlFields& fields_;
    std::string path_;
    int line_;
    std::vector<Entry> entries_;
    // key -> index into entries_: duplicates and lookups cost log n, not n.
    std::map<std::string, std::size_t, std::less<>> index_;
    std::vector<std::string> known_;
};

}  // namespace kavrel::scenario
