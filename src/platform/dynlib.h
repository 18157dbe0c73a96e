// Run-time loading of shared libraries.
#pragma once
#include <string>

namespace tav::platform {

// Loads a library by its base name ("WcTAV32" is libWcTAV32.so here), from
// the running program's folder first, then from the system's search path.
// Null when it cannot be loaded.
// On Windows "WcTAV32" is WcTAV32.dll, loaded with LoadLibraryA.
void* LoadModule(const char* baseName);
// Address of an exported symbol; null when the module has none.
void* ModuleSymbol(void* module, const char* name);
void FreeModule(void* module);

// Absolute path of the running program; empty when it cannot be found.
std::string ProgramPath();

} // namespace tav::platform
