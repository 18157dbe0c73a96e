// Every byte of an emulated configuration, for comparing sets and the active
// configuration before and after a job.
#pragma once
#include <optional>
#include <string>

#include "tavsim.h"

namespace tav::test {

inline std::string ConfigBytes(const tavsim::Config& c) {
  std::string b;
  auto add = [&b](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
  add(&c.basic, sizeof c.basic);
  add(&c.oper, sizeof c.oper);
  add(&c.hw, sizeof c.hw);
  add(&c.freqbase, 1);
  add(&c.rxSwmode, 1);
  add(&c.txSwmode, 1);
  add(c.rx.data(), 2 * c.rx.size());
  add("|", 1);
  add(c.tx.data(), 2 * c.tx.size());
  add(&c.quotId, 2);
  add(&c.offsId, 2);
  add(c.quot.data(), sizeof(IQPair) * c.quot.size());
  add("|", 1);
  add(c.offs.data(), sizeof(IQPair) * c.offs.size());
  return b;
}

// A set that may be missing: "-", or "+" and its bytes.
inline std::string ConfigBytes(const std::optional<tavsim::Config>& c) { return c ? "+" + ConfigBytes(*c) : "-"; }

} // namespace tav::test
