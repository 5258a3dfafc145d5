// The POSIX INI integer reader on real files: what the module relies on (plain decimal
// values, built-in values for a missing file, section or key) and how it survives
// malformed files the way the Windows reader does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/temp_directory.h"

namespace {

using namespace std::string_view_literals;

constexpr std::int32_t kBuiltIn = 777;

struct IniCase {
    const char* description;
    std::string_view content;
    const char* section;
    const char* key;
    std::uint32_t expected;
};

class IniReaderTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniReaderTest, ReadsValue) {
    const IniCase& c = GetParam();
    TempDirectory dir;
    const std::string path = dir.Write("Kavrel.INI", c.content);
    EXPECT_EQ(PlatformReadIniInt(c.section, c.key, kBuiltIn, path.c_str()), c.expected)
        << c.description;
}

const IniCase kCases[] = {
    {"plain decimal", "[TIMER]\nNM_TIMEOUT_TIME=2500\n", "TIMER", "NM_TIMEOUT_TIME", 2500},
    {"section and key case-insensitive", "[timer]\nnm_timeout_time=12\n", "TIMER",
     "NM_TIMEOUT_TIME", 12},
    {"blanks around everything", "  [ TIMER ]  \n\t KEY \t=\t 42 \t\n", "TIMER", "KEY", 42},
    {"CRLF line ends", "[A]\r\nK=5\r\n", "A", "K", 5},
    {"no line end after the last line", "[A]\nK=6", "A", "K", 6},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[A]\nK=7\n", "A", "K", 7},
    {"comment lines", "; [A]\n[A]\n;K=1\n  ; K=2\nK=3\n", "A", "K", 3},
    {"explicit plus sign", "[A]\nK=+9\n", "A", "K", 9},
    {"minus wraps around", "[A]\nK=-1\n", "A", "K", 0xFFFFFFFFu},
    {"trailing text ignored", "[A]\nK=12abc\n", "A", "K", 12},
    {"text after the number with a comment", "[A]\nK=8 ; eight\n", "A", "K", 8},
    {"not a number reads as 0", "[A]\nK=abc\n", "A", "K", 0},
    {"sign alone reads as 0", "[A]\nK=-\n", "A", "K", 0},
    {"hexadecimal is not recognised", "[A]\nK=0x10\n", "A", "K", 0},
    {"blank after the sign reads as 0", "[A]\nK=- 5\n", "A", "K", 0},
    {"2^32 wraps to 0", "[A]\nK=4294967296\n", "A", "K", 0},
    {"huge number wraps modulo 2^32", "[A]\nK=99999999999999999999\n", "A", "K", 1661992959u},
    {"below the int32 range wraps", "[A]\nK=-2147483649\n", "A", "K", 2147483647u},
    {"every digit of a long value counts", "[A]\nK=000000000000000000000000000000000012\n", "A",
     "K", 12},
    {"quoted value", "[A]\nK=\"15\"\n", "A", "K", 15},
    {"empty value gives the built-in value", "[A]\nK=\n", "A", "K", kBuiltIn},
    {"blank value gives the built-in value", "[A]\nK=   \n", "A", "K", kBuiltIn},
    {"key without '=' gives the built-in value", "[A]\nK\n", "A", "K", kBuiltIn},
    {"first key of a name wins", "[A]\nK=1\nK=2\n", "A", "K", 1},
    {"key line without value shadows a later one", "[A]\nK\nK=3\n", "A", "K", kBuiltIn},
    {"missing key", "[A]\nOTHER=1\n", "A", "K", kBuiltIn},
    {"missing section", "[B]\nK=1\n", "A", "K", kBuiltIn},
    {"key in another section", "[B]\nK=1\n[A]\nX=2\n", "A", "K", kBuiltIn},
    {"only the first section of a name", "[A]\nX=1\n[B]\n[A]\nK=2\n", "A", "K", kBuiltIn},
    {"keys before any section belong to none", "K=1\n[A]\n", "A", "K", kBuiltIn},
    {"header without ']' is ignored", "[A]\n[B\nK=4\n", "A", "K", 4},
    {"text after ']' ignored", "[A] junk\nK=5\n", "A", "K", 5},
    {"garbage lines", "\x01\x02garbage\n===\n[\n]\n[A]\n\x7f=1\nK=6\n", "A", "K", 6},
    {"NUL bytes", "[A]\nK\0X=1\nK=2\n"sv, "A", "K", 2},
    {"empty file", "", "A", "K", kBuiltIn},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniReaderTest, ::testing::ValuesIn(kCases));

TEST(IniReader, MissingFileGivesBuiltInValue) {
    TempDirectory dir;
    const std::string path = (dir.Path() / "absent.INI").string();
    EXPECT_EQ(PlatformReadIniInt("A", "K", kBuiltIn, path.c_str()), 777u);
    EXPECT_EQ(PlatformReadIniInt("A", "K", -5, path.c_str()), static_cast<std::uint32_t>(-5));
}

TEST(IniReader, DirectoryEmptyPathAndNullArgumentsGiveBuiltInValue) {
    TempDirectory dir;
    const std::string path = dir.Write("Kavrel.INI", "[A]\nK=1\n");
    EXPECT_EQ(PlatformReadIniInt("A", "K", kBuiltIn, dir.Path().string().c_str()), 777u);
    EXPECT_EQ(PlatformReadIniInt("A", "K", kBuiltIn, ""), 777u);
    EXPECT_EQ(PlatformReadIniInt("A", "K", kBuiltIn, nullptr), 777u);
    EXPECT_EQ(PlatformReadIniInt(nullptr, "K", kBuiltIn, path.c_str()), 777u);
    EXPECT_EQ(PlatformReadIniInt("A", nullptr, kBuiltIn, path.c_str()), 777u);
}

TEST(IniReader, OverlongLineDoesNotHideTheKeysAfterIt) {
    TempDirectory dir;
    std::string content = "[A]\nJUNK=" + std::string(200000, '9') + "\nK=31\n";
    const std::string path = dir.Write("Kavrel.INI", content);
    EXPECT_EQ(PlatformReadIniInt("A", "K", kBuiltIn, path.c_str()), 31u);
}

// The value read at path by a thread of its own; none when the reader has not returned
// within the time. The thread is then left behind, blocked or spinning: the test fails.
std::optional<std::uint32_t> ReadWithin(const std::string& path, std::chrono::seconds limit) {
    auto result = std::make_shared<std::promise<std::uint32_t>>();
    std::future<std::uint32_t> value = result->get_future();
    std::thread([path, result] {
        result->set_value(PlatformReadIniInt("A", "K", kBuiltIn, path.c_str()));
    }).detach();
    if (value.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return value.get();
}

// Only a regular file is read. A FIFO would block the module at measurement start until a
// writer came, and /dev/zero would never end: both read as a missing file, also behind a
// link, and so does a file above the size limit. A link to a regular file is followed.
TEST(IniReader, AnythingButASmallRegularFileReadsAsMissing) {
    TempDirectory dir;
    const std::string fifo = (dir.Path() / "fifo.INI").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir.Path() / "to-fifo.INI");
    std::filesystem::create_symlink("/dev/zero", dir.Path() / "to-zero.INI");
    const std::string regular = dir.Write("regular.INI", "[A]\nK=5\n");
    std::filesystem::create_symlink(regular, dir.Path() / "to-regular.INI");
    // A key right at the start: a reader that read a prefix would find it.
    std::string atLimit = "[A]\nK=6\n";
    atLimit.resize(kMaxIniFileSize, ' ');
    dir.Write("at-limit.INI", atLimit);
    dir.Write("above-limit.INI", atLimit + "\n");

    const struct {
        const char* name;
        std::uint32_t expected;
    } cases[] = {{"fifo.INI", kBuiltIn}, {"to-fifo.INI", kBuiltIn}, {"to-zero.INI", kBuiltIn},
                 {"to-regular.INI", 5},  {"at-limit.INI", 6},       {"above-limit.INI", kBuiltIn},
                 {"/dev/zero", kBuiltIn}};  // absolute: replaces the directory
    for (const auto& c : cases) {
        const std::optional<std::uint32_t> value =
            ReadWithin((dir.Path() / c.name).string(), std::chrono::seconds(10));
        if (!value) {
            // Let a reader blocked on the FIFO go (a writer that closes at once) before failing.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        ASSERT_TRUE(value.has_value()) << c.name << ": the reader did not return";
        EXPECT_EQ(*value, c.expected) << c.name;
    }
}

}  // namespace
