// Framing of the host's commands.
#include "framing.h"

#include "codes.h"
#include "tavsim.h"

namespace tavsim {

// Each call restamps lastInput_, so the quiet limit counts from the latest byte, not from the
// start of the pending packet.
void CommandFramer::Add(const uint8_t* data, size_t size, Clock::time_point at) {
  in_.insert(in_.end(), data, data + size);
  lastInput_ = at;
}

CommandFramer::Clock::time_point CommandFramer::Deadline() const {
  return in_.empty() ? Clock::time_point::max() : lastInput_ + kQuietLimit;
}

void CommandFramer::Frame(Clock::time_point now, const std::function<void(Packet)>& command,
                          const std::function<void(uint8_t)>& rejected) {
  size_t pos = 0;
  while (pos < in_.size()) {
    const uint8_t* p = in_.data() + pos;
    size_t avail = in_.size() - pos;
    // A length below the header size can never frame a packet, so it is rejected before any
    // waiting.
    bool skip = p[0] != kStartByte || (avail >= 2 && p[1] < kHeaderSize);
    // Waits either for the length byte itself or until `length` bytes are buffered.
    if (!skip && (avail < 2 || avail < p[1])) {
      // Incomplete: wait for more, unless the line went quiet on it.
      if (now - lastInput_ < kQuietLimit) break;
      skip = true;
    }
    if (!skip) {
      size_t length = p[1];
      uint8_t head[2] = {p[6], p[7]};
      Packet packet(p, p + length);
      // The checksum covers the packet with its own two checksum bytes zeroed; they are put back
      // before the packet is passed on.
      packet[6] = packet[7] = 0;
      if (Checksum(packet.data(), length) == Rd16(head)) {
        packet[6] = head[0];
        packet[7] = head[1];
        pos += length;
        command(std::move(packet));
        continue;
      }
      skip = true;
    }
    rejected(p[0]);
    ++pos;
  }
  // Only the scanned part is dropped; a tail left by the break stays for the next call.
  in_.erase(in_.begin(), in_.begin() + ptrdiff_t(pos));
}

} // namespace tavsim
