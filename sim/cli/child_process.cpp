#include "sim/cli/child_process.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <filesystem>

namespace kavrel::cli {

std::string SelfExecutable() {
#ifdef _WIN32
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
#else
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
#endif
}

#ifdef _WIN32

// Windows: one run after the other (_spawnv waits); the arguments are quoted for the
// child's command line.
int ChildProcesses::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> quoted;
    for (const std::string& arg : args) {
        std::string q = "\"";
        for (char c : arg) {
            q += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        quoted.push_back(q + "\"");
    }
    std::vector<const char*> argv;
    for (const std::string& q : quoted) {
        argv.push_back(q.c_str());
    }
    argv.push_back(nullptr);
    const intptr_t code = _spawnv(_P_WAIT, program.c_str(), argv.data());
    if (code == -1) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    }
    running_.push_back(Child{nextHandle_, static_cast<long long>(code)});
    return nextHandle_++;
}

std::optional<ChildProcesses::Ended> ChildProcesses::WaitAny() {
    if (running_.empty()) {
        return std::nullopt;
    }
    const Child child = running_.front();
    running_.erase(running_.begin());
    return Ended{child.handle, static_cast<int>(child.id), false};
}

void ChildProcesses::StopAll() {}

#else

int ChildProcesses::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    running_.push_back(Child{nextHandle_, static_cast<long long>(pid)});
    return nextHandle_++;
}

std::optional<ChildProcesses::Ended> ChildProcesses::WaitAny() {
    while (!running_.empty()) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("waiting for a run: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < running_.size(); ++i) {
            if (running_[i].id != static_cast<long long>(pid)) {
                continue;
            }
            const int handle = running_[i].handle;
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
            if (WIFSIGNALED(status)) {
                return Ended{handle, 128 + WTERMSIG(status), true};
            }
            return Ended{handle, WIFEXITED(status) ? WEXITSTATUS(status) : 1, false};
        }
    }
    return std::nullopt;
}

void ChildProcesses::StopAll() {
    for (const Child& child : running_) {
        kill(static_cast<pid_t>(child.id), SIGTERM);
    }
}

#endif

}  // namespace kavrel::cli
