#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static int reportedErrors = 0;

[[gnu::format(printf, 1, 0)]] static void writeMessage(const char* format, std::va_list arguments) {
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

void fatalError(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(format, arguments);
    va_end(arguments);
    // exit flushes every open stream, standard output first.
    std::exit(1);
}

void reportError(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(format, arguments);
    va_end(arguments);
    ++reportedErrors;
}

int reportedErrorCount() {
    return reportedErrors;
}
