// Where a run of a campaign writes: one folder per run under the campaign's output
// directory, named from the run's name by one rule, so that no run name (a sweep value is
// part of it) can reach outside that directory or into another run's folder.
//
// The rule: letters, digits and - _ = , [ ] + @ stay as they are; a '.' stays unless it
// begins the name or follows another '.'; every other byte (/ \ % space, control and
// non-ASCII bytes among them) becomes %XX (upper-case hex). The result is never empty,
// never "." or "..", holds no separator and no "..", and distinct names give distinct
// folders. A name that would give more than kMaxRunDirectoryBytes is cut at a byte that
// is not inside a %XX and ends in '~' and the 16 hex digits of a hash of the whole name
// ('~' never appears otherwise, being escaped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrel::campaign {

inline constexpr std::size_t kMaxRunDirectoryBytes = 160;

std::string RunDirectoryName(std::string_view runName);

// outDir / RunDirectoryName(runName); throws std::runtime_error if that does not lie
// inside outDir (a last line of defence: the rule above already makes it so).
std::filesystem::path RunDirectory(const std::filesystem::path& outDir, std::string_view runName);

// True when path, made absolute and normal, lies strictly inside base (made the same).
bool LiesInside(const std::filesystem::path& base, const std::filesystem::path& path);

// 64-bit FNV-1a of text, continued from seed: a fingerprint, not a defence against
// someone choosing collisions.
std::uint64_t Fingerprint(std::string_view text, std::uint64_t seed = 0xcbf29ce484222325ULL);
std::string HexOf(std::uint64_t value);

}  // namespace kavrel::campaign
