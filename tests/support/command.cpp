/*
 * Runs programs for tests in two ways. RunCommand builds a shell line and blocks until the program
 * has ended, while StartedCommand forks and leaves the child running until it is waited for or
 * destroyed. Both give the program an empty standard input and collect output through temporary
 * files, except that RunCommand reads standard output from a pipe. In StartedCommand, status_ is
 * filled by the waitpid that reaps the child, and ended_ keeps the process id from being used
 * after that.
 */
#include "tests/support/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kavrel::test_commands {

namespace {

// Inside single quotes the shell takes everything literally except a single quote, so that one
// closes the quotes, is escaped and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A file that was never created reads as an empty string, and removing it is no error.
std::string ReadAndRemove(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::filesystem::remove(path);
    return text.str();
}

// A file name for the output of one command of this test process.
std::string CaptureFile(const char* what) {
    // The process id separates test processes that run at the same time, the counter the commands
    // within one process.
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("kavrel-test-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter++) + ".txt"))
        .string();
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandSetting& setting) {
    CommandResult result;
    const std::string errFile = CaptureFile("stderr");
    std::string command;
    if (!setting.workingDirectory.empty()) {
        // With && the program does not start in the wrong directory when cd fails; the shell's
        // failure code is then the result.
        command += "cd " + Quote(setting.workingDirectory) + " && ";
    }
    if (!setting.environment.empty()) {
        // env changes the variables for this program only and leaves those of the test process
        // alone.
        command += "env ";
        for (const auto& [name, value] : setting.environment) {
            command += Quote(name + "=" + value) + " ";
        }
    }
    for (const std::string& arg : argv) {
        command += Quote(arg) + " ";
    }
    // These redirections belong to the program, not to a preceding cd. Standard output stays on
    // the pipe.
    command += "2>" + Quote(errFile) + " </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    // Reading to the end before pclose keeps a program with much output from blocking on a full
    // pipe.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadAndRemove(errFile);
    return result;
}

StartedCommand::StartedCommand(const std::vector<std::string>& argv, const CommandSetting& setting)
    : outFile_(CaptureFile("stdout")), errFile_(CaptureFile("stderr")) {
    // Built before the fork, so the child need not allocate it. The pointers refer to the strings
    // in argv, and execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The parent gets the child's id, or -1 if the fork failed; the other methods then treat the
    // command as not running.
    pid_ = ::fork();
    if (pid_ != 0) {
        return;
    }
    // The child: only calls that are safe after fork, then exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A child that cannot be set up ends with 127, as a shell does for a command not found. _exit
    // skips the exit handlers and stream buffers inherited from the test process.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
        ::_exit(127);
    }
    // Happens before execv, so a relative program path is resolved from the new directory.
    if (!setting.workingDirectory.empty() && ::chdir(setting.workingDirectory.c_str()) != 0) {
        ::_exit(127);
    }
    for (const auto& [name, value] : setting.environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
}

StartedCommand::~StartedCommand() {
    // Waiting after the kill reaps the child, so that no zombie is left behind.
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    std::filesystem::remove(outFile_);
    std::filesystem::remove(errFile_);
}

bool StartedCommand::Running() {
    if (pid_ <= 0 || ended_) {
        return false;
    }
    // With WNOHANG the call returns 0 while the child runs and its id once it has ended, which
    // also reaps it and stores its status.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

void StartedCommand::Signal(int signal) {
    // The check matters because the system may give the id of a reaped child to another process.
    if (Running()) {
        ::kill(pid_, signal);
    }
}

CommandResult StartedCommand::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks again, since the program may have ended during the last sleep; its real exit code is
    // then kept. A killed one has not exited normally and yields -1.
    if (Running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    CommandResult result;
    // Without the test of pid_, the initial status 0 would make a failed fork look like a
    // successful exit.
    result.exitCode = pid_ > 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    result.out = ReadAndRemove(outFile_);
    result.err = ReadAndRemove(errFile_);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace kavrel::test_commands
