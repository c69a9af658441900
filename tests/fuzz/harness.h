// The entry point every harness here defines: one input, from AFL++ (built
// with -fsanitize=fuzzer, its driver calls it in a persistent loop) or from
// the files named on the command line (replay.cpp, for a finding by hand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The whole file at PATH; a harness without its fixed inputs cannot run, so
// a missing one ends it with WHY.
inline std::string readFuzzFile(const std::string& path, const char* why) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), why);
        std::exit(2);
    }
    std::string data;
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        data.append(block, got);
    std::fclose(file);
    return data;
}
