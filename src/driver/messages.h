// The two message routines through which every module reports a failure.
#pragma once

// Writes the formatted message and a line feed to standard error, then ends the
// process with status 1. Output already written to standard output is flushed first.
[[noreturn, gnu::format(printf, 1, 2)]] void fatalError(const char* format, ...);

// Writes the formatted message and a line feed to standard error and returns.
[[gnu::format(printf, 1, 2)]] void reportError(const char* format, ...);

// How many messages reportError has written in this run.
int reportedErrorCount();
