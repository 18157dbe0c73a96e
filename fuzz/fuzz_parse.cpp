/*
 * Connects libFuzzer's entry point to FuzzParse, which decodes one packet per input.
 */
#include "fuzz_parse.h"

// FuzzParse returns 0 on every path, the value libFuzzer expects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tav::fuzz::FuzzParse(data, size); }
