#include "module/entry_points.h"

#include <new>

#include "module/module_state.h"
#include "module/nl_tables.h"
#include "module/vnm_module_api.h"
#include "nodelayer/node_config_source.h"
#include "testcontrol/test_control_output.h"

extern "C" {

KAVREL_EXPORT void KAVREL_STDCALL TeskSetService(TeskService* service) {
    hostService = service;
    SetTestControlService(service);
}

KAVREL_EXPORT void KAVREL_STDCALL TeskRequiredVersion(std::int32_t* major, std::int32_t* minor) {
    if (major != nullptr) {
        *major = 1;
    }
    if (minor != nullptr) {
        *minor = 11;
    }
}

KAVREL_EXPORT TeskModuleApi* KAVREL_STDCALL TeskGetModuleApi(std::int32_t /*reservedA*/,
                                                             std::int32_t /*reservedB*/) {
    moduleInstance = new (std::nothrow) VNMModuleApi(hostService);
    nodeConfigSource = moduleInstance;
    return moduleInstance;
}

KAVREL_EXPORT void KAVREL_STDCALL TeskReleaseModuleApi(TeskModuleApi* module) {
    FreeSecondFormTable();
    // The interface has no public destructor: only a module of this library is destroyed.
    delete dynamic_cast<VNMModuleApi*>(module);
    moduleInstance = nullptr;
    nodeConfigSource = nullptr;
}
}
