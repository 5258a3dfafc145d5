// The library's process-wide state. One instance per loaded library; everything starts
// zero or null at load and is only touched on the host's one thread.
#pragma once

#include "platform/platform.h"

class TeskService;
class VNMModuleApi;
struct MirlFunctionRecord2;

// The handle of the loaded library file, libraryHandle, belongs to the platform, which
// stores it at process attach (platform/platform.h).

// The host's service object from TeskSetService; not owned.
extern TeskService* hostService;

// The module object between TeskGetModuleApi and TeskReleaseModuleApi; owned by the host.
extern VNMModuleApi* moduleInstance;

// The second-form function table (26 records), built by the first mirlDllGetTable2 and
// freed by TeskReleaseModuleApi; owned by the library.
extern MirlFunctionRecord2* secondFormTable;
