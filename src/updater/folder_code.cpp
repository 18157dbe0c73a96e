/*
 * Turns a factory settings folder name into a model code, kind and number, and lists the
 * sub-folders that match a name in any letter case.
 */
#include "updater/folder_code.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tav::updater {

namespace {

// A decimal number as strtol reads it, within the 32-bit range the codes
// were made for: beyond it the number saturates, so that a code never
// outgrows its 31 characters.
long Number(const char* from, char** end) {
  // strtol saturates at the limits of long, and clamp then brings the result into the 32-bit
  // range: "99999999999" gives 2147483647.
  return std::clamp<long>(std::strtol(from, end, 10), INT32_MIN, INT32_MAX);
}

} // namespace

FolderCode MakeFolderCode(const std::string& name, const std::function<bool(uint32_t& word)>& readStatus) {
  const char* text = name.c_str();
  // A name of three characters or fewer points from at its terminating NUL, so no number is read
  // and a is 0.
  const char* from = name.size() > 3 ? text + 3 : text + name.size();
  char* end = nullptr;
  const long a = Number(from, &end);
  long x = 0, y = a;
  // Any character after the first number is taken as a separator and skipped by end + 1. For
  // "K2-000-7087", a is 0, then y is 7087. For "KH16", only "6" is read, so x stays 0 and y is 6.
  if (*end != '\0') {
    x = a;
    y = Number(end + 1, &end);
  }

  FolderCode result;
  result.number = y;
  char code[32] = "";
  switch (name.empty() ? '\0' : name[0]) {
  case 'K':
  case 'k':
    std::snprintf(code, sizeof code, "K2-%03ld-%03ld", x, y);
    result.kind = 1;
    break;
  case 'P':
  case 'p':
    std::snprintf(code, sizeof code, "P2-%03ld-%03ld", x, y);
    result.kind = 2;
    break;
  case 'H': {
    uint32_t word = 0;
    if (readStatus && readStatus(word))
      std::snprintf(code, sizeof code, "KH-%03ld-%03ld%c", x, y, (word & (1u << 13)) ? 'H' : 'L');
    result.kind = 3;
    break;
  }
  case 'T':
    std::snprintf(code, sizeof code, "K3-%03ld-%04ld", x, y);
    result.kind = 4;
    break;
  case 'Q':
    std::snprintf(code, sizeof code, "PQ-%03ld-%04ld", x, y);
    result.kind = 5;
    break;
  default:
    // An unrecognised or empty first character leaves kind 0, number 0 and an empty code.
    result.number = 0;
    break;
  }
  result.code = code;
  return result;
}

std::vector<std::string> FoldersAnyCase(const std::string& parent, const std::string& name) {
  namespace fs = std::filesystem;
  auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
  };
  std::vector<std::string> found;
  std::error_code ec;
  // A parent that cannot be opened, or an iteration error, ends the listing with the entries found
  // up to that point.
  for (fs::directory_iterator it(parent.empty() ? fs::path(".") : fs::path(parent), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::error_code kind;
    // An entry whose kind cannot be determined is treated as not a folder.
    if (lower(entry) == lower(name) && it->is_directory(kind)) found.push_back(entry);
  }
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    // The exact spelling sorts first; the rest sort in byte order, which puts upper case before
    // lower case.
    if ((a == name) != (b == name)) return a == name;
    return a < b;
  });
  // The parent is prefixed only after sorting, because the comparison with name needs the bare
  // folder names.
  for (std::string& f : found) f = parent + f;
  return found;
}

} // namespace tav::updater
