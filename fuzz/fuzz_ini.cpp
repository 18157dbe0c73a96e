/*
 * Feeds each libFuzzer input to the INI and configuration-section harness, returning its result.
 */
#include "fuzz_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tav::fuzz::FuzzIni(data, size); }
