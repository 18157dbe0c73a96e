// Factory settings folder name -> folder code, model kind and number for
// the configuration upload.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tav::updater {

struct FolderCode {
  std::string code; // e.g. "K2-000-7087"; empty when the name is not usable
  long number = 0;  // the instrument number taken from the name
  int kind = 0;     // 1 K2, 2 P2, 3 KH, 4 K3, 5 PQ, 0 none
};

// The numbers are read from the name's fourth character on: "K2-000-7087"
// gives 0 and 7087, "KH16" gives 6 alone; a number beyond the 32-bit range
// stops at its end, so a code never exceeds 31 characters. The first
// character picks the model. A name beginning with "H" asks for the
// instrument's status word (readStatus; false when it cannot be read): its
// remote Tx coil switch bit appends "H" or "L".
FolderCode MakeFolderCode(const std::string& name, const std::function<bool(uint32_t& word)>& readStatus);

// The sub-folders of parent (a folder path ending with "/", or empty for
// the working folder) whose names equal name in any letter case ("FirmWare",
// "firmware", "FIRMWARE"), as parent + the name found, in name order with the
// spelling given first. Empty when there is none.
std::vector<std::string> FoldersAnyCase(const std::string& parent, const std::string& name);

} // namespace tav::updater
