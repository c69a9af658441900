// Buffered output of the generated text: lines are assembled in one block and
// written to the stream in large pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "debug/linemap.h"

// Where the output came from (the marks of debug/linemap.h), for a view that
// ties output lines to source lines.
struct LineMap {
    std::vector<LineMark> marks;
};

// Writes the map as text, one "OFFSET LINE" line per mark.
void writeLineMap(const LineMap* map, std::FILE* stream);

struct Output {
    std::FILE* stream;
    std::size_t used;
    std::uint64_t flushed;  // bytes handed to the stream so far
    LineMap* lineMap;       // none unless the run records where its lines came from
    char buffer[1 << 16];
};

// The map, when given, receives the marks of markSourceLine.
Output* createOutput(std::FILE* stream, LineMap* lineMap = nullptr);
// Writes what is still buffered and releases the record.
void freeOutput(Output* out);
void flushOutput(Output* out);

inline void writeText(Output* out, std::string_view text) {
    if (text.size() > sizeof out->buffer - out->used) {
        flushOutput(out);
        if (text.size() > sizeof out->buffer) {
            std::fwrite(text.data(), 1, text.size(), out->stream);
            out->flushed += text.size();
            return;
        }
    }
    std::memcpy(out->buffer + out->used, text.data(), text.size());
    out->used += text.size();
}

void writeNumber(Output* out, unsigned number);

void addLineMark(LineMap* map, std::uint64_t offset, std::int32_t line);

// What is written from here on belongs to the given source line.
inline void markSourceLine(Output* out, std::int32_t line) {
    if (out->lineMap != nullptr)
        addLineMark(out->lineMap, out->flushed + out->used, line);
}

inline void writePiece(Output* out, std::string_view text) {
    writeText(out, text);
}
template <std::size_t N>
inline void writePiece(Output* out, const char (&text)[N]) {
    writeText(out, std::string_view(text, N - 1));
}
inline void writePiece(Output* out, unsigned number) {
    writeNumber(out, number);
}

// Writes the pieces, texts and label numbers, followed by a line feed.
template <typename... Pieces>
void writeLine(Output* out, const Pieces&... pieces) {
    (writePiece(out, pieces), ...);
    writeText(out, "\n");
}

// A fixed line, the commonest kind, with one test for room.
template <std::size_t N>
void writeLine(Output* out, const char (&text)[N]) {
    if (N > sizeof out->buffer - out->used)
        flushOutput(out);
    std::memcpy(out->buffer + out->used, text, N - 1);
    out->buffer[out->used + N - 1] = '\n';
    out->used += N;
}
