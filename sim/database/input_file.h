// Reads a whole file of outside input (a database, a scenario) into memory, raising an
// InputError that names the file when it is a directory or cannot be opened or read.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel {

std::string ReadInputFile(const std::filesystem::path& path);

}  // namespace kavrel
