#include "module/module_state.h"

PlatformLibraryHandle libraryHandle = nullptr;
TeskService* hostService = nullptr;
VNMModuleApi* moduleInstance = nullptr;
MirlFunctionRecord2* secondFormTable = nullptr;
