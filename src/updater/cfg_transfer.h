// Configuration sets between the instrument and files.
#pragma once
#include <string>

#include "WcTAV32.h"

namespace tav::updater {

// Uploads the factory folder (code such as "K2-000-7087") from baseDir into
// the instrument's configuration sets. kind: 1 K2, 2 P2, 3 KH, 4 K3, 5 PQ.
// 0 when done; 1 when nothing usable was loaded.
int LoadConfigs(ITAV& tav, const std::string& baseDir, const std::string& folder, long number, int kind);

// The identity (ancillary parameters) as a SYSINFO-only file baseDir +
// fileName. 0, or the error of the read or the write.
int SaveIdentityFile(ITAV& tav, const std::string& baseDir, const std::string& fileName);

// Every configuration set into its file baseDir + "%06d-<set>.txt" of number;
// the instrument keeps its active configuration. Number of errors counted.
int DownloadAllCfgSets(ITAV& tav, const std::string& baseDir, long number);

// The set files baseDir + prefix + "<set>.txt" back into their sets (the boot
// set last), then the identity (when given) and the TAC defaults of kind.
// 1 when fewer than two files were loaded, else 0.
int UploadCfgFiles(ITAV& tav, const std::string& prefix, const std::string& baseDir, long number, int kind,
                   const AncillaryPar* identity);

} // namespace tav::updater
