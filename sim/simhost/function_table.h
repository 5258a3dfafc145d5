// The third-form script-function table that a module exports (mirlDllGetTable3): packed
// little-endian records, a header record "MDLL_VERSION" first, then one record per
// function, ended by a record with an empty name (all zero).
//
// Record layout, with A the size of an address field (4 bytes on 32-bit builds, pointer
// width, 8 bytes, on 64-bit builds):
//   0       name[50]            zero-terminated
//   50      function            address
//   50+A    group               address of a text
//   50+2A   description         address of a text
//   50+3A   returnType          type letter
//   51+3A   parameterCount      u32
//   55+3A   parameterTypes[10]  letters
//   65+3A   arrayDepths[10]     0 scalar, 1 array
//   75+3A   parameterNames[10]  addresses of texts
// so 127 bytes on 32-bit and 179 bytes on 64-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::sim {

constexpr std::size_t kTableAddressSize = sizeof(void*);
constexpr std::size_t kFunctionRecord3Size = 75 + 13 * kTableAddressSize;
constexpr std::size_t kMaxTableParams = 10;

struct ScriptParamInfo {
    char type;
    std::uint8_t arrayDepth;
    std::string name;
};

struct ScriptFunctionInfo {
    std::string name;
    std::uintptr_t address = 0;
    std::string group;
    std::string description;
    char returnType = 'V';
    std::vector<ScriptParamInfo> params;
};

// The functions of the table at table, in table order; nullopt with *error (may be null)
// for a missing or wrong header, a malformed record, or no terminator within 1024 records.
std::optional<std::vector<ScriptFunctionInfo>> ParseFunctionTable3(const std::uint8_t* table,
                                                                   std::string* error);

}  // namespace kavrel::sim
