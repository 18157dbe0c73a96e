// The harnesses' checks: a property that does not hold prints what failed
// and aborts, so that libFuzzer keeps the input and the replaying test fails.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace tav::fuzz {

inline void Check(bool ok, const char* harness, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s check failed: %s\n", harness, what);
    std::abort();
  }
}

} // namespace tav::fuzz
