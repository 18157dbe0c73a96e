#include "platform/dynlib.h"

#include <dlfcn.h>
#include <filesystem>

namespace tav::platform {

std::string ProgramPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

void* LoadModule(const char* baseName, int majorVersion) {
  const std::string file = "lib" + std::string(baseName) + ".so." + std::to_string(majorVersion);
  const std::string self = ProgramPath();
  if (!self.empty()) {
    const std::string local = std::filesystem::path(self).parent_path() / file;
    if (void* module = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* ModuleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeModule(void* module) {
  if (module) dlclose(module);
}

} // namespace tav::platform
