// The module's rules for reading INI text, shared by the module's POSIX INI reader and by
// the simulator (which must read the same Kavrel.INI exactly as the module will):
//  - lines end at LF (a CR before it is dropped); a UTF-8 byte-order mark is skipped;
//  - white space around lines, section names, keys and values is trimmed;
//  - a line whose first character is ';' is a comment, so is a blank line;
//  - "[name]" opens section name (text after ']' is ignored); a '[' line without ']' is
//    ignored and the section before it goes on;
//  - "key=value" belongs to the current section; a line without '=' is a key with an
//    empty value; lines before the first section belong to no section;
//  - section and key names compare case-insensitively (ASCII letters);
//  - only the first section of a name is searched, and in it the first line of the key;
//  - a value enclosed in one pair of matching quotes loses them;
//  - an empty value gives the built-in value;
//  - otherwise the value is read as: an optional '+' or '-', then decimal digits up to the
//    first other character (trailing text is ignored; no digits read as 0); the number
//    wraps around modulo 2^32, as the Windows reader's does, and a '-' negates it
//    modulo 2^32 ("-1" reads as 4294967295, "4294967296" as 0);
//  - unlike some Windows readers, every digit counts however long the value is, and
//    hexadecimal ("0x10") is not recognised (it reads as 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// White space as the C locale's isspace sees it.
std::string_view TrimIniText(std::string_view text);

// The value text of key in the first section named section (both trimmed first), without
// its quotes; empty for a key line without '='. None when the section or the key is
// missing.
std::optional<std::string_view> FindIniValue(std::string_view file, std::string_view section,
                                             std::string_view key);

// The number a non-empty value text reads as.
std::uint32_t ParseIniInteger(std::string_view value);

// The value of key in section of the INI text file as the module reads it: builtInValue
// (as unsigned) when the section or the key is missing or the value is empty.
std::uint32_t ReadIniIntFromText(std::string_view file, std::string_view section,
                                 std::string_view key, std::int32_t builtInValue);

// True when ReadIniIntFromText takes the value from file rather than builtInValue.
bool IniTextHasValue(std::string_view file, std::string_view section, std::string_view key);
