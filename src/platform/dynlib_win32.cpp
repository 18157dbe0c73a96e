#include "platform/dynlib.h"

#include "platform/files.h"

#include <windows.h>
#undef FreeModule // an old alias of FreeLibrary

namespace tav::platform {

std::string ProgramPath() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {}; // longer than any path the system allows
    path.resize(path.size() * 2);
  }
}

void* LoadModule(const char* baseName, int /*majorVersion*/) {
  const std::string file = std::string(baseName) + ".dll";
  const std::string self = ProgramPath();
  if (const size_t slash = self.rfind(kPathSeparator); slash != std::string::npos) {
    const std::string local = self.substr(0, slash + 1) + file;
    if (HMODULE module = LoadLibraryA(local.c_str())) return reinterpret_cast<void*>(module);
  }
  return reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
}

void* ModuleSymbol(void* module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace tav::platform
