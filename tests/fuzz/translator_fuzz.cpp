// The translator on any program text, linked with the runtime library (read
// once from TERN_IO_ASM), as a program and as a driver.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"
#include "masm2nasm/translate.h"

namespace {

std::string readLibrary() {
    const char* path = std::getenv("TERN_IO_ASM");
    std::string data;
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "translator_fuzz: set TERN_IO_ASM to the runtime's io.asm\n");
        std::abort();
    }
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        data.append(block, got);
    std::fclose(file);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string library = readLibrary();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    std::string error;
    linkProgram(text, "prog.asm", library, "io.asm", &out, &error);
    linkDriver(text, library, "io.asm", &out, &error);
    return 0;
}
