#include "platform/files.h"

namespace tav::platform {

// "x": O_CREAT | O_EXCL, which also refuses a symbolic link, dangling or not.
std::FILE* CreateNewFile(const char* path) { return std::fopen(path, "wxe"); }

} // namespace tav::platform
