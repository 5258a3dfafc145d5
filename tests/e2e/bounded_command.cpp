#include "tests/e2e/bounded_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kavrel::e2e {

namespace fs = std::filesystem;

namespace {

std::atomic<int> counter{0};

// A pids cgroup of the first hierarchy found that lets us make one: cgroup v1's pids
// controller, or cgroup v2 where pids is enabled for children of the root.
std::string MakeCgroup(int maxProcesses) {
    const std::string name =
        "kavrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    for (const std::string base : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
        if (!fs::exists(base + "/cgroup.procs", ec)) {
            continue;
        }
        if (base == "/sys/fs/cgroup") {
            std::ifstream controllers(base + "/cgroup.subtree_control");
            std::string text((std::istreambuf_iterator<char>(controllers)), {});
            if (text.find("pids") == std::string::npos) {
                continue;
            }
        }
        std::string dir = base + "/" + name;
        if (::mkdir(dir.c_str(), 0755) != 0) {
            continue;
        }
        std::ofstream(dir + "/pids.max") << maxProcesses;
        if (fs::exists(dir + "/pids.max", ec)) {
            return dir;
        }
        ::rmdir(dir.c_str());
    }
    return "";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

BoundedCommand::BoundedCommand(const std::vector<std::string>& argv, const Setting& setting)
    : maxProcesses_(setting.maxProcesses) {
    cgroup_ = MakeCgroup(setting.maxProcesses);
    char outTemplate[] = "/tmp/kavrel-bounded-out-XXXXXX";
    char errTemplate[] = "/tmp/kavrel-bounded-err-XXXXXX";
    const int outFd = ::mkstemp(outTemplate);
    const int errFd = ::mkstemp(errTemplate);
    if (outFd < 0 || errFd < 0) {
        throw std::runtime_error("cannot make files for a program's output");
    }
    outFile_ = outTemplate;
    errFile_ = errTemplate;
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const std::string procs = cgroup_.empty() ? "" : cgroup_ + "/cgroup.procs";
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        if (!procs.empty()) {
            const int fd = ::open(procs.c_str(), O_WRONLY);
            const std::string me = std::to_string(::getpid());
            if (fd < 0 || ::write(fd, me.c_str(), me.size()) < 0) {
                ::_exit(126);  // never unbounded
            }
            ::close(fd);
        }
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (!setting.workingDirectory.empty() && ::chdir(setting.workingDirectory.c_str()) != 0) {
            ::_exit(127);
        }
        for (const auto& [key, value] : setting.environment) {
            ::setenv(key.c_str(), value.c_str(), 1);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(outFd);
    ::close(errFd);
}

BoundedCommand::~BoundedCommand() {
    if (!ended_) {
        KillAll();
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    KillAll();
    if (!cgroup_.empty()) {
        ::rmdir(cgroup_.c_str());
    }
    ::unlink(outFile_.c_str());
    ::unlink(errFile_.c_str());
}

std::vector<int> BoundedCommand::Members() const {
    std::vector<int> members;
    if (!cgroup_.empty()) {
        std::istringstream in(ReadAll(cgroup_ + "/cgroup.procs"));
        for (int pid = 0; in >> pid;) {
            members.push_back(pid);
        }
        return members;
    }
    // The process group: field 5 of /proc/PID/stat (after the name in parentheses).
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadAll(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        int group = 0;
        fields >> state >> parent >> group;
        if (group == pid_ && state != "Z") {
            members.push_back(std::stoi(name));
        }
    }
    return members;
}

int BoundedCommand::Processes() const {
    return static_cast<int>(Members().size());
}

void BoundedCommand::Signal(int signal) {
    ::kill(pid_, signal);
}

void BoundedCommand::KillAll() {
    for (int round = 0; round < 100; ++round) {
        const std::vector<int> members = Members();
        if (members.empty()) {
            return;
        }
        if (cgroup_.empty()) {
            ::kill(-pid_, SIGKILL);
        }
        for (int pid : members) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool BoundedCommand::Watch() {
    if (!cgroup_.empty()) {
        const std::string events = ReadAll(cgroup_ + "/pids.events");
        const std::size_t at = events.find("max ");
        return at != std::string::npos && std::atol(events.c_str() + at + 4) > 0;
    }
    if (Processes() > maxProcesses_) {
        ::kill(-pid_, SIGKILL);
        return true;
    }
    return false;
}

BoundedResult BoundedCommand::Wait(std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds grace) {
    BoundedResult result;
    result.how = cgroup_.empty() ? "process-group watchdog" : "pids cgroup";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    struct rusage usage {};
    while (true) {
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            break;
        }
        if (Watch()) {
            boundHit_ = true;
            KillAll();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            KillAll();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended_ = true;
    std::this_thread::sleep_for(grace);
    boundHit_ = boundHit_ || Watch();
    result.leftOver = Processes();
    KillAll();
    result.boundHit = boundHit_;
    result.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = ReadAll(outFile_);
    result.err = ReadAll(errFile_);
    return result;
}

BoundedResult RunBounded(const std::vector<std::string>& argv,
                         const BoundedCommand::Setting& setting,
                         std::chrono::milliseconds timeout) {
    BoundedCommand command(argv, setting);
    return command.Wait(timeout, std::chrono::milliseconds(0));
}

}  // namespace kavrel::e2e
