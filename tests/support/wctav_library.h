// libWcTAV32.so of this build, loaded at run time as its clients load it.
#pragma once
#include "WcTAV32.h"

#include <dlfcn.h>

#include <string>

namespace tav::test {

class WcTAV32Library {
public:
  explicit WcTAV32Library(const std::string& binDir)
      : path_(binDir + "/libWcTAV32.so"), handle_(dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~WcTAV32Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  WcTAV32Library(const WcTAV32Library&) = delete;
  WcTAV32Library& operator=(const WcTAV32Library&) = delete;

  bool Ok() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  static std::string Error() {
    const char* e = dlerror();
    return e != nullptr ? e : "";
  }

  // The exported symbol of that (mangled or plain) name, or null.
  void* Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }
  template <class F> F* Function(const char* name) const { return reinterpret_cast<F*>(Symbol(name)); }

  ITAV* Create() const { return Function<ITAV*()>("createTAVObject")(); }
  void Destroy(ITAV* object) const { Function<void(ITAV*)>("destroyTAVObject")(object); }

private:
  std::string path_;
  void* handle_;
};

} // namespace tav::test
