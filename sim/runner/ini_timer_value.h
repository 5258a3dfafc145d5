// A TIMER value of Kavrel.INI text as the module will read it, so that the check before a
// run and the summary know what a scenario's `ini` gives the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrel::runner {

// The value of key in the first [TIMER] section of ini (section and key without regard to
// letter case; the first line of the key; ';' lines are comments; one pair of quotes
// dropped), read as the module reads an integer: an optional sign, then the decimal digits
// up to the first other character, modulo 2^32. None when the key is missing or its value
// empty: the module then takes its built-in value.
std::optional<std::uint32_t> IniTimerValue(std::string_view ini, std::string_view key);

}  // namespace kavrel::runner
