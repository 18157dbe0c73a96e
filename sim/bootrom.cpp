// The boot loader's prompt.
#include "bootrom.h"

#include "codes.h"

namespace tavsim {

void BootRom::Tick(Clock::time_point now, Output& out) {
  if (!active_ || now < nextPrompt_) return;
  const uint8_t prompt = kBootPrompt;
  out.Raw(&prompt, 1);
  nextPrompt_ = now + std::chrono::seconds(1);
}

} // namespace tavsim
