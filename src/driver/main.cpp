// ternc: compiles one source file to a DOS assembly program on standard output.
#include <cstdio>

#include "back/codegen.h"
#include "back/namevalue.h"
#include "driver/compile.h"
#include "driver/messages.h"

int main(int argc, char** argv) {
    if (argc < 2)
        fatalError("usage: %s [infile]", argc > 0 ? argv[0] : "ternc");
    Parser* parser = createFileParser(argv[1]);
#ifdef __EMSCRIPTEN__
    // In the browser the page ties each output line to its source line: the
    // map goes to a file of the module's own file system, beside the output.
    LineMap lineMap;
    recordLineMap(&lineMap);
#endif
    compileWithDeepStack(parser, stdout);
#ifdef __EMSCRIPTEN__
    recordLineMap(nullptr);
    if (std::FILE* mapFile = std::fopen("/tern.map", "wb")) {
        writeLineMap(&lineMap, mapFile);
        std::fclose(mapFile);
    }
#endif
    freeParser(parser);
#ifdef TERN_CHECK_LIVE_RECORDS
    if (liveTokenCount() != 0 || liveNodeCount() != 0 || liveNameValueCount() != 0)
        fatalError("%lld tokens, %lld nodes and %lld name-values were never freed",
                   static_cast<long long>(liveTokenCount()), static_cast<long long>(liveNodeCount()),
                   static_cast<long long>(liveNameValueCount()));
#endif
    // Output that did not reach its destination is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatalError("file write failed");
    // A program with missing operands is incomplete, though all of it was written.
    return reportedErrorCount() == 0 ? 0 : 1;
}
