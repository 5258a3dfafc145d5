// The process-wide NM defaults (NmDefaults(), nodelayer/nm_process_defaults.h) read from the INI
// file Kavrel.INI beside the library at every measurement init of the module.
#pragma once

#include <cstddef>

class TeskService;

// Size of the library-path and INI-path buffers in bytes, terminator included (the
// Windows path limit): paths of at most 259 characters.
inline constexpr std::size_t kMaxModulePath = 260;

// Builds the INI path from the library's full file path: the file name and extension
// replaced by "Kavrel.INI", drive and directory kept. False (and iniPath empty) when
// libraryPath is null or the result does not fit into size - 1 characters.
bool BuildIniPath(const char* libraryPath, char* iniPath, std::size_t size);

// Replaces all nine defaults with the values of the INI file at iniPath, or their
// built-in values where the file, a section or a key is missing. Its one possible
// message (an inconsistent PDU layout) goes to service, which may be null (no message).
void ReadIniDefaultsFromFile(TeskService* service, const char* iniPath);

// ReadIniDefaultsFromFile with the path of Kavrel.INI beside the loaded library
// (libraryHandle). A library path that is unknown or too long reads as a missing file.
void ReadIniDefaults(TeskService* service);
