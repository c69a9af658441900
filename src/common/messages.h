// The two message routines through which every module reports a failure.
#pragma once

// Writes the formatted message and a line feed to standard error, then ends the
// process with status 1; the exit then flushes what was written to standard
// output, so none of it is lost.
[[noreturn, gnu::format(printf, 1, 2)]] void fatalError(const char* format, ...);

// Writes the formatted message and a line feed to standard error and returns.
[[gnu::format(printf, 1, 2)]] void reportError(const char* format, ...);

// How many messages reportError has written in this run.
int reportedErrorCount();
