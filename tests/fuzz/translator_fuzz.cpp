// The translator on any program text, linked with the runtime library (read
// once from TERN_IO_ASM), as a program and as a driver.
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"
#include "masm2nasm/translate.h"

namespace {

std::string readLibrary() {
    const char* path = std::getenv("TERN_IO_ASM");
    return readFuzzFile(path ? path : "", "set TERN_IO_ASM to the runtime's io.asm (run.sh does)");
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
