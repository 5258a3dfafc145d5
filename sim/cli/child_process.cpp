#include "sim/cli/child_process.h"

#include <cerrno>
#include <chrono>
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

StopSignalGate::StopSignalGate() : previous_(nullptr) {}
StopSignalGate::~StopSignalGate() = default;
std::vector<int> StopSignalGate::TakePending() {
    return {};
}

ChildProcesses::~ChildProcesses() = default;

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

ChildProcesses::Event ChildProcesses::Wait(std::chrono::milliseconds) {
    if (running_.empty()) {
        return {};
    }
    const Child child = running_.front();
    running_.erase(running_.begin());
    return Event{Ended{child.handle, static_cast<int>(child.id), false}, 0};
}

void ChildProcesses::SignalAll(int) {}

#else

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    return set;
}

}  // namespace

StopSignalGate::StopSignalGate() : previous_(new sigset_t) {
    const sigset_t set = StopSignals();
    sigprocmask(SIG_BLOCK, &set, static_cast<sigset_t*>(previous_));
}

StopSignalGate::~StopSignalGate() {
    TakePending();
    sigprocmask(SIG_SETMASK, static_cast<sigset_t*>(previous_), nullptr);
    delete static_cast<sigset_t*>(previous_);
}

std::vector<int> StopSignalGate::TakePending() {
    std::vector<int> taken;
    const sigset_t set = StopSignals();
    const timespec now{0, 0};
    while (true) {
        const int signal = sigtimedwait(&set, nullptr, &now);
        if (signal < 0) {
            break;
        }
        if (signal != SIGCHLD) {
            taken.push_back(signal);
        }
    }
    return taken;
}

ChildProcesses::~ChildProcesses() {
    for (const Child& child : running_) {
        kill(static_cast<pid_t>(child.id), SIGKILL);
    }
    for (const Child& child : running_) {
        int status = 0;
        while (waitpid(static_cast<pid_t>(child.id), &status, 0) < 0 && errno == EINTR) {
        }
    }
}

int ChildProcesses::Start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // The run starts as a plain process would: nothing blocked, the stop signals handled
    // as by default (its own interrupt watch takes them over).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    const sigset_t defaults = StopSignals();
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    running_.push_back(Child{nextHandle_, static_cast<long long>(pid)});
    return nextHandle_++;
}

ChildProcesses::Event ChildProcesses::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (std::size_t i = 0; i < running_.size(); ++i) {
            int status = 0;
            const pid_t pid = waitpid(static_cast<pid_t>(running_[i].id), &status, WNOHANG);
            if (pid <= 0) {
                continue;
            }
            const int handle = running_[i].handle;
            running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
            if (WIFSIGNALED(status)) {
                return Event{Ended{handle, 128 + WTERMSIG(status), true}, 0};
            }
            return Event{Ended{handle, WIFEXITED(status) ? WEXITSTATUS(status) : 1, false}, 0};
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return {};
        }
        // Held stop signals and SIGCHLD wake this wait; without a gate it simply times out.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                            static_cast<long>(ns % 1'000'000'000)};
        const sigset_t set = StopSignals();
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0 && signal != SIGCHLD) {
            return Event{std::nullopt, signal};
        }
    }
}

void ChildProcesses::SignalAll(int signal) {
    for (const Child& child : running_) {
        kill(static_cast<pid_t>(child.id), signal);
    }
}

#endif

}  // namespace kavrel::cli
