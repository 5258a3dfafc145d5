/*
 * Gives each test a private copy of the DLL, so a Kavrel.INI written beside it affects no other
 * copy. The constructor derives the paths, then creates and copies; callers check Ready() before
 * using them. WriteIni and RemoveIni touch only the INI.
 */
#include "tests/windows/dll_directory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "tests/windows/kavrel_dll.h"

namespace kavrel::wintest {

DllDirectory::DllDirectory() {
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH] = {};
    if (GetTempPathA(MAX_PATH, temp) == 0) {
        return;
    }
    char name[64];
    // The process id separates test programs running at once, the counter separates objects within
    // one process.
    std::snprintf(name, sizeof name, "kavrel-win-%lu-%u", GetCurrentProcessId(), counter++);
    dir_ = std::string(temp) + name;
    dllPath_ = dir_ + "\\Kavrel.dll";
    iniPath_ = dir_ + "\\Kavrel.INI";
    ready_ = CreateDirectoryA(dir_.c_str(), nullptr) &&
             CopyFileA(KavrelDllBesideExe().c_str(), dllPath_.c_str(), TRUE);
}

DllDirectory::~DllDirectory() {
    if (dir_.empty()) {
        return;
    }
    // RemoveDirectoryA takes only an empty directory, so both files go first.
    DeleteFileA(iniPath_.c_str());
    DeleteFileA(dllPath_.c_str());
    RemoveDirectoryA(dir_.c_str());
}

bool DllDirectory::WriteIni(const std::string& content) const {
    HANDLE file = CreateFileA(iniPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok;
}

void DllDirectory::RemoveIni() const {
    DeleteFileA(iniPath_.c_str());
}

}  // namespace kavrel::wintest
