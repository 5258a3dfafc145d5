/*
 * Opens a module library and resolves what the host calls in it, so that a ModuleLibrary exists
 * only with its four entry points found. Open loads the library, resolves the entry points through
 * Resolve and FindEntryPoint, then parses the script function table if one is exported. A failure
 * at any step returns null and drops the partly filled object together with its library.
 * FindFunction later searches the parsed table.
 */
#include "sim/simhost/module_library.h"

namespace kavrel::sim {

namespace {

// argumentBytes: the stdcall decoration of the entry point on 32-bit Windows.
void* FindEntryPoint(const DynamicLibrary& library, const std::string& name,
                     [[maybe_unused]] int argumentBytes) {
    // The plain name is tried first on every platform; the decorated forms are only a fallback.
    if (void* address = library.Symbol(name.c_str())) {
        return address;
    }
#if defined(_WIN32)
    // For TeskRequiredVersion with 8 argument bytes this tries _TeskRequiredVersion@8, then
    // TeskRequiredVersion@8.
    const std::string suffix = "@" + std::to_string(argumentBytes);
    if (void* address = library.Symbol(("_" + name + suffix).c_str())) {
        return address;
    }
    if (void* address = library.Symbol((name + suffix).c_str())) {
        return address;
    }
#endif
    return nullptr;
}

template <typename Fn>
bool Resolve(const DynamicLibrary& library, const char* name, int argumentBytes, Fn& out,
             std::string* error) {
    out = reinterpret_cast<Fn>(FindEntryPoint(library, name, argumentBytes));
    if (out == nullptr && error != nullptr) {
        *error = library.Path() + " does not export " + name;
    }
    return out != nullptr;
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::string& path, std::string* error) {
    auto library = DynamicLibrary::Open(path, error);
    if (!library) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it. library is empty after
    // the move, hence the reference taken from the module below.
    std::unique_ptr<ModuleLibrary> module(new ModuleLibrary(std::move(library)));
    const DynamicLibrary& lib = *module->library_;
    // Evaluation stops at the first missing entry point, so the error names only that one. The
    // byte counts matter only for the decorated names.
    if (!Resolve(lib, "TeskSetService", 4, module->setService_, error) ||
        !Resolve(lib, "TeskRequiredVersion", 8, module->requiredVersion_, error) ||
        !Resolve(lib, "TeskGetModuleApi", 8, module->getModuleApi_, error) ||
        !Resolve(lib, "TeskReleaseModuleApi", 4, module->releaseModuleApi_, error)) {
        return nullptr;
    }
    // This export is optional: without it functions_ stays empty and opening still succeeds, while
    // a table that is present but does not parse fails the whole load.
    if (void* symbol = lib.Symbol("mirlDllGetTable3")) {
        const auto getTable = reinterpret_cast<MirlGetTableFn>(symbol);
        std::string reason;
        auto functions = ParseFunctionTable3(static_cast<const std::uint8_t*>(getTable()), &reason);
        if (!functions) {
            if (error != nullptr) {
                *error = path + ": " + reason;
            }
            return nullptr;
        }
        module->functions_ = std::move(*functions);
    }
    return module;
}

const ScriptFunctionInfo* ModuleLibrary::FindFunction(std::string_view name) const {
    for (const ScriptFunctionInfo& f : functions_) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace kavrel::sim
