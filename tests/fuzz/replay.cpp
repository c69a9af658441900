// Runs a harness on the files named, one after the other: a finding of the
// fuzzer replayed under a debugger or the sanitizers without AFL++.
#include <cstdio>
#include <string>

#include "harness.h"

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        std::FILE* file = std::fopen(argv[k], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[k]);
            return 2;
        }
        std::string data;
        char block[65536];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0)
            data.append(block, got);
        std::fclose(file);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    return 0;
}
