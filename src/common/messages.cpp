#include "common/messages.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

static int reportedErrors = 0;
static MessageWriter messageWriter = nullptr;
// Set for the thread that runs a compile inside another program, so that a
// message of any other thread still goes to standard error and ends the process.
static thread_local std::FILE* messages = nullptr;
static thread_local FatalExit fatalExit = nullptr;

std::FILE* messageStream() {
    return messages != nullptr ? messages : stderr;
}

void setMessageStream(std::FILE* stream) {
    messages = stream;
}

void setFatalExit(FatalExit exit) {
    fatalExit = exit;
}

void resetReportedErrors() {
    reportedErrors = 0;
}

[[gnu::format(printf, 2, 0)]] static void writeMessage(bool fatal, const char* format, std::va_list arguments) {
    if (messageWriter == nullptr) {
        std::vfprintf(messageStream(), format, arguments);
        std::fputc('\n', messageStream());
        return;
    }
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    messageWriter(text.c_str(), fatal);
}

void setMessageWriter(MessageWriter writer) {
    messageWriter = writer;
}

// One thread ends the process: a fatal error on another thread meanwhile (the
// text writers of a large program all running out of memory) waits for the
// end, so the message is written once and exit runs once.
static void claimTheEnd() {
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    static thread_local bool endingHere = false;
    if (endingHere)
        return;
    if (ending.test_and_set())
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    endingHere = true;
}

void fatalError(const char* format, ...) {
    if (fatalExit == nullptr)
        claimTheEnd();
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(true, format, arguments);
    va_end(arguments);
    if (fatalExit != nullptr)
        fatalExit();
    // exit flushes every open stream, standard output first.
    std::exit(1);
}

void reportError(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    writeMessage(false, format, arguments);
    va_end(arguments);
    ++reportedErrors;
}

int reportedErrorCount() {
    return reportedErrors;
}
