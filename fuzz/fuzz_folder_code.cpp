/*
 * Hands each libFuzzer input to the folder-code harness and returns its result.
 */
#include "fuzz_folder_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tav::fuzz::FuzzFolderCode(data, size); }
