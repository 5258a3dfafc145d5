// The real Kavrel.dll as a Windows host sees it: loaded with LoadLibraryA, symbols found
// with GetProcAddress, and the image's address range for checking table addresses.
// The build copies Kavrel.dll beside each test executable.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

namespace kavrel::wintest {

// Full path of the Kavrel.dll beside this test executable.
std::string KavrelDllBesideExe();

// A loaded library, freed on destruction. Not copyable.
class LoadedDll {
  public:
    explicit LoadedDll(const std::string& path);
    ~LoadedDll();
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    // GetLastError of a failed load, 0 after success.
    DWORD LoadError() const { return error_; }
    // GetProcAddress; null when the name is not exported.
    void* Proc(const char* name) const;
    // True when [address, address + size) lies inside the loaded image.
    bool InImage(const void* address, std::size_t size = 1) const;

  private:
    HMODULE module_ = nullptr;
    DWORD error_ = 0;
    std::uintptr_t imageBegin_ = 0;
    std::uintptr_t imageEnd_ = 0;
};

}  // namespace kavrel::wintest
