// Runs a harness on the files named, one after the other: a finding of the
// fuzzer replayed under a debugger or the sanitizers without AFL++.
#include "harness.h"

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        std::string data = readFuzzFile(argv[k], "the input to replay");
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    return 0;
}
