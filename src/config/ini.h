// INI-style text documents: named sections of "key : value" lines.
//
// File format (single-byte text):
//   - a line feed ends a line; carriage returns and zero bytes are ignored;
//   - "[name]" opens a section (text after the last ']' and from a '#' on is
//     ignored); a header met again reopens the existing section;
//   - "key : value" stores a value; the first colon that is not written as
//     "\:" separates key and value; key and value are trimmed;
//   - lines starting with '#', blank lines, lines without a separating colon
//     and key lines before the first header are skipped.
// Save writes "[name]", the key lines, "\r\n" between lines, a blank line
// between sections and no line break after the last line.
//
// Sections and keys keep the order in which they were first created. Names
// are trimmed before they are stored or looked up; look-ups are exact.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

// Text without space, tab, line feed, carriage return, form feed and
// vertical tab at either end.
std::string Trim(std::string_view text);
// value as printf formats it with "%.<precision>e" (scientific), "%.<precision>f"
// (fixed) or "%.<precision>g" (general), whatever the process locale.
std::string FormatFloat(double value, std::chars_format format, int precision);
// "1, 2, 3": decimal numbers separated by ", "; empty for an empty list.
std::string JoinUInt(std::span<const uint32_t> values);
// The same with each number formatted as "%.5g".
std::string JoinFloat(std::span<const float> values);

class IniSection {
public:
  using Entry = std::pair<std::string, std::string>;

  // Appends the key or overwrites its value in place.
  void Set(std::string_view key, std::string_view value);
  // Removes the key; the others keep their order. True if it was there.
  bool Erase(std::string_view key);
  // The stored value, or null.
  const std::string* Find(std::string_view key) const;
  const std::vector<Entry>& Entries() const { return entries_; }

private:
  std::vector<Entry> entries_;
  std::map<std::string, size_t, std::less<>> index_;
};

class IniDocument {
public:
  struct KeyValue {
    std::string_view key;
    std::string value;
  };

  // Largest file Load accepts; configuration files are a few kilobytes.
  static constexpr size_t kMaxFileSize = 1 << 20;

  // Replaces the document with the file's content. False (document empty)
  // when the path is null or empty, or the file cannot be opened, read
  // completely or is larger than kMaxFileSize.
  bool Load(const char* path);
  // Replaces the document with the parsed bytes.
  void Parse(std::string_view bytes);
  // Writes Text() over the file. False when the path is null or empty, or the
  // file cannot be created or written completely.
  bool Save(const char* path) const;
  // The bytes Save writes.
  std::string Text() const;

  // The named section, appended empty if it does not exist.
  IniSection& Section(std::string_view name);
  // The named section, or null.
  const IniSection* FindSection(std::string_view name) const;
  const std::vector<std::pair<std::string, IniSection>>& Sections() const { return sections_; }

  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Sets the pairs in list order.
  void Set(std::string_view section, std::initializer_list<KeyValue> pairs);
  bool Erase(std::string_view section, std::string_view key);

  // Getters never create a section or key. A missing or empty value gives the
  // default; so does a number without digits or one that does not fit.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view def) const;
  // Decimal; text after the number is ignored ("4 # note" gives 4).
  uint32_t GetUInt(std::string_view section, std::string_view key, uint32_t def) const;
  float GetFloat(std::string_view section, std::string_view key, float def) const;

  // Append the numbers of a list value ("1, 2, 3"; separators ',', ' ' or
  // tab; '#' starts a comment) to list and return its new size. Unsigned
  // numbers take a "0x" prefix for hexadecimal and a leading "0" for octal.
  // An element that cannot be converted gives 0.
  size_t GetUIntList(std::string_view section, std::string_view key,
                     std::vector<uint32_t>& list) const;
  size_t GetFloatList(std::string_view section, std::string_view key,
                      std::vector<float>& list) const;

private:
  size_t SectionIndex(std::string_view name);
  const std::string* FindValue(std::string_view section, std::string_view key) const;

  std::vector<std::pair<std::string, IniSection>> sections_;
  std::map<std::string, size_t, std::less<>> index_;
};

} // namespace tav
