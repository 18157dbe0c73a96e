#include "instrument/firmware.h"

#include "instrument/tav.h"
#include "instrument/tavcom.h"
#include "protocol/catalogue.h"
#include "transport/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace tav {

namespace {

constexpr uint32_t kAnnounceTimeoutMs = 10000;
constexpr uint32_t kBlockTimeoutMs = 2000;
constexpr uint32_t kFinishTimeoutMs = 15000;
constexpr int kAttempts = 3;             // per block, the first block included
constexpr uint8_t kStatusProgramCS = 10; // the finish refused the image checksum
constexpr uint8_t kStatusChecksum = 254; // the block did not arrive as sent
constexpr uint8_t kAllSets = 255;
constexpr uint8_t kSensorId = 1; // every command goes to sensor 1
constexpr uint8_t kRelayPorts[] = {2, 4};
constexpr int kClearWidth = 57;

// Why the sensor refused a command, as the status lines name it.
const char* StatusWords(uint8_t status) {
  switch (status) {
  case 10: return "TavCmd ProgramCS Error";
  case 11: return "TavCmd Lock Error";
  case 12: return "TavCmd Sequence Error";
  case 101: return "TavCmd Memory Error";
  case kStatusChecksum: return "TavCmd Checksum Error";
  case 255: return "Unrecognized command";
  default: return nullptr;
  }
}

int SensorOf(const ACK& ack) { return ack.address & 0x0F; }

// The image file whole, in one buffer of exactly its size.
struct Image {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// False when path is not a regular file, is empty, cannot be read, or needs
// more blocks than a transfer numbers (that one says so).
bool ReadImage(const char* path, Image& image) {
  std::error_code ec;
  if (path == nullptr || *path == '\0' || !std::filesystem::is_regular_file(path, ec)) return false;
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file(std::fopen(path, "rb"));
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file.get());
  if (end <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  const size_t size = size_t(end);
  constexpr size_t kLargest = kMaxImageBlocks * kProgramBlockMax;
  if (size > kLargest) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\rImage too large: %s (%zu bytes, at most %zu)\n\r", path, size, kLargest);
    return false;
  }
  image.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (std::fread(image.bytes.get(), 1, size, file.get()) != size) return false;
  image.size = size;
  return true;
}

bool Contains(const Image& image, std::string_view name) {
  const char* first = reinterpret_cast<const char*>(image.bytes.get());
  const char* end = first + image.size;
  return std::search(first, end, std::boyer_moore_horspool_searcher(name.begin(), name.end())) != end;
}

// One PROGC or PROGD with its ACK; the transaction's result.
int Send(TAVCOM& com, COMMAND& command, ACK& ack, uint32_t timeoutMs) {
  uint16_t replies = 1;
  return com.Transact(command, ack, replies, timeoutMs);
}

class Transfer {
public:
  Transfer(TAVCOM& com, const Image& image, uint16_t blocks) : com_(com), image_(image), blocks_(blocks) {}

  // Sends the blocks; false when one failed all its attempts (Failure()
  // then tells why: 1 it got no answer, 100 + status it was refused, or the
  // transaction's result).
  bool Run();
  int Failure() const { return failure_; }

private:
  // One attempt: 0 when the block was taken (or refused for a reason a
  // resend cannot mend), else the failure: the transaction's result, or
  // 100 + status for a block refused as damaged.
  int Attempt(PROGD& block, ACK& ack);
  // The block's last attempt failed: the line for the cause.
  void Failed(int failure, const ACK& ack);
  void Accepted(const PROGD& block, const ACK& ack, size_t end);

  TAVCOM& com_;
  const Image& image_;
  const uint16_t blocks_;
  bool going_ = true;
  int failure_ = 0;
  int lastStatus_ = 0;
  int lastPercent_ = -1;
};

bool Transfer::Run() {
  PROGD block;
  ACK ack;
  size_t offset = 0;
  while (going_ && offset < image_.size) {
    const size_t n = std::min<size_t>(kProgramBlockMax, image_.size - offset);
    ++block.block;
    block.count = uint16_t(n);
    std::memcpy(block.data, image_.bytes.get() + offset, n);
    block.blockChecksum = DataChecksum(block.data, n);
    bool taken = false;
    int failure = 0;
    for (int attempt = 0; attempt < kAttempts && !taken; ++attempt) {
      SayFormat(TAV_DIAG_PROGRESS, Stream::Out, "\r\t Updating block: %4d  ", int(block.block));
      failure = Attempt(block, ack);
      taken = failure == 0; // a failure before the last attempt passes silently
    }
    if (!taken) {
      Failed(failure, ack);
      // The sensor keeps blocks in order: any later block would only meet
      // its sequence check.
      SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t Block %d failed %d times - programming stopped\n\r", int(block.block), kAttempts);
      return false;
    }
    offset += n;
    Accepted(block, ack, offset);
  }
  return offset == image_.size;
}

int Transfer::Attempt(PROGD& block, ACK& ack) {
  const int r = Send(com_, block, ack, kBlockTimeoutMs);
  if (r != 0) return r;
  return ack.status == kStatusChecksum ? kRefusedBase + ack.status : 0;
}

void Transfer::Failed(int failure, const ACK& ack) {
  going_ = false;
  if (failure == -1 || failure == 1) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t Execution Timeout Error - No programming for ID %d\n\r", kSensorId);
    failure_ = kNotConnected; // the sensor stopped answering
  } else if (failure > kRefusedBase) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t Sensor%u: returned Error=%u\n\r", unsigned(SensorOf(ack)), unsigned(ack.status));
    failure_ = failure;
  } else {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t Unknown Error\n\r");
    failure_ = failure;
  }
}

void Transfer::Accepted(const PROGD& block, const ACK& ack, size_t end) {
  if (block.block == blocks_) going_ = false;
  if (ack.status == 0) {
    const int percent = int(uint64_t(end) * 100 / image_.size);
    if (percent != lastPercent_) SayFormat(TAV_DIAG_PROGRESS, Stream::Out, "... [%2u%%]  \r", unsigned(percent));
    lastPercent_ = percent;
    return;
  }
  if (ack.status == lastStatus_) return;
  lastStatus_ = ack.status;
  if (const char* words = StatusWords(ack.status))
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\n %s - No programming for ID %d\n", words, SensorOf(ack));
  else
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\n Reprogramming Sensor RetErr=%d, ParamE:%d\n", 0, int(ack.status));
}

// The finishing PROGC's outcome: 0, or the result it gives.
int Finished(int r, const ACK& ack) {
  if (r == 0 && ack.status == 0) return 0;
  SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t Flashing Returned Error codes: RetErr=%d, paramE=%d ... ", r, int(int8_t(ack.status)));
  if (r != 0) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "Timeout Error\n\r");
    return r;
  }
  switch (ack.status) {
  case 255: SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\nUnrecognized command\n\r"); break;
  case kStatusChecksum: SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\nChecksum Error\n\r"); break;
  case kStatusProgramCS: SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\nFile Checksum Error\n\r"); break;
  default: SayFormat(TAV_DIAG_ERROR, Stream::Out, "\r\nProgramming ERROR: %d\n\r", int(ack.status)); break;
  }
  return kRefusedBase + ack.status;
}

} // namespace

InstalledFirmware ParseFirmwareVersion(std::string_view text) {
  InstalledFirmware found;
  for (const char* tag : kFirmwareTags) {
    const size_t at = text.find(tag);
    if (at == std::string_view::npos) continue;
    found.tag = tag;
    constexpr long kCap = 1000000000; // far beyond any date number
    for (size_t i = at + std::strlen(tag); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      found.version = std::min(kCap, found.version * 10 + (text[i] - '0'));
    found.name = text.substr(0, std::min(text.find('.'), std::strlen(tag)));
    break;
  }
  return found;
}

uint16_t ImageChecksum(const uint8_t* image, size_t size, long installedVersion) {
  return DataChecksum(image, installedVersion < kFullChecksumSince ? size % 65536 : size);
}

int ProgramFirmware(TAVCOM& com, const char* imagePath) {
  if (!com.IsConnected()) return kNotConnected;
  // The image first: a bad one sends nothing at all.
  Image image;
  if (!ReadImage(imagePath, image)) return kImageUnusable;

  FWVersion version{};
  uint8_t count = 1;
  if (com.GetFWVersion(&version, &count) != 0 || count == 0) return kNotConnected;
  const std::string_view text(version.version, strnlen(version.version, sizeof version.version));
  const InstalledFirmware installed = ParseFirmwareVersion(text);
  if (installed.tag == nullptr) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\rUnknown firmware kind: %.*s\n\r", int(text.size()), text.data());
    return kImageOtherKind;
  }
  if (installed.name.empty() || !Contains(image, installed.name)) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\rImage %s is not %.*s firmware\n\r", imagePath, int(installed.name.size()),
                installed.name.data());
    return kImageOtherKind;
  }

  for (uint8_t port : kRelayPorts) com.SetRT(port, 0);
  com.Command2B(0);

  PROGC control;
  control.blocks = uint16_t((image.size + kProgramBlockMax - 1) / kProgramBlockMax);
  control.imageChecksum = ImageChecksum(image.bytes.get(), image.size, installed.version);
  control.imageSize = uint32_t(image.size);
  ACK ack;
  if (Send(com, control, ack, kAnnounceTimeoutMs) != 0) {
    SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\rTimeout Error\n\r");
  } else if (ack.status != 0) {
    if (const char* words = StatusWords(ack.status))
      SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\r\t %s - No programming for ID %d\n\r", words, SensorOf(ack));
    else
      SayFormat(TAV_DIAG_ERROR, Stream::Out, "\n\rProgramming Setup ERROR: %d\n\r", int(ack.status));
  }
  // The transfer is tried whatever the announcement's answer: the sensor's
  // own checks answer the blocks.
  SayFormat(TAV_DIAG_PROGRESS, Stream::Out, "\rLoading %s ...          \n", imagePath);
  Transfer transfer(com, image, control.blocks);
  const bool complete = transfer.Run();

  control.blocks = 0;
  control.subCode = 0;
  ack = ACK{};
  int result = Finished(Send(com, control, ack, kFinishTimeoutMs), ack);
  // A stopped transfer is the cause of whatever the finish answered.
  if (!complete) result = transfer.Failure();
  if (result == 0 && installed.version < kFullChecksumSince) {
    com.CoreUnlock();
    com.CfgDelete(kAllSets);
  }
  if (result == 0) SayFormat(TAV_DIAG_PROGRESS, Stream::Out, "\r%*s\n\r", kClearWidth, "");
  return result;
}

int TAV::Firware(const char* imagePath) {
  if (com_ == nullptr) return kNotConnected;
  return ProgramFirmware(*com_, imagePath);
}

} // namespace tav
