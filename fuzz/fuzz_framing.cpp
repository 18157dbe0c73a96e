/*
 * Routes each libFuzzer input to the framing and packet-sorting harness, returning its result.
 */
#include "fuzz_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tav::fuzz::FuzzFraming(data, size); }
