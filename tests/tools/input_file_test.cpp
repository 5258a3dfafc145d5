// The shared reader of input files takes regular files only and at most 64 MiB of them, so
// that a FIFO cannot block a run and /dev/zero cannot fill the memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "sim/core/input_error.h"
#include "sim/core/input_file.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

std::string ErrorOf(const fs::path& path) {
    try {
        ReadInputFile(path);
    } catch (const InputError& error) {
        EXPECT_EQ(error.line(), 0);
        return error.what();
    }
    return "no error";
}

class InputFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / "kavrel_input_file";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(InputFileTest, ReadsARegularFileWholeAndThroughALink) {
    const fs::path file = dir_ / "a.dbc";
    std::ofstream(file, std::ios::binary) << std::string("BU_: A\n\0x", 9);
    EXPECT_EQ(ReadInputFile(file), std::string("BU_: A\n\0x", 9));
#ifndef _WIN32
    fs::create_symlink(file, dir_ / "link.dbc");
    EXPECT_EQ(ReadInputFile(dir_ / "link.dbc").size(), 9u);
#endif
}

TEST_F(InputFileTest, RefusesWhatIsNotARegularFileBeforeReadingIt) {
    const std::string dir = dir_.string();
    EXPECT_EQ(ErrorOf(dir_), dir + ": is a directory, not a file");
    EXPECT_EQ(ErrorOf(dir_ / "none"),
              (dir_ / "none").string() + ": cannot open file: No such file or directory");
#ifndef _WIN32
    // A FIFO without a writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf(dir_ / "fifo"), dir + "/fifo: is a FIFO, not a regular file");
    EXPECT_EQ(ErrorOf("/dev/zero"), "/dev/zero: is a character device, not a regular file");
    fs::create_symlink("/dev/zero", dir_ / "zero.dbc");
    EXPECT_EQ(ErrorOf(dir_ / "zero.dbc"),
              dir + "/zero.dbc: is a character device, not a regular file");
#endif
}

TEST_F(InputFileTest, RefusesAFileAboveTheSizeLimit) {
    const fs::path file = dir_ / "big.yaml";
    std::ofstream(file, std::ios::binary).put('x');
    fs::resize_file(file, kMaxInputFileBytes);  // sparse: no disk space used
    EXPECT_EQ(ReadInputFile(file).size(), kMaxInputFileBytes);
    fs::resize_file(file, kMaxInputFileBytes + 1);
    EXPECT_EQ(ErrorOf(file),
              file.string() + ": is larger than the 64 MiB that a database or scenario may have");
}

}  // namespace
}  // namespace kavrel
