#pragma once
// Where the program is, where its data lives, and the environment.
#include <optional>
#include <string>

namespace platform {

// Absolute path of the running executable (UTF-8); empty when unknown.
std::string ExecutablePath();

// The folder holding the executable, without a trailing separator.
std::string ExecutableDirectory();

// The variable's value (UTF-8), or nullopt when it is unset. A set but empty
// variable gives an empty text.
std::optional<std::string> GetEnv(const char* name);

// The base folder: USERPROFILE's "vt", else HOME's "vt", else the relative
// "vt". Empty variables count as unset. Nothing is created here.
std::string BaseFolderFromEnvironment();

}  // namespace platform
