#include "updater/cfg_transfer.h"

namespace tav::updater {

// Stubs until the transfers land: nothing is read, written or sent.
int GetCfgActive(ITAV&, CfgRecord&) { return 1; }
int GetCfgCal(ITAV&, CalRecord&) { return 1; }
int DownloadAllCfgSets(ITAV&, const std::string&, int) { return 1; }
bool RunNumberFree(const std::string&, int) { return false; }
int UploadCfgFile(ITAV&, const std::string&, uint8_t, long, int) { return 1; }
int UploadCfgFiles(ITAV&, const std::string&, const std::string&, long, int, const AncillaryPar*) { return 1; }
int StoreIdentity(ITAV&, const AncillaryPar&) { return 1; }
int SetTacDefaults(ITAV&, int) { return 1; }
int SaveIdentityFile(ITAV&, const std::string&, const std::string&) { return 1; }
int LoadConfigs(ITAV&, const std::string&, const std::string&, long, int) { return 1; }

} // namespace tav::updater
