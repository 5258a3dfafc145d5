// Process attach: the loader tells the library its own module handle, which the module
// needs for its file path. Detach and thread notifications need nothing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        libraryHandle = instance;
    }
    return TRUE;
}
