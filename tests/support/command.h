// Runs a program of the build machine with its arguments (no shell interpretation of
// them) and collects its standard output, standard error and exit code.
#pragma once

#include <string>
#include <vector>

namespace kavrel::test_commands {

struct CommandResult {
    int exitCode = -1;  // -1 when the program did not exit normally (a crash)
    std::string out;
    std::string err;
};

CommandResult RunCommand(const std::vector<std::string>& argv);

// The non-empty lines of text.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kavrel::test_commands
