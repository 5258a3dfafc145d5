// A node-layer module library loaded by path: its four entry points and the script
// functions of its third-form table. On Windows an entry point is also found under its
// decorated stdcall names (_Name@bytes, Name@bytes).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_module.h"
#include "sim/simhost/dynamic_library.h"
#include "sim/simhost/function_table.h"

namespace kavrel::sim {

// The table exports take no arguments and use the C calling convention.
using MirlGetTableFn = const void*(KAVREL_CDECL*)();

class ModuleLibrary {
  public:
    // Null with *error (may be null) when the library cannot be loaded, lacks an entry
    // point, or exports a third-form table that does not parse. A library without
    // mirlDllGetTable3 has no script functions.
    static std::unique_ptr<ModuleLibrary> Open(const std::string& path, std::string* error);

    TeskSetServiceFn SetService() const { return setService_; }
    TeskRequiredVersionFn RequiredVersion() const { return requiredVersion_; }
    TeskGetModuleApiFn GetModuleApi() const { return getModuleApi_; }
    TeskReleaseModuleApiFn ReleaseModuleApi() const { return releaseModuleApi_; }

    const std::vector<ScriptFunctionInfo>& Functions() const { return functions_; }
    // Null when the table has no function of that name.
    const ScriptFunctionInfo* FindFunction(std::string_view name) const;
    const std::string& Path() const { return library_->Path(); }

  private:
    explicit ModuleLibrary(std::unique_ptr<DynamicLibrary> library)
        : library_(std::move(library)) {}

    std::unique_ptr<DynamicLibrary> library_;
    TeskSetServiceFn setService_ = nullptr;
    TeskRequiredVersionFn requiredVersion_ = nullptr;
    TeskGetModuleApiFn getModuleApi_ = nullptr;
    TeskReleaseModuleApiFn releaseModuleApi_ = nullptr;
    std::vector<ScriptFunctionInfo> functions_;
};

}  // namespace kavrel::sim
