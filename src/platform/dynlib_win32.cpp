/*
 * Loads DLLs with LoadLibraryA, trying the program's own folder before the system's search order,
 * and gathers each failed attempt's system message in the caller's string. ProgramPath finds that
 * folder from GetModuleFileNameA; ModuleSymbol and FreeModule accept a null module.
 */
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
    // A count equal to the buffer size means the name was cut short, so the buffer is doubled and
    // the call repeated.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return {}; // longer than any path the system allows
    path.resize(path.size() * 2);
  }
}

namespace {

// LoadLibraryA, noting the failure as "<file>: <system text>" in *why.
void* Open(const std::string& file, std::string* why) {
  if (HMODULE module = LoadLibraryA(file.c_str())) return reinterpret_cast<void*>(module);
  if (why == nullptr) return nullptr;
  const DWORD error = GetLastError();
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           DWORD(sizeof text), nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  *why += file + ": " + (n > 0 ? std::string(text) : "error " + std::to_string(error)) + "\n";
  return nullptr;
}

} // namespace

void* LoadModule(const char* baseName, int /*majorVersion*/, std::string* why) {
  if (why != nullptr) why->clear();
  const std::string file = std::string(baseName) + ".dll";
  const std::string self = ProgramPath();
  // Without a separator in the program path, which is empty when it cannot be found, only the
  // search path is tried.
  if (const size_t slash = self.rfind(kPathSeparator); slash != std::string::npos) {
    const std::string local = self.substr(0, slash + 1) + file;
    if (void* module = Open(local, why)) return module;
  }
  return Open(file, why);
}

void* ModuleSymbol(void* module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(void* module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

} // namespace tav::platform
