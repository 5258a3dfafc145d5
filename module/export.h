// Marks the library's exports: the entry points, the script functions and the function
// tables. Everything else of the module stays hidden. On Windows the module-definition
// file names the exports instead.
#pragma once

#if defined(_WIN32)
#define KAVREL_EXPORT
#else
#define KAVREL_EXPORT __attribute__((visibility("default")))
#endif
