// Where the test-control service writes its error lines: the host service the module was
// given, handed down by the module whenever it takes a new one. Null writes nothing.
#pragma once

class TeskService;

void SetTestControlService(TeskService* service);

// Writes text as one line through the service, if there is one.
void WriteTestControlLine(const char* text);
