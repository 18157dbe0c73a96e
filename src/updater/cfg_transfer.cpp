#include "updater/cfg_transfer.h"

namespace tav::updater {

// Not available in this build.
int LoadConfigs(ITAV&, const std::string&, const std::string&, long, int) { return 1; }

} // namespace tav::updater
