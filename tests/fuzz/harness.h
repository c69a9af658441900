// The entry point every harness here defines: one input, from AFL++ (built
// with -fsanitize=fuzzer, its driver calls it in a persistent loop) or from
// the files named on the command line (replay.cpp, for a finding by hand).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
