// Whole-file input and the matching output routines. Every failure is fatal,
// so callers never test a result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Size in bytes of an open stream, or -1 when it cannot be told (a pipe or a
// device); the position is left where it was.
std::int64_t fileSize(std::FILE* stream);

std::FILE* openForReading(const char* path);
std::FILE* openForWriting(const char* path);

// Reads exactly count bytes into buffer; a short read is fatal. Returns 0.
int readAll(std::FILE* stream, void* buffer, std::size_t count);

// Writes exactly count bytes from buffer; a short write is fatal.
void writeAll(std::FILE* stream, const void* buffer, std::size_t count);

// Reads the whole file into a new buffer, stored through buffer, and returns its
// length. The buffer holds the file's bytes and one NUL after them; the caller
// releases it with std::free.
std::int64_t readFile(const char* path, char** buffer);

// Reads the whole file at PATH into *TEXT, for tools that report a failure in
// their own words: false when it cannot be opened or read (*OPENED, when
// given, says which).
bool readWholeFile(const char* path, std::string* text, bool* opened = nullptr);
