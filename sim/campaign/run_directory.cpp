#include "sim/campaign/run_directory.h"

#include <stdexcept>

namespace kavrel::campaign {

namespace fs = std::filesystem;

namespace {

bool KeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '=' || c == ',' || c == '[' || c == ']' || c == '+' || c == '@';
}

}  // namespace

std::uint64_t Fingerprint(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string HexOf(std::uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::string RunDirectoryName(std::string_view runName) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    // Where each source byte's encoding ends, so that a cut never splits a %XX.
    std::size_t lastWhole = 0;
    std::size_t cutAt = 0;
    constexpr std::size_t kHashPart = 17;  // '~' and 16 hex digits
    for (std::size_t i = 0; i < runName.size(); ++i) {
        const char c = runName[i];
        const bool dotKept = c == '.' && i > 0 && runName[i - 1] != '.';
        if (KeptAsIs(c) || dotKept) {
            name += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            name += '%';
            name += kHex[byte >> 4];
            name += kHex[byte & 0xF];
        }
        if (name.size() <= kMaxRunDirectoryBytes - kHashPart) {
            lastWhole = name.size();
        }
        cutAt = lastWhole;
    }
    if (name.empty()) {
        return "%";  // an empty run name cannot arise; still a valid, distinct folder
    }
    if (name.size() > kMaxRunDirectoryBytes) {
        name.resize(cutAt);
        name += "~" + HexOf(Fingerprint(runName));
    }
    return name;
}

bool LiesInside(const fs::path& base, const fs::path& path) {
    const fs::path b = fs::absolute(base).lexically_normal();
    const fs::path p = fs::absolute(path).lexically_normal();
    const fs::path relative = p.lexically_relative(b);
    if (relative.empty() || relative == ".") {
        return false;
    }
    const std::string first = relative.begin()->string();
    return first != ".." && !relative.is_absolute();
}

fs::path RunDirectory(const fs::path& outDir, std::string_view runName) {
    fs::path dir = outDir / RunDirectoryName(runName);
    if (!LiesInside(outDir, dir)) {
        throw std::runtime_error("run '" + std::string(runName) +
                                 "': its folder would lie outside " + outDir.string());
    }
    return dir;
}

}  // namespace kavrel::campaign
