#include "platform/dynlib.h"

#include <dlfcn.h>
#include <filesystem>

namespace tav::platform {

std::string ProgramPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

namespace {

// dlopen, noting the failure's reason in *why.
void* Open(const std::string& file, std::string* why) {
  if (void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  if (why != nullptr) {
    const char* reason = dlerror();
    // dlerror() names the file itself ("<file>: cannot open ..."); its text
    // is taken as it is.
    *why += reason != nullptr ? std::string(reason) : file + ": not loaded";
    *why += "\n";
  }
  return nullptr;
}

} // namespace

void* LoadModule(const char* baseName, int majorVersion, std::string* why) {
  if (why != nullptr) why->clear();
  const std::string file = "lib" + std::string(baseName) + ".so." + std::to_string(majorVersion);
  const std::string self = ProgramPath();
  if (!self.empty()) {
    const std::string local = std::filesystem::path(self).parent_path() / file;
    if (void* module = Open(local, why)) return module;
  }
  return Open(file, why);
}

void* ModuleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeModule(void* module) {
  if (module) dlclose(module);
}

} // namespace tav::platform
