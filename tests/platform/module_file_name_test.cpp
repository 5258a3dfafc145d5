// The own-path lookup for the program itself (null handle) and its buffer contract; the
// lookup through a loaded library is tested against the built libkavrel.so.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

TEST(ModuleFileName, NullHandleGivesTheProgramsFullPath) {
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
    char buffer[4096];
    const std::uint32_t length = PlatformModuleFileName(nullptr, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(length, expected.size());
}

TEST(ModuleFileName, ShortBufferHoldsTheCutPathAndReportsItsSize) {
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(PlatformModuleFileName(nullptr, buffer, sizeof(buffer)), 8u);
    EXPECT_EQ(std::string(buffer), expected.substr(0, 7));
}

TEST(ModuleFileName, NoBufferOrSizeZeroWritesNothing) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(PlatformModuleFileName(nullptr, buffer, 0), 0u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(PlatformModuleFileName(nullptr, nullptr, 100), 0u);
}

}  // namespace
