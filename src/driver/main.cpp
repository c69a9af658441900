// ternc: compiles one source file to a DOS assembly program on standard output.
#include <cstdio>

#include "back/namevalue.h"
#include "driver/compile.h"
#include "driver/messages.h"

int main(int argc, char** argv) {
    if (argc < 2)
        fatalError("usage: %s [infile]", argc > 0 ? argv[0] : "ternc");
    Parser* parser = createFileParser(argv[1]);
    compileWithDeepStack(parser, stdout);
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
