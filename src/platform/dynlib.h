// Run-time loading of shared libraries.
#pragma once
#include <string>

namespace tav::platform {

// Loads a library by its base name and the major version of its interface
// ("WcTAV32", 1 is libWcTAV32.so.1 here, the SONAME), from the running
// program's folder first, then from the system's search path (the program's
// RUNPATH, the loader's cache, the system's library folders). Null when it
// cannot be loaded; then *why (when given) holds one line per place tried:
// the file looked for and the system's reason (dlerror(); on Windows the
// FormatMessage text of the error), lines ending with "\n".
// On Windows "WcTAV32" is WcTAV32.dll whatever the version, loaded with
// LoadLibraryA.
void* LoadModule(const char* baseName, int majorVersion, std::string* why = nullptr);
// Address of an exported symbol; null when the module has none.
void* ModuleSymbol(void* module, const char* name);
void FreeModule(void* module);

// Absolute path of the running program; empty when it cannot be found.
std::string ProgramPath();

} // namespace tav::platform
