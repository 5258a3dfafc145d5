#include "platform/platform.h"

PlatformLibraryHandle libraryHandle = nullptr;
