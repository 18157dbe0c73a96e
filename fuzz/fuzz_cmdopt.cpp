/*
 * Binds libFuzzer's entry point to the command-line harness, passing each input through as given.
 */
#include "fuzz_cmdopt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tav::fuzz::FuzzCmdOpt(data, size); }
