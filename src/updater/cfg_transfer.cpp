#include "updater/cfg_transfer.h"

namespace tav::updater {

// Stub, loads nothing: will load the folder's set files into the sets, then write the identity and TAC settings.
int LoadConfigs(ITAV&, const std::string&, const std::string&, long, int) { return 1; }

} // namespace tav::updater
