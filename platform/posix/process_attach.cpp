// POSIX counterpart of process attach: when the library is loaded, before the host can
// call an entry point, store a handle of it (an address inside it, which dladdr maps back
// to the library file) in libraryHandle.
#include "platform/platform.h"

namespace {

char addressInsideLibrary;

__attribute__((constructor)) void StoreLibraryHandle() {
    libraryHandle = &addressInsideLibrary;
}

}  // namespace
