// Configuration sets between the instrument and files.
#pragma once
#include <string>

#include "WcTAV32.h"

namespace tav::updater {

// Uploads the factory folder (code such as "K2-000-7087") from baseDir into
// the instrument's configuration sets. kind: 1 K2, 2 P2, 3 KH, 4 K3, 5 PQ.
// 0 when done; 1 when nothing usable was loaded.
int LoadConfigs(ITAV& tav, const std::string& baseDir, const std::string& folder, long number, int kind);

} // namespace tav::updater
