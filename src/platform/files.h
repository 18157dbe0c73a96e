// Files: how paths are written, and creating a file that must be new.
#pragma once
#include <cstdio>

namespace tav::platform {

// Separator between the folder names of a path: "\" on Windows, "/" elsewhere.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Creates path for writing, in binary mode (bytes are written as they are,
// "\n" stays one byte). Fails when anything exists under that name already,
// a dangling symbolic link included, so no file is ever overwritten. Null on
// failure, with errno telling why. Close the stream with std::fclose.
std::FILE* CreateNewFile(const char* path);

} // namespace tav::platform
