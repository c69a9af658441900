// The two message routines through which every module reports a failure.
#pragma once

#include <cstdio>

// Writes the formatted message and a line feed to standard error, then ends the
// process with status 1; the exit then flushes what was written to standard
// output, so none of it is lost.
[[noreturn, gnu::format(printf, 1, 2)]] void fatalError(const char* format, ...);

// Writes the formatted message and a line feed to standard error and returns.
[[gnu::format(printf, 1, 2)]] void reportError(const char* format, ...);

// Where the messages go: by default each is written to standard error with a
// line feed. A writer set here gets each message's text instead; fatal tells
// that the process ends once the writer returns. None restores the default.
using MessageWriter = void (*)(const char* text, bool fatal);
void setMessageWriter(MessageWriter writer);

// How many messages reportError has written in this run.
int reportedErrorCount();

// For a compile run inside another program (one at a time): the messages of
// the calling thread go to the given stream instead of standard error (none:
// standard error again), the count starts again from 0, and a fatal message
// of the calling thread, once written, calls the given function, which must
// not return, instead of ending the process (none: the process ends again).
void setMessageStream(std::FILE* stream);
std::FILE* messageStream();
void resetReportedErrors();
using FatalExit = void (*)();
void setFatalExit(FatalExit exit);
