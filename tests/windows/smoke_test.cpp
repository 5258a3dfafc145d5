/*
 * Checks by pointer size that the tests run as 32-bit.
 */
#include <windows.h>

#include <gtest/gtest.h>

TEST(WindowsSmoke, RunsAs32BitProcess) {
    EXPECT_EQ(sizeof(void*), 4u);
    char path[MAX_PATH] = {};
    EXPECT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
}
