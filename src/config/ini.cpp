/*
 * Parses and produces a line-based sectioned text made of "[name]" headers, "key : value" lines
 * and '#' comments. IniDocument keeps sections in first-seen order. Each IniSection holds
 * key/value pairs in insertion order plus an index from key to position, so lookups go by name and
 * Text reproduces the order in which keys were set. Load reads a file into memory and hands it to
 * Parse, the Set, Erase and Get functions work on the parsed form, and Save writes Text back.
 * Numbers are scanned independently of the process locale, and scalar getters fall back to
 * defaults when a value cannot be converted.
 */
#include "config/ini.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tav {
namespace {

bool IsBlank(char c) {
  // These are the six characters isspace accepts in the C locale, tested directly so the current
  // locale has no effect.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimView(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

int DigitValue(char c) {
  // 99 exceeds every base used here, so any character other than a letter or digit ends a number.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An unsigned number read the way strtoul reads it: leading blanks, an
// optional sign, digits. Base 0 means 16 after "0x", 8 after a leading "0",
// else 10. stop is the start when there are no digits.
struct UnsignedScan {
  const char* stop;
  uint64_t value;
  bool negative;
  bool overflow;
};

UnsignedScan ScanUnsigned(const char* start, const char* end, int base) {
  UnsignedScan r{start, 0, false, false};
  const char* p = SkipBlanks(start, end);
  if (p < end && (*p == '+' || *p == '-')) r.negative = *p++ == '-';
  if (base == 0) {
    // "0x" counts as a prefix only when a hex digit follows, so "0xg" scans as octal 0 and stops
    // at 'x'. A lone leading 0 selects base 8, so "09" yields 0 and stops at '9'.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = (p < end && *p == '0') ? 8 : 10;
    }
  }
  const char* digits = p;
  for (; p < end; ++p) {
    int d = DigitValue(*p);
    if (d >= base) break;
    // After an overflow the remaining digits are still consumed with value frozen, so stop lands
    // after the whole digit run.
    if (r.value > (UINT64_MAX - uint64_t(d)) / uint64_t(base))
      r.overflow = true;
    else
      r.value = r.value * uint64_t(base) + uint64_t(d);
  }
  // A sign without digits, as in "-", leaves stop at start, which callers treat as no number.
  if (p != digits) r.stop = p;
  return r;
}

// A floating-point number: leading blanks, an optional sign, then decimal
// notation or the words for infinity and not-a-number. stop is the start
// when nothing can be converted. Independent of the process locale.
struct FloatScan {
  const char* stop;
  double value;
  bool outOfRange;
};

FloatScan ScanFloat(const char* start, const char* end) {
  FloatScan r{start, 0.0, false};
  const char* p = SkipBlanks(start, end);
  // from_chars accepts a leading '-' but not '+', so one plus sign is skipped here, and a second
  // sign after it, as in "+-1", is rejected.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return r;
  }
  auto [ptr, ec] = std::from_chars(p, end, r.value, std::chars_format::general);
  if (ec == std::errc::invalid_argument) return r;
  r.stop = ptr;
  // A value that double holds but float cannot, such as "1e39", counts as out of range. Infinity
  // written as a word does not.
  r.outOfRange = ec == std::errc::result_out_of_range ||
                 (std::isfinite(r.value) && std::fabs(r.value) > double(FLT_MAX));
  return r;
}

// Cuts a list value at '#', trims it, collapses runs of blanks and of commas
// and removes commas at both ends.
std::string NormaliseList(std::string_view value) {
  // "  1,,2\t\t3 # note" becomes "1,2 3". Only runs of the same character collapse, so ", " stays
  // as it is.
  value = TrimView(value.substr(0, value.find('#')));
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    if (c == '\t') c = ' ';
    if ((c == ' ' || c == ',') && !text.empty() && text.back() == c) continue;
    text += c;
  }
  size_t first = text.find_first_not_of(',');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(',');
  return text.substr(first, last - first + 1);
}

// Converts every element of a normalised list with convert(p, end), which
// returns the element's value and where its conversion stopped (p when
// nothing could be converted). Exactly one character after each stop is
// skipped, so every character is consumed.
template <typename T, typename Convert>
size_t ConvertList(const std::string* value, std::vector<T>& list, Convert convert) {
  // list is not cleared, and the returned size includes the elements it held before. A missing key
  // or an empty value adds nothing.
  if (value == nullptr || value->empty()) return list.size();
  std::string text = NormaliseList(*value);
  if (text.empty()) return list.size();
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    // stop is never before p and p moves past it, so the loop ends. An element that cannot be
    // converted is still pushed, as 0: "1 , 2" gives 1, then 0 for the lone comma, then 2.
    auto [element, stop] = convert(p, end);
    list.push_back(element);
    if (stop >= end) break;
    p = stop + 1;
  }
  return list.size();
}

// One line of a file: nothing to do (blank, comment or not understood), a
// section header, or a key line.
enum class LineKind { kNone, kSection, kKey };

// name and value are views into the line given to ParseLine. Parse copies them into the document
// before the line buffer changes.
struct ParsedLine {
  LineKind kind = LineKind::kNone;
  std::string_view name; // section
  std::string key;       // unescaped
  std::string_view value;
};

ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  std::string_view text = TrimView(line);
  // A '#' later in a key line stays in the value. GetUInt and GetFloat stop at it and the list
  // readers cut it off, but GetString keeps it.
  if (text.empty() || text[0] == '#') return parsed;
  if (text[0] == '[') {
    // A header needs its ']' before any '#'; "[FREQS" alone falls through to key parsing. The name
    // is the trimmed text between '[' and the last ']'.
    text = text.substr(0, text.find('#'));
    size_t close = text.rfind(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::kSection;
      parsed.name = TrimView(text.substr(1, close - 1));
      return parsed;
    }
  }
  // The first colon not written as "\:" separates key and value.
  size_t colon = 0;
  while (colon < text.size() && !(text[colon] == ':' && (colon == 0 || text[colon - 1] != '\\')))
    ++colon;
  // A line with no unescaped colon is ignored.
  if (colon == text.size()) return parsed;
  std::string_view key = TrimView(text.substr(0, colon));
  parsed.key.reserve(key.size());
  for (size_t k = 0; k < key.size(); ++k) {
    // Only the backslash of "\:" is dropped, so "a\:b" becomes the key "a:b". Text writes it back
    // escaped.
    if (key[k] == '\\' && k + 1 < key.size() && key[k + 1] == ':') continue;
    parsed.key += key[k];
  }
  parsed.kind = LineKind::kKey;
  parsed.value = TrimView(text.substr(colon + 1));
  return parsed;
}

} // namespace

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string FormatFloat(double value, std::chars_format format, int precision) {
  char buf[512]; // "%f" of the largest double needs 316
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  // A conversion error yields an empty string rather than partial digits.
  return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

std::string JoinUInt(std::span<const uint32_t> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    char buf[16];
    // 16 bytes hold the ten digits of the largest uint32_t.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, values[i]);
    out.append(buf, ptr);
  }
  return out;
}

std::string JoinFloat(std::span<const float> values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    // The general format picks fixed or scientific notation by magnitude: 0.5 gives "0.5" and
    // 1234567 gives "1.2346e+06".
    out += FormatFloat(values[i], std::chars_format::general, 5);
  }
  return out;
}

// --- IniSection --------------------------------------------------------------

void IniSection::Set(std::string_view key, std::string_view value) {
  // The key is trimmed like the keys passed to Find and Erase, so they match. The value is stored
  // as given; only Text trims it.
  key = TrimView(key);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // An existing key keeps its position, so a key repeated in parsed text ends up with its last
    // value at its first position.
    entries_[it->second].second.assign(value);
    return;
  }
  index_.emplace(std::string(key), entries_.size());
  entries_.emplace_back(std::string(key), std::string(value));
}

bool IniSection::Erase(std::string_view key) {
  auto it = index_.find(TrimView(key));
  if (it == index_.end()) return false;
  size_t pos = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + std::ptrdiff_t(pos));
  // Entries after the erased one have moved down by one, so every later index is decremented to
  // match.
  for (auto& entry : index_)
    if (entry.second > pos) --entry.second;
  return true;
}

const std::string* IniSection::Find(std::string_view key) const {
  auto it = index_.find(TrimView(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// --- IniDocument -------------------------------------------------------------

bool IniDocument::Load(const char* path) {
  // Clearing first means a failed load leaves an empty document, not the previous contents.
  sections_.clear();
  index_.clear();
  if (path == nullptr || *path == '\0') return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::string bytes;
  char buf[4096];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, file);
    // The limit is checked before appending, so a file of exactly kMaxFileSize bytes loads and a
    // longer one fails without being parsed.
    if (bytes.size() + n > kMaxFileSize) {
      ok = false;
      break;
    }
    bytes.append(buf, n);
    // A short read marks either end of file or an error, and ferror tells them apart.
    if (n < sizeof buf) {
      ok = std::ferror(file) == 0; // a directory opens but cannot be read
      break;
    }
  }
  std::fclose(file);
  if (!ok) return false;
  Parse(bytes);
  return true;
}

void IniDocument::Parse(std::string_view bytes) {
  sections_.clear();
  index_.clear();
  constexpr size_t kNone = SIZE_MAX;
  size_t current = kNone;
  std::string line;
  size_t i = 0;
  for (;;) {
    line.clear();
    // Carriage returns and zero bytes are dropped, so CRLF and LF files parse alike.
    for (; i < bytes.size() && bytes[i] != '\n'; ++i)
      if (bytes[i] != '\r' && bytes[i] != '\0') line += bytes[i];

    // The piece after the last line feed is parsed too. Key lines before the first header are
    // dropped, and a repeated header reopens its section and merges the keys.
    ParsedLine parsed = ParseLine(line);
    if (parsed.kind == LineKind::kSection) {
      current = SectionIndex(parsed.name);
    } else if (parsed.kind == LineKind::kKey && current != kNone) {
      sections_[current].second.Set(parsed.key, parsed.value);
    }
    if (i >= bytes.size()) break;
    ++i; // the line feed
  }
}

std::string IniDocument::Text() const {
  std::string out;
  for (size_t s = 0; s < sections_.size(); ++s) {
    // Sections are separated by a blank line with CRLF endings, and the text ends without a line
    // break. An empty document gives an empty string.
    if (s > 0) out += "\r\n\r\n";
    out += '[';
    out += sections_[s].first;
    out += ']';
    for (const auto& [key, value] : sections_[s].second.Entries()) {
      out += "\r\n";
      for (char c : key) {
        // Colons in keys are escaped so that ParseLine finds the separator after the key.
        if (c == ':') out += '\\';
        out += c;
      }
      out += " : ";
      out += TrimView(value);
    }
  }
  return out;
}

bool IniDocument::Save(const char* path) const {
  if (path == nullptr || *path == '\0') return false;
  std::string text = Text();
  // The text is built before "wb" truncates the file.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose flushes; a failed flush (full disk) fails the save.
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

size_t IniDocument::SectionIndex(std::string_view name) {
  name = TrimView(name);
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  index_.emplace(std::string(name), sections_.size());
  sections_.emplace_back(std::string(name), IniSection{});
  return sections_.size() - 1;
}

IniSection& IniDocument::Section(std::string_view name) {
  // Section creates a missing section, so Set always has a target. FindSection and Erase leave the
  // document unchanged for unknown names.
  return sections_[SectionIndex(name)].second;
}

const IniSection* IniDocument::FindSection(std::string_view name) const {
  auto it = index_.find(TrimView(name));
  return it == index_.end() ? nullptr : &sections_[it->second].second;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section(section).Set(key, value);
}

void IniDocument::Set(std::string_view section, std::initializer_list<KeyValue> pairs) {
  IniSection& target = Section(section);
  for (const KeyValue& pair : pairs) target.Set(pair.key, pair.value);
}

bool IniDocument::Erase(std::string_view section, std::string_view key) {
  auto it = index_.find(TrimView(section));
  return it != index_.end() && sections_[it->second].second.Erase(key);
}

const std::string* IniDocument::FindValue(std::string_view section, std::string_view key) const {
  const IniSection* s = FindSection(section);
  return s == nullptr ? nullptr : s->Find(key);
}

std::string IniDocument::GetString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  const std::string* value = FindValue(section, key);
  // An empty value counts as missing and yields def.
  return std::string(value == nullptr || value->empty() ? def : *value);
}

uint32_t IniDocument::GetUInt(std::string_view section, std::string_view key, uint32_t def) const {
  const std::string* value = FindValue(section, key);
  if (value == nullptr) return def;
  const char* p = value->data();
  // Base 10 is used, unlike GetUIntList, so "0x10" yields 0. Trailing text is ignored, so "12abc"
  // gives 12, and a minus sign is accepted only for zero.
  UnsignedScan n = ScanUnsigned(p, p + value->size(), 10);
  if (n.stop == p || n.overflow || n.value > UINT32_MAX || (n.negative && n.value != 0)) return def;
  return uint32_t(n.value);
}

float IniDocument::GetFloat(std::string_view section, std::string_view key, float def) const {
  const std::string* value = FindValue(section, key);
  if (value == nullptr) return def;
  const char* p = value->data();
  FloatScan n = ScanFloat(p, p + value->size());
  // Trailing text is ignored here too; an out-of-range value yields def.
  if (n.stop == p || n.outOfRange) return def;
  return float(n.value);
}

size_t IniDocument::GetUIntList(std::string_view section, std::string_view key,
                                std::vector<uint32_t>& list) const {
  return ConvertList(FindValue(section, key), list, [](const char* p, const char* end) {
    UnsignedScan n = ScanUnsigned(p, end, 0);
    // As strtoul with a 32-bit result: too large saturates, a minus sign
    // negates modulo 2^32.
    uint32_t element = n.overflow || n.value > UINT32_MAX ? UINT32_MAX
                       : n.negative                       ? 0u - uint32_t(n.value)
                                                          : uint32_t(n.value);
    return std::pair{element, n.stop};
  });
}

size_t IniDocument::GetFloatList(std::string_view section, std::string_view key,
                                 std::vector<float>& list) const {
  return ConvertList(FindValue(section, key), list, [](const char* p, const char* end) {
    FloatScan n = ScanFloat(p, end);
    // Out-of-range elements become 0 rather than being dropped, so the list keeps one entry per
    // element.
    return std::pair{n.outOfRange ? 0.0f : float(n.value), n.stop};
  });
}

} // namespace tav
