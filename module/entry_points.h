// The four entry points through which the host first talks to the library. Each runs on
// the host's one thread; their types match those the host looks up (host/tesk_module.h).
#pragma once

#include <cstdint>

#include "host/tesk_module.h"
#include "module/export.h"

extern "C" {
// Stores service (not owned) in hostService; the module created next copies it.
KAVREL_EXPORT void KAVREL_STDCALL TeskSetService(TeskService* service);
// Writes 1 and 11: the library needs host interface version 1.11. Null outputs are skipped.
KAVREL_EXPORT void KAVREL_STDCALL TeskRequiredVersion(std::int32_t* major, std::int32_t* minor);
// A new module object with the current hostService, also kept in moduleInstance; the host
// owns it until TeskReleaseModuleApi. Null when it cannot be allocated.
KAVREL_EXPORT TeskModuleApi* KAVREL_STDCALL TeskGetModuleApi(std::int32_t reservedA,
                                                             std::int32_t reservedB);
// Frees the second-form table, destroys module (a module from TeskGetModuleApi, or null)
// and clears moduleInstance.
KAVREL_EXPORT void KAVREL_STDCALL TeskReleaseModuleApi(TeskModuleApi* module);
}
