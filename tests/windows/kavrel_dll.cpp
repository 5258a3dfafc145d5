#include "tests/windows/kavrel_dll.h"

namespace kavrel::wintest {

std::string KavrelDllBesideExe() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + "Kavrel.dll";
}

LoadedDll::LoadedDll(const std::string& path) {
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        error_ = GetLastError();
        return;
    }
    // The module handle is the image base; SizeOfImage covers code, data and read-only
    // data, which is where every address in the function tables must point.
    const auto base = reinterpret_cast<const std::uint8_t*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    imageBegin_ = reinterpret_cast<std::uintptr_t>(base);
    imageEnd_ = imageBegin_ + nt->OptionalHeader.SizeOfImage;
}

LoadedDll::~LoadedDll() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

void* LoadedDll::Proc(const char* name) const {
    return module_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
}

bool LoadedDll::InImage(const void* address, std::size_t size) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    return begin >= imageBegin_ && begin < imageEnd_ && size <= imageEnd_ - begin;
}

}  // namespace kavrel::wintest
