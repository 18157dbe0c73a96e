#include "updater/cfg_transfer.h"

namespace tav::updater {

// Stub, loads nothing: will load the folder's set files into the sets, then write the identity and TAC settings.
int LoadConfigs(ITAV&, const std::string&, const std::string&, long, int) { return 1; }

// Stub, writes nothing: will write the identity record as a SYSINFO file.
int SaveIdentityFile(ITAV&, const std::string&, const std::string&) { return 1; }

// Stub, saves nothing: will write every configuration set to its file.
int DownloadAllCfgSets(ITAV&, const std::string&, long) { return 1; }

// Stub, loads nothing: will load the saved set files back into the sets.
int UploadCfgFiles(ITAV&, const std::string&, const std::string&, long, int, const AncillaryPar*) { return 1; }

} // namespace tav::updater
