// Runs a program of the build machine with its arguments (no shell interpretation of
// them) and collects its standard output, standard error and exit code.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::test_commands {

struct CommandResult {
    int exitCode = -1;  // -1 when the program did not exit normally (a crash)
    std::string out;
    std::string err;
};

// Where and with what the program runs; empty: as the test itself.
struct CommandSetting {
    std::string workingDirectory;
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
};

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandSetting& setting = {});

// A program started in the background, for tests that signal it while it runs. Its
// standard output and error go to files until Wait collects them. Not copyable; a
// program still running when the object is destroyed is killed.
class StartedCommand {
  public:
    StartedCommand(const std::vector<std::string>& argv, const CommandSetting& setting = {});
    ~StartedCommand();
    StartedCommand(const StartedCommand&) = delete;
    StartedCommand& operator=(const StartedCommand&) = delete;

    bool Running();
    void Signal(int signal);
    // Waits for the program to end (killing it after timeout) and collects its result;
    // exitCode is -1 after a kill or a crash.
    CommandResult Wait(std::chrono::milliseconds timeout);

  private:
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string outFile_;
    std::string errFile_;
};

// The non-empty lines of text.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kavrel::test_commands
