#include "module/module_state.h"

TeskService* hostService = nullptr;
VNMModuleApi* moduleInstance = nullptr;
MirlFunctionRecord2* secondFormTable = nullptr;
