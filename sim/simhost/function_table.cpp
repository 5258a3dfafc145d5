/*
 * Decodes a packed function table from module memory into C++ records. ParseFunctionTable3 checks
 * the header, then steps through fixed-size records until one has an empty name, and ParseRecord
 * validates and copies each of them. One bad record discards the whole result. Texts are copied,
 * but function addresses still point into the module, so they are usable only while it stays
 * loaded.
 */
#include "sim/simhost/function_table.h"

#include <cstring>

#include "sim/simhost/script_function.h"

namespace kavrel::sim {

namespace {

// Each offset is the previous one plus that field's size. With 8-byte addresses the return type is
// at 50 + 24 = 74, the count at 75, the letters at 79, the depths at 89 and the names at 99; 99 +
// 80 gives the record size of 179, which the assertion below confirms.
constexpr std::size_t kNameSize = 50;
constexpr std::size_t kOffFunction = 50;
constexpr std::size_t kOffGroup = kOffFunction + kTableAddressSize;
constexpr std::size_t kOffDescription = kOffGroup + kTableAddressSize;
constexpr std::size_t kOffReturnType = kOffDescription + kTableAddressSize;
constexpr std::size_t kOffParamCount = kOffReturnType + 1;
constexpr std::size_t kOffParamTypes = kOffParamCount + 4;
constexpr std::size_t kOffArrayDepths = kOffParamTypes + kMaxTableParams;
constexpr std::size_t kOffParamNames = kOffArrayDepths + kMaxTableParams;
static_assert(kOffParamNames + kMaxTableParams * kTableAddressSize == kFunctionRecord3Size);

// Bounds the walk over a table that lacks its terminator. Index 0 is the header and the last index
// examined is 1023, so a table can hold at most 1022 functions.
constexpr std::size_t kMaxRecords = 1024;
constexpr std::size_t kMaxTextLength = 4096;

// Assembled from bytes because the count lies at an odd offset (63 or 75), where a direct 32-bit
// load could be misaligned.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uintptr_t ReadAddress(const std::uint8_t* p) {
    std::uint64_t value = 0;
    // Runs from the last byte down because the highest byte is stored last: 34 12 followed by
    // zeros gives 0x1234.
    for (std::size_t i = kTableAddressSize; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return static_cast<std::uintptr_t>(value);
}

// Text at an address inside the module; empty for address 0.
std::string ReadText(std::uintptr_t address) {
    if (address == 0) {
        return {};
    }
    const char* text = reinterpret_cast<const char*>(address);
    std::size_t n = 0;
    // A longer text is cut at the limit, not rejected.
    while (n < kMaxTextLength && text[n] != '\0') {
        n++;
    }
    return std::string(text, n);
}

// The name field, or nullopt when it has no terminator.
std::optional<std::string> ReadName(const std::uint8_t* record) {
    // The search stays inside the field, so the longest accepted name has 49 characters.
    const void* end = std::memchr(record, 0, kNameSize);
    if (end == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(record),
                       static_cast<const std::uint8_t*>(end) - record);
}

bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

// The header reuses the function record's layout with fixed values in its fields. Its address
// field holds the plain number 2 and must not be followed. A name without terminator compares
// unequal, so it fails here too.
bool IsHeader(const std::uint8_t* r) {
    return ReadName(r) == std::string("MDLL_VERSION") && ReadAddress(r + kOffFunction) == 2 &&
           r[kOffReturnType] == 0x01 && ReadU32(r + kOffParamCount) == 0xABCDu &&
           std::memcmp(r + kOffParamTypes, "MDLL_EXP", 8) == 0;
}

bool ParseRecord(const std::uint8_t* r, std::size_t index, ScriptFunctionInfo& info,
                 std::string* error) {
    const std::string where = "record " + std::to_string(index);
    const auto name = ReadName(r);
    if (!name) {
        return Fail(error, where + ": name without terminator");
    }
    info.name = *name;
    info.address = ReadAddress(r + kOffFunction);
    if (info.address == 0) {
        return Fail(error, where + " (" + info.name + "): no function address");
    }
    info.group = ReadText(ReadAddress(r + kOffGroup));
    info.description = ReadText(ReadAddress(r + kOffDescription));
    info.returnType = static_cast<char>(r[kOffReturnType]);
    if (!IsScriptTypeLetter(info.returnType, true)) {
        return Fail(error, where + " (" + info.name + "): bad return type");
    }
    const std::uint32_t count = ReadU32(r + kOffParamCount);
    // Must precede the loop, because the count indexes arrays of ten entries.
    if (count > kMaxTableParams) {
        return Fail(error, where + " (" + info.name + "): more than 10 parameters");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const char type = static_cast<char>(r[kOffParamTypes + i]);
        const std::uint8_t depth = r[kOffArrayDepths + i];
        if (!IsScriptTypeLetter(type, false) || depth > 1) {
            return Fail(error, where + " (" + info.name + "): bad parameter " + std::to_string(i));
        }
        info.params.push_back(ScriptParamInfo{
            type, depth, ReadText(ReadAddress(r + kOffParamNames + i * kTableAddressSize))});
    }
    return true;
}

}  // namespace

std::optional<std::vector<ScriptFunctionInfo>> ParseFunctionTable3(const std::uint8_t* table,
                                                                   std::string* error) {
    if (table == nullptr) {
        Fail(error, "no function table");
        return std::nullopt;
    }
    if (!IsHeader(table)) {
        Fail(error, "function table does not begin with the MDLL_VERSION header");
        return std::nullopt;
    }
    std::vector<ScriptFunctionInfo> functions;
    for (std::size_t index = 1; index < kMaxRecords; ++index) {
        const std::uint8_t* record = table + index * kFunctionRecord3Size;
        // Only the first name byte decides; the rest of the terminator record is not read.
        if (record[0] == 0) {
            return functions;
        }
        ScriptFunctionInfo info;
        if (!ParseRecord(record, index, info, error)) {
            return std::nullopt;
        }
        functions.push_back(std::move(info));
    }
    Fail(error, "function table has no terminator record");
    return std::nullopt;
}

}  // namespace kavrel::sim
