#include "testcontrol/test_control_output.h"

#include "host/tesk_service.h"

namespace {
TeskService* testControlService = nullptr;
}

void SetTestControlService(TeskService* service) {
    testControlService = service;
}

void WriteTestControlLine(const char* text) {
    if (testControlService != nullptr) {
        testControlService->WriteString(text);
    }
}
