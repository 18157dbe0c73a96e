// Fuzz entry for the decoders of everything the instrument sends: every
// reply class of the catalogue and every streaming record class.
//
// Input: byte 0 is the type code of the class whose decoder runs (a code no
// class has runs none), so a stored input keeps its decoder whatever classes
// are added. Byte 1, bit 7 set, keeps the packet's header bytes as they come;
// clear, the start byte and the class's type are stamped so that the decode
// runs to the end. The rest of the input is the packet, in a 256-byte buffer
// of its own (zeros behind the input, as a pooled receive buffer holds them). Checked always: no decode reads outside the buffer
// (the sanitizers), the result is one of the three parse results, the header
// fields are those of the packet, and every count the object keeps fits its
// array and every text it keeps ends inside its field.
#pragma once
#include "check.h"
#include "protocol/catalogue.h"
#include "protocol/stream_records.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tav::fuzz {

inline void ParseCheck(bool ok, const char* what) { Check(ok, "parse", what); }

// What each class promises about the fields it keeps; classes that keep no
// count or text promise nothing beyond the header.
inline size_t TextLength(const char* s, size_t bound) { return size_t(std::find(s, s + bound, '\0') - s); }

inline bool Holds(const RESPONSE&) { return true; }
inline bool Holds(const REMBASE& r) { return r.record.cfgname[sizeof r.record.cfgname - 1] == '\0'; }
inline bool Holds(const RSTATUS& r) {
  const char* s = r.record.logSurname;
  const size_t n = TextLength(s, sizeof r.record.logSurname);
  for (size_t i = n; i < sizeof r.record.logSurname; ++i) {
    if (s[i] != '\0') return false; // nothing kept behind the surname's end
  }
  return r.record.nul == '\0';
}
inline bool Holds(const RFREQ& r) { return r.page.Entries() <= kPageEntries; }
inline bool Holds(const RCORR& r) { return r.page.Entries() <= kPageEntries; }
inline bool Holds(const RDEBUG& r) {
  switch (r.byte[2]) {
  case 1:
    return r.items < sizeof r.data.text && TextLength(r.data.text, sizeof r.data.text) == r.items;
  case 2:
    return r.items <= std::size(r.data.u16);
  case 3:
    return r.items <= std::size(r.data.u32);
  default:
    return r.items == 0;
  }
}
inline bool Holds(const NEMD& r) { return r.count <= NEMD::kMaxPairs; }
inline bool Holds(const UEMD& r) { return r.count <= UEMD::kMaxCount; }
inline bool Holds(const RTD& r) { return r.textLength <= RTD::kMaxText && r.text[r.textLength] == '\0'; }
inline bool Holds(const TSD& r) { return r.count <= TSD::kMaxPairs; }
inline bool Holds(const TACD& r) { return r.count <= TACD::kMaxPairs; }
inline bool Holds(const MAGD& r) { return r.count <= MAGD::kMaxSamples; }
inline bool Holds(const GSVD& r) { return r.count <= GSVD::kMaxSatellites; }

template <class Kind>
void ParseOne(uint8_t* packet, bool rawHeader) {
  Kind record;
  if (!rawHeader) {
    packet[0] = kStartByte;
    packet[3] = record.typeCode;
  }
  // A wrong start byte prints its message; run the harness with
  // -close_fd_mask=1 to keep it off the terminal.
  const int r = record.Parse(packet);
  ParseCheck(r == kParseOk || r == kParseOtherType || r == kParseBadStart, "unknown parse result");
  ParseCheck(rawHeader || r == kParseOk, "stamped packet refused");
  ParseCheck(record.length == packet[1] && record.address == packet[2] && record.subCode == packet[4] &&
                 record.extra == packet[5] && record.checksum == GetU16(packet + 6),
             "header fields differ from the packet");
  ParseCheck(Holds(record), "count or text beyond its field");
}

using ParseEntry = void (*)(uint8_t* packet, bool rawHeader);
using ParseTable = std::array<ParseEntry, 256>;

// Each class's decoder at its type code.
template <class... Kinds>
constexpr void AddParsers(ParseTable& table, KindList<Kinds...>) {
  ((table[Kinds::kType] = &ParseOne<Kinds>), ...);
}

// Counts the classes whose type code an earlier class has already.
template <class... Kinds>
constexpr void CountRepeats(std::array<bool, 256>& seen, int& repeats, KindList<Kinds...>) {
  ((repeats += seen[Kinds::kType] ? 1 : 0, seen[Kinds::kType] = true), ...);
}

constexpr bool TypeCodesUnique() {
  std::array<bool, 256> seen{};
  int repeats = 0;
  CountRepeats(seen, repeats, ReplyKinds{});
  CountRepeats(seen, repeats, StreamKinds{});
  return repeats == 0;
}

constexpr ParseTable MakeParsers() {
  ParseTable table{};
  AddParsers(table, ReplyKinds{});
  AddParsers(table, StreamKinds{});
  return table;
}

inline constexpr ParseTable kParsers = MakeParsers();
// On the codes, not the table: a sanitizer build cannot compare function
// addresses at compile time.
static_assert(TypeCodesUnique(), "two classes share a type code: one decoder would hide the other");

// The decoder an input runs; null for a type code no class has.
inline ParseEntry ParserFor(uint8_t type) { return kParsers[type]; }

inline int FuzzParse(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const ParseEntry parse = ParserFor(data[0]);
  if (parse == nullptr) return 0;
  // Exactly one buffer, so that any read beyond it is seen.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[kPacketBufferSize]());
  std::memcpy(packet.get(), data + 2, std::min(size - 2, kPacketBufferSize));
  parse(packet.get(), (data[1] & 0x80) != 0);
  return 0;
}

} // namespace tav::fuzz
