// Firmware programming: PROGC announces an image (block count, image
// checksum, size) or, with a block count of 0, finishes it; PROGD carries one
// block. A finished image that sums right becomes the running firmware.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "model.h"

namespace tavsim {

namespace {

constexpr const char* kKindTags[] = {"VOVIZ.", "VERIR.", "ARMPQ.", "RURURA."};
constexpr size_t kVersionTextMax = 23; // tag and digits, as RFWVERSION holds them

// Installed firmware version number behind its kind tag (0 when none).
long FirmwareNumber(const std::string& version) {
  for (const char* tag : kKindTags) {
    size_t at = version.find(tag);
    if (at != std::string::npos) return std::strtol(version.c_str() + at + std::strlen(tag), nullptr, 10);
  }
  return 0;
}

// The version text a new image carries: the running kind's tag followed by
// digits, as found in the image; empty when it carries none.
std::string ImageVersion(const std::string& running, const std::vector<uint8_t>& image) {
  const std::string text(image.begin(), image.end());
  for (const char* tag : kKindTags) {
    if (running.find(tag) == std::string::npos) continue;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
      size_t end = at + std::strlen(tag);
      while (end < text.size() && end - at < kVersionTextMax && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      if (end > at + std::strlen(tag)) return text.substr(at, end - at);
    }
  }
  return {};
}

// A test's fault on this arrival of a step: the status to answer instead
// (kNoAnswer: none), or nothing when the step goes as usual.
std::optional<int> Take(ProgFault* fault) {
  if (fault == nullptr || fault->times <= 0) return std::nullopt;
  --fault->times;
  return fault->status;
}

// The reply status, or kNoAnswer.
using Outcome = int;

// PROGC: block count, image checksum, image size. A count above 0 announces an
// image; 0 finishes the programming.
Outcome ProgramControl(State& state, const uint8_t* pl, size_t size) {
  if (size < 8) return kStatusBadArgument;
  uint16_t blocks = Rd16(pl), checksum = Rd16(pl + 2);
  uint32_t bytes = Rd32(pl + 4);
  Programming& g = state.prog;
  if (blocks > 0) {
    if (bytes > kMaxImageSize) return kStatusMemory;
    if (blocks != (bytes + kProgBlockSize - 1) / kProgBlockSize) return kStatusBadArgument;
    g = Programming{};
    g.active = true;
    g.blockCount = blocks;
    g.imageChecksum = checksum;
    g.imageSize = bytes;
    g.image.assign(bytes, 0xFF);
    return kStatusOk;
  }
  if (!g.active) return kStatusProgLock;
  g.active = false;
  if (std::optional<int> fault = Take(state.progFaults.finish ? &*state.progFaults.finish : nullptr)) {
    if (*fault != kNoAnswer) g.finalStatus = uint8_t(*fault);
    return *fault;
  }
  uint8_t status = kStatusOk;
  if (g.lastBlock != g.blockCount) {
    status = kStatusSequence;
  } else {
    // Firmware before 220726 sums the image size modulo 64 KiB.
    size_t words = FirmwareNumber(state.fwVersion) < 220726 ? (g.imageSize % 65536) / 2 : g.imageSize / 2;
    if (Checksum(g.image.data(), 2 * words) != g.imageChecksum) status = kStatusProgramCS;
  }
  g.finalStatus = status;
  g.done = status == kStatusOk;
  // The sensor restarts into the new firmware, which reports its own version.
  if (g.done) {
    if (std::string v = ImageVersion(state.fwVersion, g.image); !v.empty()) state.fwVersion = v;
  }
  return status;
}

// PROGD: block number (from 1), block checksum, byte count, 0xEEEE, bytes.
Outcome ProgramData(State& state, const uint8_t* pl, size_t size) {
  Programming& g = state.prog;
  uint8_t status = kStatusOk;
  uint16_t block = size >= 8 ? Rd16(pl) : 0, n = size >= 8 ? Rd16(pl + 4) : 0;
  size_t offset = block > 0 ? size_t(block - 1) * kProgBlockSize : 0;
  auto planned = state.progFaults.blocks.find(block);
  if (std::optional<int> fault = Take(planned != state.progFaults.blocks.end() ? &planned->second : nullptr)) {
    ++g.blockErrors;
    return *fault;
  }
  if (!g.active) {
    status = kStatusProgLock;
  } else if (size < 8 || n > kProgBlockSize || size < 8 + size_t(n)) {
    status = kStatusBadArgument;
  } else if (Checksum(pl + 8, n) != Rd16(pl + 2)) {
    status = kStatusChecksum;
  } else if (block == 0 || (block != g.lastBlock + 1 && block != g.lastBlock)) {
    status = kStatusSequence; // a repeated last block (its ACK was lost) is taken again
  } else if (offset + n > g.imageSize || (block < g.blockCount && n != kProgBlockSize) ||
             (block == g.blockCount && offset + n != g.imageSize)) {
    status = kStatusMemory;
  }
  if (status != kStatusOk) {
    ++g.blockErrors;
    return status;
  }
  std::memcpy(g.image.data() + offset, pl + 8, n);
  g.lastBlock = block;
  ++g.blocksReceived;
  return kStatusOk;
}

Packet Answer(Model& m, Outcome outcome) { return outcome == kNoAnswer ? Packet{} : m.Ack(uint8_t(outcome)); }
Packet Control(Model& m, const Request& r) { return Answer(m, ProgramControl(m.state, r.payload, r.size)); }
Packet Data(Model& m, const Request& r) { return Answer(m, ProgramData(m.state, r.payload, r.size)); }

constexpr HandlerEntry kHandlers[] = {
    {kPROGD, "PROGD", Data},
    {kPROGC, "PROGC", Control},
};

} // namespace

std::span<const HandlerEntry> FirmwareHandlers() { return kHandlers; }

} // namespace tavsim
