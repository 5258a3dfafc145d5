// POSIX counterpart of process attach: when the library is loaded, before the host can
// call an entry point, store a handle of it (an address inside it, which dladdr maps back
// to the library file) in the module's libraryHandle.
#include "module/module_state.h"

namespace {

char addressInsideLibrary;

__attribute__((constructor)) void StoreLibraryHandle() {
    libraryHandle = &addressInsideLibrary;
}

}  // namespace
