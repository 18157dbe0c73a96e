#include "updater/xmodem.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>

#include "platform/clock.h"

namespace tav::updater {

using platform::SerialPort;
using namespace xmodem;

namespace {

constexpr uint32_t kReplyWindowMs = 1000; // reads that end early are repeated this long
constexpr uint32_t kReplyRetryMs = 10;
constexpr uint32_t kCancelPauseMs = 300;
constexpr size_t kPacketMax = 3 + kBlockSize + 2;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

bool PortUsable(const SerialPort* port) { return port != nullptr && port->IsOpen(); }

// The receiver's answer: a read that ends without a byte (a line error ends
// it at once) is repeated after a short pause within the reply window; a
// hang-up ends it for good.
int ReplyByte(SerialPort& port, const BootLineTimeouts& t) {
  const uint64_t start = platform::TickMs();
  for (;;) {
    const int c = ReadLineByte(port, t.readMs);
    if (c >= 0 || c == kLineLost) return c;
    platform::SleepMs(kReplyRetryMs);
    if (platform::TickMs() - start >= kReplyWindowMs) return -1;
  }
}

void SendByte(SerialPort& port, uint8_t byte, const BootLineTimeouts& t) { port.Write(&byte, 1, t.writeMs); }

// Discards what the receiver still sends, up to a silence or a byte of 0x80
// or above.
void FlushInput(SerialPort& port, const BootLineTimeouts& t) {
  for (;;) {
    const int c = ReadLineByte(port, t.readMs);
    if (c < 0 || c >= 0x80) return;
  }
}

// A CAN was received: true when the next byte is CAN too (the receiver
// cancels).
bool SecondCancel(SerialPort& port, const BootLineTimeouts& t) { return ReplyByte(port, t) == kCAN; }

// The whole file, or nullptr with *read set to the bytes read so far.
std::unique_ptr<uint8_t[]> ReadWholeFile(const char* fileName, int* length, long* read) {
  *length = 0;
  *read = 0;
  std::error_code error;
  if (fileName == nullptr || !std::filesystem::is_regular_file(fileName, error)) return nullptr;
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileSize) return nullptr;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(size) + 1]);
  if (!buffer || !in.seekg(0)) return nullptr;
  in.read(reinterpret_cast<char*>(buffer.get()), size);
  *read = long(in.gcount());
  if (*read != size) return nullptr;
  *length = int(size);
  return buffer;
}

// Packet of one block: SOH, number, its complement, 128 data bytes (a short
// block continues with the fill byte and zeros), CRC high byte first or the
// 8-bit sum. Returns the packet's length.
size_t BuildPacket(uint8_t number, const uint8_t* data, size_t len, bool crcMode, uint8_t* packet) {
  packet[0] = kSOH;
  packet[1] = number;
  packet[2] = uint8_t(~number);
  uint8_t* block = packet + 3;
  std::memcpy(block, data, len);
  if (len < kBlockSize) {
    block[len] = kFill;
    std::memset(block + len + 1, 0, kBlockSize - len - 1);
  }
  if (crcMode) {
    const uint16_t crc = Crc16Xmodem(block, kBlockSize);
    block[kBlockSize] = uint8_t(crc >> 8);
    block[kBlockSize + 1] = uint8_t(crc);
    return 3 + kBlockSize + 2;
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < kBlockSize; ++i) sum = uint8_t(sum + block[i]);
  block[kBlockSize] = sum;
  return 3 + kBlockSize + 1;
}

} // namespace

int ReadLineByte(SerialPort& port, uint32_t timeoutMs) {
  const uint64_t start = platform::TickMs();
  for (;;) {
    const uint64_t waited = platform::TickMs() - start;
    if (waited >= timeoutMs) return kNoByte;
    switch (port.WaitReadable(uint32_t(timeoutMs - waited))) {
    case platform::WaitResult::Timeout:
    case platform::WaitResult::Aborted:
      return kNoByte;
    case platform::WaitResult::Error:
      if (port.HungUp()) return kLineLost;
      return kNoByte;
    case platform::WaitResult::Readable:
      break;
    }
    uint8_t byte = 0;
    const long n = port.Read(&byte, 1);
    if (n == 1) return byte;
    // Input reported, none delivered: end-of-file of a line that hung up,
    // or a driver's empty wake-up.
    if (port.HungUp()) return kLineLost;
    if (n < 0) return kNoByte;
    platform::SleepMs(1);
  }
}

uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

int XmodemSend(SerialPort* port, const char* fileName, const BootLineTimeouts& t) {
  if (!PortUsable(port)) return kXmodemNoPort;
  int length = 0;
  long read = 0;
  const std::unique_ptr<uint8_t[]> file = ReadWholeFile(fileName, &length, &read);
  if (!file) {
    std::printf("file-error: only %ld could be read", read);
    return kXmodemCancelled;
  }

  bool crcMode = false;
  bool started = false;
  for (int tries = 0; tries < kTries && !started; ++tries) {
    const int c = ReplyByte(*port, t);
    if (c == kLineLost) return kXmodemLineLost;
    if (c == kNAK || c == kCRC) {
      crcMode = c == kCRC;
      started = true;
    } else if (c == kCAN && SecondCancel(*port, t)) {
      SendByte(*port, kACK, t);
      FlushInput(*port, t);
      return kXmodemCancelled;
    }
  }
  if (!started) {
    const uint8_t cancel[3] = {kCAN, kCAN, kCAN};
    port->Write(cancel, sizeof cancel, t.writeMs);
    FlushInput(*port, t);
    return kXmodemNoStart;
  }

  uint8_t packet[kPacketMax];
  uint8_t number = 1;
  int sent = 0;
  while (sent < length) {
    const int len = std::min(int(kBlockSize), length - sent);
    const uint8_t* data = file.get() + sent;
    sent += len;
    const size_t packetLen = BuildPacket(number, data, size_t(len), crcMode, packet);
    bool acked = false;
    for (int attempt = 0; attempt < kTries && !acked; ++attempt) {
      port->Write(packet, packetLen, t.writeMs);
      if (attempt == 0) // while the receiver checks the block
        std::printf("\r[Xmit'd: %6d/%6d  ...  %4.0f%%] \r", sent, length, double(float(sent) * 100.0f / float(length) + 0.5f));
      const int c = ReplyByte(*port, t);
      if (c == kLineLost) return kXmodemLineLost;
      if (c == kACK) {
        acked = true;
      } else if (c == kCAN && SecondCancel(*port, t)) {
        SendByte(*port, kACK, t);
        return kXmodemCancelled;
      }
    }
    if (!acked) {
      for (int i = 0; i < 3; ++i) {
        SendByte(*port, kCAN, t);
        platform::SleepMs(kCancelPauseMs);
      }
      std::printf("\rERROR:transmitted %6d Bytes.         \n", sent);
      return kXmodemBlockFailed;
    }
    ++number; // wraps from 255 to 0
  }

  // The answer to EOT is taken when it comes, with no pause before the wait.
  for (int tries = 0; tries < kEotTries; ++tries) {
    SendByte(*port, kEOT, t);
    const int c = ReplyByte(*port, t);
    if (c == kLineLost) return kXmodemLineLost;
    if (c == kACK) {
      std::printf("\r%s transferred .. OK                  \n", fileName);
      return sent;
    }
  }
  return kXmodemEotNotAcked;
}

int WaitReady(SerialPort* port, const BootLineTimeouts& t) {
  if (!PortUsable(port)) return kLoaderNotReady;
  int count = 0;
  while (count < 3) {
    const int c = ReadLineByte(*port, t.readMs);
    if (c == kLineLost) return kLoaderLineLost;
    if (c < 0 || c >= 0x80) return kLoaderNotReady;
    count = c == kCRC ? count + 1 : 0;
  }
  return kLoaderReady;
}

bool SendStageByte(SerialPort* port, char stage, const BootLineTimeouts& t) {
  if (!PortUsable(port)) return false;
  const uint8_t byte = uint8_t(stage);
  return port->Write(&byte, 1, t.writeMs);
}

} // namespace tav::updater
