// Fuzz entry for the folder-name rules of the configuration upload.
//
// Input: byte 0 says whether the instrument's status word can be read (bit
// 0), bytes 1-4 are that word, the rest is the folder name as typed (up to
// its first zero byte). Checked always: the first character picks the kind;
// a name of no kind gives no code and number 0; a code has the family's
// prefix, at most 31 characters, the numbers taken from the name (the last
// one is the instrument number) and, for the high-power family, the coil
// letter of the status word; an unreadable status word gives no code; only
// the high-power family asks for the status word.
#pragma once
#include "check.h"
#include "updater/folder_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tav::fuzz {

constexpr size_t kMaxFolderName = 4096;

inline void FolderCheck(bool ok, const char* what) { Check(ok, "folder code", what); }

inline int FuzzFolderCode(const uint8_t* data, size_t size) {
  if (size < 5 || size > kMaxFolderName) return 0;
  const bool statusOk = data[0] & 1;
  uint32_t word = 0;
  std::memcpy(&word, data + 1, sizeof word);
  const char* text = reinterpret_cast<const char*>(data + 5);
  const void* nul = std::memchr(text, '\0', size - 5);
  const std::string name(text, nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : size - 5);

  int asked = 0;
  const updater::FolderCode folder = updater::MakeFolderCode(name, [&](uint32_t& status) {
    ++asked;
    status = word;
    return statusOk;
  });

  struct Family {
    char first[3];
    const char* prefix;
    int kind;
  };
  static const Family kFamilies[] = {
      {"Kk", "K2-", 1}, {"Pp", "P2-", 2}, {"H", "KH-", 3}, {"T", "K3-", 4}, {"Q", "PQ-", 5},
  };
  const Family* family = nullptr;
  for (const Family& f : kFamilies) {
    if (!name.empty() && std::strchr(f.first, name[0]) != nullptr) family = &f;
  }
  FolderCheck(asked == (family != nullptr && family->kind == 3 ? 1 : 0), "status word asked for the wrong family");
  if (family == nullptr) {
    FolderCheck(folder.kind == 0 && folder.code.empty() && folder.number == 0, "a name of no kind gave a code");
    return 0;
  }
  FolderCheck(folder.kind == family->kind, "wrong kind");
  if (family->kind == 3 && !statusOk) {
    FolderCheck(folder.code.empty(), "code without the status word");
    return 0;
  }
  const std::string& code = folder.code;
  FolderCheck(code.size() <= 31 && code.starts_with(family->prefix), "code without its family prefix or too long");
  char* end = nullptr;
  std::strtol(code.c_str() + 3, &end, 10);
  FolderCheck(*end == '-', "code lacks its second number");
  const long number = std::strtol(end + 1, &end, 10);
  FolderCheck(number == folder.number, "code does not carry the instrument number");
  const std::string rest(end);
  if (family->kind == 3) {
    FolderCheck(rest == ((word & (1u << 13)) ? "H" : "L"), "coil letter differs from the status word");
  } else {
    FolderCheck(rest.empty(), "text behind the code's numbers");
  }
  return 0;
}

} // namespace tav::fuzz
